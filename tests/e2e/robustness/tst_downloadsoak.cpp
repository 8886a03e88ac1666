// Download soak: many checks and downloads against the local update service
// (tools/update-service) with faults drawn from a seeded generator: dropped
// and stalled transfers, wrong MD5s, cut bodies, HTTP errors, files too
// short to be firmware, unreachable and up-to-date answers. After every round the data folder holds exactly
// one firmware file: the one stored before, unchanged, or the new one under
// its stored name with the bytes that were offered; nothing partial, no
// temporary or foreign file.
//
// VFU_DOWNLOAD_SOAK_ROUNDS (default 50) and VFU_SOAK_SEED choose the length
// and the sequence.
#include "SvCameraFirmwareOTAUpdate.h"
#include "SvFirmwareImage.h"
#include "SvFirmwareStore.h"
#include "SvCameraUpdateContext.h"
#include "UpdateServiceProcess.h"

#include <HEnvironment.h>

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QtTest>

namespace {

enum Kind { Normal, WrongMd5, Drop, Stall, NoLengthCut, HttpError, UpToDate, QueryDrop, QueryStall, TooShort, KindCount };

const char *kindName(Kind k)
{
    static const char *const names[] = {"normal", "wrong md5", "drop", "stall", "cut without length",
                                        "http error", "up to date", "query dropped", "query stalled", "too short"};
    return names[k];
}

constexpr int kPhaseWaitMs = 20000;
// The smallest file that can hold an image's version bytes.
constexpr int kSmallestImage = 22580;

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything in the folder, hidden files included.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class tst_DownloadSoak : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void soak();

private:
    UpdateServiceProcess m_service;
    QString m_store;
};

void tst_DownloadSoak::initTestCase()
{
    HEnvironment::initialize(QStringLiteral("VistrelFWUpdate"), QStringLiteral("VistrelFWUpdate"), QStringLiteral("1.0.0.9"));
    SvCameraUpdateContext::installFactory();
    m_store = HEnvironment::dataDirPath();
    QVERIFY(!m_store.isEmpty());
    QString error;
    QVERIFY2(m_service.start(&error, {}, 600), qPrintable(error));
    HEnvironment::setValue(QStringLiteral("server.location"), QStringLiteral("test"));
    HEnvironment::setValue(QStringLiteral("appupdate.api.test"), m_service.endpoint());
}

