// The framework stand-in's own limits on a download and on a call, set with
// its setters: a stalled or endless transfer, a crawl below the minimum
// rate, a body over the size cap, a folder without the free space, a disk
// that fills during the body. Each ends in one failure with its code and
// reason, and leaves nothing in the download folder.

#include "PrivateMounts.h"
#include "UpdateServiceProcess.h"

#include <HNetworkCall.h>
#include <HalvoAppUpdate.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace {

// An application's update object that takes an offer as its check would.
class OfferedDownload : public HalvoAppUpdate
{
public:
    using HalvoAppUpdate::setOffer;
};

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

class tst_HalvoDownload : public QObject
{
    Q_OBJECT

private:
    UpdateServiceProcess m_service;
    QTemporaryDir m_dir;
    QString m_folder;
    QString m_firmwarePath;
    QByteArray m_firmware;
    bool m_privateMounts = false;
    bool m_mounted = false;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_service.start(&error), qPrintable(error));
        m_privateMounts = enterPrivateMounts();
        m_folder = m_dir.filePath(QStringLiteral("downloads"));
        m_firmware.resize(256 * 1024);
        QRandomGenerator random(11);
        random.fillRange(reinterpret_cast<quint32 *>(m_firmware.data()), m_firmware.size() / 4);
        m_firmwarePath = m_service.folder() + QStringLiteral("/firmware-1.0.0.6.img");
        QFile file(m_firmwarePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(m_firmware), m_firmware.size());
    }

    void init()
    {
        QVERIFY(QDir(m_folder).removeRecursively());
        QVERIFY(QDir().mkpath(m_folder));
    }

    void cleanup()
    {
        if (m_mounted) {
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
            m_mounted = false;
        }
    }

    void downloadLimits_data()
    {
        QTest::addColumn<QJsonObject>("download");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("stalled transfer") << json("{\"mode\": \"stall\", \"at\": 0.5}") << "stall 400" << -907
                                          << "download stalled";
        QTest::newRow("trickle past the deadline") << json("{\"mode\": \"trickle\"}") << "deadline 1200" << -907
                                                   << "within 1200 ms";
        QTest::newRow("crawl below the minimum rate") << json("{\"mode\": \"trickle\"}") << "rate" << -907 << "too slow";
        QTest::newRow("longer than the limit, no length") << json("{\"mode\": \"no_length\"}") << "cap" << -906
                                                          << "exceeds the limit";
        QTest::newRow("data folder full") << QJsonObject() << "full" << -904 << "not enough free space";
        QTest::newRow("disk fills during a body without length") << json("{\"mode\": \"no_length\"}") << "small disk"
                                                                 << -904 << "No space left on device";
        // Without a limit of its own, the folder's free space is not checked
        // against more than it holds: the download goes through.
        QTest::newRow("no limit reached") << QJsonObject() << "" << 0 << "";
    }

    void downloadLimits()
    {
        QFETCH(QJsonObject, download);
        QFETCH(QString, setup);
        QFETCH(int, code);
        QFETCH(QString, reason);
        if (setup == "small disk") {
            if (!m_privateMounts)
                QSKIP("needs root for a file system of the test's own");
            QVERIFY2(::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", 0, "size=64k") == 0,
                     strerror(errno));
            m_mounted = true;
        }
        m_service.setScenario(QJsonObject{{"firmware", m_firmwarePath}, {"download", download}, {"hold", 10}});

        OfferedDownload update;
        update.setDownloadFolder(QUrl::fromLocalFile(m_folder));
        update.setOffer(QStringLiteral("1.0.0.6"), QUrl(m_service.base() + QStringLiteral("/firmware/firmware-1.0.0.6.img")),
                        QString::fromLatin1(QCryptographicHash::hash(m_firmware, QCryptographicHash::Md5).toHex()));
        // Far above what the local service needs, unless the row is about it.
        update.setDownloadTimeouts(setup == "stall 400" ? 400 : 5000, setup == "deadline 1200" ? 1200 : 20000);
        update.setMinimumRate(setup == "rate" ? 1024 : 0, 1000);
        update.setMaximumDownloadSize(setup == "cap" ? 100 * 1024 : HalvoAppUpdate::DefaultMaximumDownloadSize);
        update.setMinimumFreeSpace(setup == "full" ? qint64(1) << 60 : 0);

        QSignalSpy failed(&update, &HalvoAppUpdate::downloadFailed);
        QSignalSpy completed(&update, &HalvoAppUpdate::downloadCompleted);
        update.startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty() || !completed.isEmpty(), 20000);
        QVERIFY(!update.isDownloading());
        if (code == 0) {
            QCOMPARE(failed.size(), 0);
            QCOMPARE(completed.size(), 1);
            QFile file(update.downloadedFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), m_firmware);
            return;
        }
        QCOMPARE(completed.size(), 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toInt(), code);
        QVERIFY2(failed.first().at(1).toString().contains(reason), qPrintable(failed.first().at(1).toString()));
        QTest::qWait(50); // nothing more follows
        QCOMPARE(failed.size(), 1);
        // Nothing partial is left behind.
        QCOMPARE(QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A call's own deadline ends a reply that trickles on.
    void callDeadline()
    {
        m_service.setScenario(QJsonObject{{"query", QJsonObject{{"mode", "trickle"}}}, {"hold", 10}});
        auto call = QSharedPointer<HNetworkCall>::create(QUrl(m_service.endpoint()), this);
        call->setTimeouts(2000, 1200);
        int calls = 0;
        int error = 0;
        QString message;
        call->execute([&](int e, const QString &m, const QJsonObject &) {
            ++calls;
            error = e;
            message = m;
        });
        call.reset();
        QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 10000);
        QTest::qWait(50);
        QCOMPARE(calls, 1);
        QCOMPARE(error, int(HNetworkCall::ErrorTimeout));
        QVERIFY2(message.contains(QLatin1String("within 1200 ms")), qPrintable(message));
        QVERIFY(HNetworkCall::toNetworkError(error) != 0);
    }
};

QTEST_GUILESS_MAIN(tst_HalvoDownload)
#include "tst_halvodownload.moc"