void tst_DownloadSoak::soak()
{
    const int rounds = envInt("VFU_DOWNLOAD_SOAK_ROUNDS", 50);
    const quint32 seed = quint32(envInt("VFU_SOAK_SEED", 20240611));
    QRandomGenerator random(seed);

    // What the store must hold: one file name and its bytes, or nothing.
    QString storedName;
    QByteArray storedBytes;
    int counts[KindCount] = {};
    int downloaded = 0, offline = 0, failed = 0;

    // Short limits, so stalls end quickly; far above what the local service
    // needs for an answer. The transfer's own limits are the framework's.
    SvCameraFirmwareOTAUpdate ota;
    ota.setCheckTimeout(8000);
    ota.setDownloadTimeouts(1500, 15000);

    for (int round = 1; round <= rounds; ++round) {
        const Kind kind = Kind(random.bounded(int(KindCount)));
        const double at = random.bounded(90) / 100.0 + 0.05;
        const int size = kind == TooShort ? random.bounded(kSmallestImage) : kSmallestImage + random.bounded(300 * 1024);
        QByteArray firmware(size, Qt::Uninitialized);
        for (char &c : firmware)
            c = char(random.bounded(256));
        ++counts[kind];
        const QString version = QStringLiteral("1.0.0.%1").arg(10 + round);
        const QString where = QStringLiteral("round %1 of %2 (seed %3, \"%4\", at %5, %6 bytes)")
                                  .arg(round).arg(rounds).arg(seed).arg(QLatin1String(kindName(kind))).arg(at).arg(size);

        const QString firmwarePath = m_service.folder() + QStringLiteral("/offer.img");
        QVERIFY(writeFile(firmwarePath, firmware));
        QJsonObject scenario{{"version_name", version}, {"firmware", firmwarePath}, {"hold", 5}};
        switch (kind) {
        case Normal: break;
        case WrongMd5: scenario.insert("md5", "wrong"); break;
        case Drop: scenario.insert("download", QJsonObject{{"mode", "drop"}, {"at", at}}); break;
        case Stall: scenario.insert("download", QJsonObject{{"mode", "stall"}, {"at", at}}); break;
        case NoLengthCut: scenario.insert("download", QJsonObject{{"mode", "no_length"}, {"at", at}}); break;
        case HttpError: scenario.insert("download", QJsonObject{{"mode", "http_error"}, {"status", 500}}); break;
        case UpToDate: scenario.insert("result_code", 1); break;
        case QueryDrop: scenario.insert("query", QJsonObject{{"mode", "drop"}}); break;
        case QueryStall: scenario.insert("query", QJsonObject{{"mode", "stall"}}); break;
        case TooShort: break;
        case KindCount: break;
        }
        m_service.setScenario(scenario);

        // As the documents do: scan the store, check, download an offer.
        ota.checkDownloadfile();
        QVERIFY2(ota.downloadFile() == storedName, qPrintable(where + QStringLiteral(": store scan found \"%1\"").arg(ota.downloadFile())));
        ota.checkUpdate();
        QVERIFY2(QTest::qWaitFor([&ota] { return ota.state() != HalvoAppUpdate::StateChecking; }, kPhaseWaitMs),
                 qPrintable(where + QStringLiteral(": check gave no answer")));
        const HalvoAppUpdate::Status checked = ota.status();
        if (checked == HalvoAppUpdate::StatusNewVersionAvailable) {
            ota.startDownload();
            QVERIFY2(QTest::qWaitFor([&ota] { return ota.state() != HalvoAppUpdate::StateDownloading
                                                     && ota.status() != HalvoAppUpdate::StatusNewVersionAvailable; },
                                     kPhaseWaitMs),
                     qPrintable(where + QStringLiteral(": download did not end")));
        }
        const HalvoAppUpdate::Status status = ota.status();
        const QString got = where + QStringLiteral(": checked %1, ended %2").arg(int(checked)).arg(int(status));

        // The outcome each kind must have.
        const bool reachable = kind != QueryDrop && kind != QueryStall;
        if (kind == Normal) {
            QVERIFY2(status == HalvoAppUpdate::StatusNewVersionDownloaded, qPrintable(got));
            storedName = SvCameraFirmwareOTAUpdate::storedFileName(version);
            storedBytes = firmware;
            ++downloaded;
        } else if (kind == UpToDate) {
            QVERIFY2(status == HalvoAppUpdate::StatusUpToDate, qPrintable(got));
        } else if (!reachable) {
            // The stored file is offered offline, or there is none.
            if (storedName.isEmpty()) {
                QVERIFY2(status == HalvoAppUpdate::StatusNetworkError, qPrintable(got));
            } else {
                QVERIFY2(status == HalvoAppUpdate::StatusNewVersionDownloaded, qPrintable(got));
                ++offline;
            }
        } else {
            QVERIFY2(checked == HalvoAppUpdate::StatusNewVersionAvailable, qPrintable(got));
            QVERIFY2(status == HalvoAppUpdate::StatusNetworkError || status == HalvoAppUpdate::StatusOtherError,
                     qPrintable(got));
            ++failed;
        }

        // The store: exactly the expected file with exactly its bytes.
        const QStringList present = entries(m_store);
        // The stored file with its record, nothing else.
        const QStringList expected = storedName.isEmpty()
            ? QStringList()
            : QStringList{SvFirmwareStore::recordName(storedName), storedName};
        QVERIFY2(present == expected,
                 qPrintable(got + QStringLiteral(": data folder holds [%1], expected [%2]").arg(present.join(QLatin1String(", ")), expected.join(QLatin1String(", ")))));
        if (!storedName.isEmpty()) {
            const QByteArray bytes = readFile(QDir(m_store).filePath(storedName));
            QVERIFY2(bytes == storedBytes,
                     qPrintable(got + QStringLiteral(": stored file has %1 bytes, md5 %2; expected %3 bytes")
                                          .arg(bytes.size())
                                          .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()))
                                          .arg(storedBytes.size())));
            QVERIFY2(SvFirmwareStore(m_store).checkRecord(SvFirmwareImage::loadPath(QDir(m_store).filePath(storedName)))
                         == SvFirmwareStore::RecordCheck::Matches,
                     qPrintable(got + QStringLiteral(": the stored file's record does not match it")));
        }
    }

    QString kinds;
    for (int k = 0; k < KindCount; ++k)
        kinds += QStringLiteral("%1%2 %3").arg(k ? QStringLiteral(", ") : QString()).arg(QLatin1String(kindName(Kind(k)))).arg(counts[k]);
    qInfo().noquote() << QStringLiteral("download soak: %1 rounds, seed %2; %3").arg(rounds).arg(seed).arg(kinds);
    qInfo().noquote() << QStringLiteral("download soak: %1 new files stored, %2 offline offers of the stored file, %3 failed downloads left the store as it was")
                             .arg(downloaded).arg(offline).arg(failed);
}

QTEST_GUILESS_MAIN(tst_DownloadSoak)
#include "tst_downloadsoak.moc"
