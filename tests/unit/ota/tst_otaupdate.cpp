// The firmware OTA update object against the real local update service:
// the query on the wire, the result codes, the offline path, the download
// with its faults, the store's scan and its adoption of a download.

#include "PrivateMounts.h"
#include "UpdateServiceProcess.h"

#include <HEnvironment.h>
#include <SvFirmwareImage.h>
#include <SvFirmwareStore.h>
#include <HNetworkCall.h>
#include <HalvoContext.h>
#include <SvCameraFirmwareOTAUpdate.h>
#include <SvCameraUpdateContext.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <cmath>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The package name that request() expects in the query body. Tests search the captured log for it
// and expect to find "***" in its place.
const QString token = QStringLiteral("zolvant_brekisto_quam_tovelp.nargish");

// A function-local static is built on first use, so the handler can append at any moment after it
// is installed. init() empties the list, which limits each test to its own messages.
QStringList &messages()
{
    static QStringList list;
    return list;
}

// Stays null when Qt had no custom handler to hand back, hence the check before the call.
QtMessageHandler previousHandler = nullptr;

// Records the text and then passes it on, so the messages still reach the normal test output.
void captureMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    messages().append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

// The tests count these lines to prove that a fault is reported once and not repeated by several
// layers.
QStringList failLines()
{
    QStringList lines;
    for (const QString &m : messages()) {
        if (m.startsWith(QLatin1String("[FAIL] ")))
            lines.append(m);
    }
    return lines;
}

// Text that does not parse gives an empty object without a warning, and a data row with a slip in
// its escaped quotes would then run as if it had no settings.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

bool isRecordName(const QString &name)
{
    return name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".blake2b"));
}

// Everything in a folder but the store's records, hidden entries included,
// folders with a trailing "/".
QStringList entries(const QString &path)
{
    QStringList result;
    const QDir dir(path);
    for (const QFileInfo &info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!isRecordName(info.fileName()))
            result.append(info.fileName() + (info.isDir() ? QStringLiteral("/") : QString()));
    }
    return result;
}

// The names the folder's records speak for.
QStringList records(const QString &path)
{
    QStringList result;
    for (const QString &name : QDir(path).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (isRecordName(name))
            result.append(name.mid(1).chopped(8));
    }
    return result;
}

// Existing content is replaced. As the checks return from this function only, a caller continues
// after a failure, with the test already marked as failed.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(data), data.size());
}

QByteArray readFile(const QString &path)
{
    // A file that cannot be opened reads as empty, so comparing with non-empty expected bytes also
    // proves that the file is there.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The smallest download that can hold an image's version bytes.
constexpr qsizetype smallestImage = 22580;

// The tests fill the stored firmware with 'o' and the downloaded one with 'n', so one comparison
// tells which of the two a file holds.
QByteArray image(char fill, qsizetype size = smallestImage)
{
    return QByteArray(size, fill);
}

QByteArray digestHex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256).toHex();
}

// A file of the store as an adoption leaves it: the file and its record.
void storeFile(const QString &folder, const QString &name, const QByteArray &data)
{
    writeFile(folder + QLatin1Char('/') + name, data);
    QVERIFY(SvFirmwareStore(folder).writeRecord(name, digestHex(data), data.size()));
}

// Records the offer that the check hands to the framework, and takes a
// download as the framework hands one over.
class TestableOta : public SvCameraFirmwareOTAUpdate
{
public:
    struct Offer {
        QString version;
        QUrl url;
        QString md5;
    };
    std::optional<Offer> offered;
    using SvCameraFirmwareOTAUpdate::adoptDownload;

protected:
    void onCheckUpdate(NewVersionCallback newVersion, StatusCallback status) override
    {
        offered.reset();
        SvCameraFirmwareOTAUpdate::onCheckUpdate(
            [this, newVersion](const QString &version, const QUrl &url, const QString &md5) {
                offered = Offer{version, url, md5};
                newVersion(version, url, md5);
            },
            std::move(status));
    }
};

} // namespace

class tst_OtaUpdate : public QObject
{
    Q_OBJECT

private:
    UpdateServiceProcess m_service;
    UpdateServiceProcess m_tlsService; // https, with a CA trusted by this process only
    QTemporaryDir m_tlsDir;
    // False without root or when the namespace could not be set up; tests that need a file system
    // of their own are skipped then.
    bool m_privateMounts = false;
    // Tells cleanup() that a tmpfs lies over the data folder and has to be taken off.
    bool m_mounted = false;
    QString m_store;
    QString m_firmwarePath;
    QByteArray m_firmware;

    // The last part of the key is the value that initTestCase() gives to server.location.
    void setEndpoint(const QString &url) { HEnvironment::setValue(QStringLiteral("appupdate.api.test"), url); }

    void offer(const QJsonObject &extra = {})
    {
        // Entries in extra replace the defaults of the same name, so {"firmware", path} serves
        // another file while the offered version stays 1.0.0.6.
        QJsonObject scenario{{"version_name", "1.0.0.6"}, {"firmware", m_firmwarePath}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            scenario.insert(it.key(), it.value());
        m_service.setScenario(scenario);
    }

    // Runs one check to its end (the state leaves StateChecking).
    void check(SvCameraFirmwareOTAUpdate &ota)
    {
        // The scan comes first because the query carries the version code of the stored file;
        // without it the service would be told 0.
        ota.checkDownloadfile();
        ota.checkUpdate();
        // The state has to change inside the call. Otherwise the wait below could see the old
        // state and end before the check has begun.
        QCOMPARE(ota.state(), HalvoAppUpdate::StateChecking);
        QTRY_VERIFY_WITH_TIMEOUT(ota.state() != HalvoAppUpdate::StateChecking, 15000);
    }

    // Starts the download and waits for its end (status 3, 4 or 6).
    void download(SvCameraFirmwareOTAUpdate &ota)
    {
        ota.startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(ota.status() == HalvoAppUpdate::StatusNewVersionDownloaded
                                     || ota.state() == HalvoAppUpdate::StateFailed,
                                 20000);
    }

    QString stored(const QString &name) const { return m_store + QLatin1Char('/') + name; }
    void store(const QString &name, const QByteArray &data) { storeFile(m_store, name, data); }
    // The record of the stored file `name`, checked against its present bytes.
    SvFirmwareStore::RecordCheck recordCheck(const QString &name) const
    {
        return SvFirmwareStore(m_store).checkRecord(SvFirmwareImage::loadPath(stored(name)));
    }

    // Mounts a tmpfs of `size` over the data folder (read-only afterwards if
    // asked), with `old` as the stored firmware in it.
    void mountStore(const char *size, bool readOnly, const QByteArray &old)
    {
        const QByteArray path = QFile::encodeName(m_store);
        const QByteArray options = QByteArray("size=") + size;
        QVERIFY2(::mount("tmpfs", path.constData(), "tmpfs", 0, options.constData()) == 0, strerror(errno));
        m_mounted = true;
        store("vistrel_1.0.0.5.bin", old);
        if (readOnly)
            QVERIFY2(::mount("tmpfs", path.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.constData()) == 0, strerror(errno));
    }

    // No text logged anywhere holds the token.
    void verifyTokenNeverLogged()
    {
        for (const QString &m : messages())
            QVERIFY2(!m.contains(token, Qt::CaseInsensitive), qPrintable(m));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed ahead of all other set-up, so messages from the services and the framework
        // pass through it too.
        previousHandler = qInstallMessageHandler(captureMessages);
        HEnvironment::initialize(QStringLiteral("VistrelFWUpdate"), QStringLiteral("VistrelFWUpdate"),
                                 QStringLiteral("1.0.0.9"));
        SvCameraUpdateContext::installFactory();
        m_store = HEnvironment::dataDirPath();
        QVERIFY(!m_store.isEmpty());
        QCOMPARE(qobject_cast<SvCameraUpdateContext *>(HalvoContext::instance())->productionFirmwareResourceFolder(),
                 QUrl::fromLocalFile(m_store));

        QString error;
        QVERIFY2(m_service.start(&error), qPrintable(error));
        // Creates the files of the test CA and the server; an empty list means failure and leaves
        // the reason in error.
        const QStringList tls = UpdateServiceProcess::makeTlsFiles(m_tlsDir.path(), &error);
        QVERIFY2(!tls.isEmpty(), qPrintable(error));
        QVERIFY2(m_tlsService.start(&error, tls), qPrintable(error));
        // Has to happen before the first https request, which would otherwise fail on an unknown
        // certificate.
        QVERIFY(UpdateServiceProcess::trustTestCa(m_tlsDir.path()));
        m_privateMounts = enterPrivateMounts();
        HEnvironment::setValue(QStringLiteral("server.location"), QStringLiteral("test"));
        setEndpoint(m_service.endpoint());

        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        QRandomGenerator random(7);
        m_firmware.resize(256 * 1024);
        // fillRange writes 32-bit words: 262144 bytes make 65536 of them. A new size has to stay a
        // multiple of four, or the last bytes would not be filled.
        random.fillRange(reinterpret_cast<quint32 *>(m_firmware.data()), m_firmware.size() / 4);
        m_firmwarePath = m_service.folder() + QStringLiteral("/firmware-1.0.0.6.img");
        writeFile(m_firmwarePath, m_firmware);
    }

    void init()
    {
        messages().clear();
        QDir(m_store).removeRecursively();
        QVERIFY(QDir().mkpath(m_store));
        QFile::setPermissions(m_store, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_service.clearRequests();
        m_tlsService.clearRequests();
        m_tlsService.setScenario({});
        offer();
        setEndpoint(m_service.endpoint());
        QLoggingCategory::setFilterRules(QString());
    }

    void cleanup()
    {
        // Comes first, because the steps below must reach the real folder and not the tmpfs on top
        // of it. MNT_DETACH takes the mount out of the tree even while a file on it is still open.
        if (m_mounted) {
            ::umount2(QFile::encodeName(m_store).constData(), MNT_DETACH);
            m_mounted = false;
        }
        // downloadFaults() may have taken the write permission away; it is restored here even when
        // that test failed early.
        QFile::setPermissions(m_store, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFileInfo info(m_store);
        // A test may have replaced the folder by a link to a temporary folder that is gone by now.
        // remove() deletes the link itself, and mkpath then creates a real folder, which would
        // fail on a dangling link.
        if (info.isSymLink()) {
            QFile::remove(m_store);
            QDir().mkpath(m_store);
        }
    }

    // Reads the enum values and properties through a QML document, since pages refer to them by
    // name. The literal 3 and -907 pin the numbers, so reordering an enum fails here.
    void qmlType()
    {
        qmlRegisterType<SvCameraFirmwareOTAUpdate>("SvCameraFirmwareOTAUpdate", 1, 0, "SvCameraFirmwareOTAUpdate");
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport SvCameraFirmwareOTAUpdate 1.0\n"
                          "SvCameraFirmwareOTAUpdate {\n"
                          "  property int downloaded: SvCameraFirmwareOTAUpdate.StatusNewVersionDownloaded\n"
                          "  property int failed: SvCameraFirmwareOTAUpdate.StateFailed\n"
                          "  property int timeout: SvCameraFirmwareOTAUpdate.DownloadErrorDownloadTimeout\n"
                          "  property bool same: status === SvCameraFirmwareOTAUpdate.StatusUnknown\n"
                          "}\n",
                          QUrl());
        // create() returns null when the document has an error such as an unknown enum name, and
        // errorString() then explains it.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("downloaded").toInt(), 3);
        QCOMPARE(object->property("failed").toInt(), int(HalvoAppUpdate::StateFailed));
        QCOMPARE(object->property("timeout").toInt(), -907);
        // A new object starts with StatusUnknown, so the binding must be true without any check
        // having run.
        QCOMPARE(object->property("same").toBool(), true);
        QCOMPARE(object->property("downloadFile").toString(), QString());
        QCOMPARE(object->property("progress").toFloat(), 0.0f);
    }

    void freshObjectDoesNotScan()
    {
        store("vistrel_1.0.0.5.bin", "old");
        SvCameraFirmwareOTAUpdate ota;
        QCOMPARE(ota.downloadFile(), QString());
        QCOMPARE(ota.downloadVersion(), QString());
        QCOMPARE(ota.downloadFolder(), QUrl::fromLocalFile(m_store));
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.5.bin"));
    }

    void request_data()
    {
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<qint64>("versionCode");
        QTest::newRow("empty store") << QString() << qint64(0);
        QTest::newRow("stored 1.0.0.5") << QStringLiteral("vistrel_1.0.0.5.bin") << qint64(100000500);
        QTest::newRow("stored name without a version") << QStringLiteral("firmware.bin") << qint64(0);
        QTest::newRow("largest code, beyond 32 bits") << QStringLiteral("vistrel_99.99.99.99.bin") << qint64(9999999900);
        // Behaves as no file: the service offers the firmware again.
        QTest::newRow("stored without a record") << QStringLiteral("!vistrel_1.0.0.5.bin") << qint64(0);
    }

    void request()
    {
        QFETCH(QString, storedName);
        QFETCH(qint64, versionCode);
        if (storedName.startsWith('!'))
            writeFile(stored(storedName.mid(1)), "old");
        else if (!storedName.isEmpty())
            store(storedName, "old");
        // A service that echoes the token must not get it into the verbose log.
        m_service.setScenario(QJsonObject{{"reply", QJsonObject{{"result_code", 1}, {"packageName", token}}}});
        QLoggingCategory::setFilterRules(QStringLiteral("vistrel.update.replies.debug=true"));

        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        QCOMPARE(int(ota.status()), 1);

        const QList<QJsonObject> requests = m_service.requests();
        QCOMPARE(requests.size(), 1);
        const QJsonObject request = requests.first();
        QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(request.value("path").toString(), QStringLiteral("/tvservice_api/api/response.php"));
        const QJsonObject headers = request.value("headers").toObject();
        QCOMPARE(headers.value("Action").toString(), QStringLiteral("CheckAndroidVerInfo"));
        QCOMPARE(headers.value("APIVersion").toString(), QStringLiteral("1.0"));
        QCOMPARE(headers.value("Content-Type").toString(), QStringLiteral("application/json"));
        const QJsonObject body = request.value("json").toObject();
        QCOMPARE(body.keys(), (QStringList{"packageName", "versionCode"}));
        QCOMPARE(body.value("packageName").toString(), token);
        QVERIFY(body.value("versionCode").isDouble());
        QCOMPARE(body.value("versionCode").toInteger(), versionCode);

        bool dumped = false;
        for (const QString &m : messages()) {
            QVERIFY2(!m.contains(token), qPrintable(m));
            dumped = dumped || m.contains(QLatin1String("\"packageName\": \"***\""));
        }
        QVERIFY2(dumped, "the verbose dump of the reply is missing");
    }

    void tokenEchoedInMessageIsNotLogged_data()
    {
        QTest::addColumn<QString>("echo");
        QTest::newRow("as sent") << token;
        QTest::newRow("in capitals") << token.toUpper();
    }

    void tokenEchoedInMessageIsNotLogged()
    {
        QFETCH(QString, echo);
        m_service.setScenario(QJsonObject{{"reply", QJsonObject{{"result_code", 42}, {"message", "unknown package " + echo}}}});
        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        QCOMPARE(int(ota.status()), 6);
        bool failLine = false;
        for (const QString &m : messages()) {
            QVERIFY2(!m.contains(token, Qt::CaseInsensitive), qPrintable(m));
            failLine = failLine || m.contains(QLatin1String("[FAIL] fail to check update, error: 42 : \"unknown package ***\""));
        }
        QVERIFY2(failLine, qPrintable(messages().join('\n')));
    }

    // The verbose dump shows the reply, but no link's user name or password.
    void verboseDumpHidesUserInfo_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("plain") << "https://fwuser:s3cret@host.invalid/fw.bin";
        QTest::newRow("percent-encoded") << "https%3A%2F%2Ffwuser%3As3cret%40host.invalid%2Ffw.bin";
    }

    void verboseDumpHidesUserInfo()
    {
        QFETCH(QString, link);
        m_service.setScenario(QJsonObject{{"reply", QJsonObject{{"result_code", 9906},
                                                                {"getUpdateList", QJsonObject{{"downloadLink", link},
                                                                                              {"versionName", "1.0.0.6"}}}}}});
        QLoggingCategory::setFilterRules(QStringLiteral("vistrel.update.replies.debug=true"));
        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable);
        // The service's own offer.
        QVERIFY(!ota.offersStoredFileOnly());
        bool dumped = false;
        for (const QString &m : messages()) {
            QVERIFY2(!m.contains("s3cret") && !m.contains("fwuser"), qPrintable(m));
            dumped = dumped || m.contains("host.invalid");
        }
        QVERIFY2(dumped, qPrintable(messages().join('\n')));
    }

    void resultCodes_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("failLine");
        QTest::addColumn<bool>("storedFile"); // a stored file that must stay as it is

        const QString none;
        QTest::newRow("9906 offers the file")
            << json("{\"result_code\": 9906, \"getUpdateList\": {\"downloadLink\": \"{base}/firmware/a.bin\", \"versionName\": \"1.0.0.6\", \"fileMd5\": \"00112233445566778899aabbccddeeff\"}}")
            << 2 << "1.0.0.6" << "{base}/firmware/a.bin" << none << false;
        QTest::newRow("9906 percent-encoded link")
            << json("{\"result_code\": 9906, \"getUpdateList\": {\"downloadLink\": \"https%3A%2F%2Fhost.invalid%2Ffw%2Fa%20b.bin\", \"versionName\": \"2.0.1.0\", \"fileMd5\": \"\"}}")
            << 2 << "2.0.1.0" << "https://host.invalid/fw/a%20b.bin" << none << false;
        QTest::newRow("1 up to date") << json("{\"result_code\": 1}") << 1 << none << none << none << false;
        QTest::newRow("9901") << json("{\"result_code\": 9901}") << 6 << none << none << none << false;
        QTest::newRow("9902") << json("{\"result_code\": 9902}") << 6 << none << none << none << false;
        QTest::newRow("9903 as ResultCode") << json("{\"ResultCode\": 9903}") << 6 << none << none << none << false;
        QTest::newRow("9999") << json("{\"result_code\": 9999, \"message\": \"maintenance\"}") << 6 << none << none << none << false;
        QTest::newRow("result_code wins over ResultCode") << json("{\"result_code\": 1, \"ResultCode\": 9906}") << 1 << none << none << none << false;
        QTest::newRow("ResultCode alone decides") << json("{\"ResultCode\": 1}") << 1 << none << none << none << false;
        QTest::newRow("result_code not a number")
            << json("{\"result_code\": \"abc\", \"ResultCode\": 1, \"message\": \"odd\"}") << 6 << none << none
            << "[FAIL] fail to check update, error: -1 : \"odd\"" << false;
        QTest::newRow("result_code a fraction")
            << json("{\"result_code\": 1.5, \"ResultCode\": 1}") << 6 << none << none
            << "[FAIL] fail to check update, error: -1 : \"OK\"" << false;
        QTest::newRow("result_code as text")
            << json("{\"result_code\": \"1\"}") << 6 << none << none
            << "[FAIL] fail to check update, error: -1 : \"OK\"" << false;
        QTest::newRow("result_code of another type")
            << json("{\"result_code\": true}") << 6 << none << none
            << "[FAIL] fail to check update, error: -1 : \"OK\"" << false;
        QTest::newRow("no result code")
            << json("{\"message\": \"hello\"}") << 6 << none << none
            << "[FAIL] fail to check update, error: 0 : \"hello\"" << false;
        QTest::newRow("unknown code, empty message: the call's text")
            << json("{\"result_code\": 42, \"message\": \"\"}") << 6 << none << none
            << "[FAIL] fail to check update, error: 42 : \"OK\"" << false;
        QTest::newRow("version name with a path")
            << json("{\"result_code\": 9906, \"getUpdateList\": {\"downloadLink\": \"{base}/firmware/a.bin\", \"versionName\": \"../../evil\", \"fileMd5\": \"\"}}")
            << 6 << none << none << "[FAIL] fail to check update, offered version name refused: \"../../evil\"" << false;
        QTest::newRow("version name with a separator")
            << json("{\"result_code\": 9906, \"getUpdateList\": {\"downloadLink\": \"{base}/firmware/a.bin\", \"versionName\": \"1.0/0.6\", \"fileMd5\": \"\"}}")
            << 6 << none << none << "offered version name refused" << false;
        QTest::newRow("version name with a backslash")
            << json("{\"result_code\": 9906, \"getUpdateList\": {\"versionName\": \"1.0\\\\..\\\\x\"}}")
            << 6 << none << none << "offered version name refused" << false;
        QTest::newRow("version name missing")
            << json("{\"result_code\": 9906}") << 6 << none << none << "offered version name refused" << false;
        // Only four dot-separated decimal numbers can be read back from the stored name.
        const auto offerOf = [](const char *version, const char *link) {
            return QJsonObject{{"result_code", 9906},
                               {"getUpdateList", QJsonObject{{"downloadLink", link}, {"versionName", version}, {"fileMd5", ""}}}};
        };
        QTest::newRow("version with letters") << offerOf("2.1-rc1", "{base}/firmware/a.bin") << 6 << none << none
                                              << "offered version name refused: \"2.1-rc1\"" << true;
        QTest::newRow("three-part version") << offerOf("1.0.6", "{base}/firmware/a.bin") << 6 << none << none << "offered version name refused" << true;
        QTest::newRow("five-part version") << offerOf("1.0.0.6.1", "{base}/firmware/a.bin") << 6 << none << none << "offered version name refused" << true;
        QTest::newRow("version with a sign") << offerOf("1.0.0.-6", "{base}/firmware/a.bin") << 6 << none << none << "offered version name refused" << true;
        // "$" would match before a final line end: the rule holds to the very end.
        QTest::newRow("version with a final newline") << offerOf("1.0.0.9\n", "{base}/firmware/a.bin") << 6 << none << none
                                                      << "offered version name refused" << true;
        // The only local offer is the program's own, of the stored file.
        QTest::newRow("file: link") << offerOf("1.0.0.6", "file:///etc/hostname") << 6 << none << none << "offered link refused" << true;
        QTest::newRow("file: link, empty store") << offerOf("1.0.0.6", "file:///etc/hostname") << 6 << none << none << "offered link refused" << false;
        QTest::newRow("file: link to a folder") << offerOf("1.0.0.6", "file:///srv/") << 6 << none << none << "offered link refused" << true;
        QTest::newRow("percent-encoded file: link") << offerOf("1.0.0.6", "file%3A%2F%2F%2Fetc%2Fhostname") << 6 << none << none << "offered link refused" << true;
        QTest::newRow("ftp link") << offerOf("1.0.0.6", "ftp://127.0.0.1/fw.bin") << 6 << none << none << "offered link refused" << true;
        QTest::newRow("link without a scheme") << offerOf("1.0.0.6", "firmware/a.bin") << 6 << none << none << "offered link refused" << true;
    }

    void resultCodes()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(int, status);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, failLine);
        QFETCH(bool, storedFile);
        if (storedFile)
            store("vistrel_1.0.0.5.bin", image('o'));

        m_service.setScenario(QJsonObject{{"reply", reply}});
        TestableOta ota;
        QSignalSpy changes(&ota, &HalvoAppUpdate::stateChanged);
        check(ota);
        QCOMPARE(int(ota.status()), status);
        QCOMPARE(changes.size(), 2); // the check's start and its one answer
        QCOMPARE(ota.state() == HalvoAppUpdate::StateFailed, status == 6);
        if (status == 2) {
            QCOMPARE(ota.version(), version);
            QVERIFY(ota.offered);
            QCOMPARE(ota.offered->version, version);
            QCOMPARE(ota.offered->url, QUrl(QString(url).replace("{base}", m_service.base())));
            QCOMPARE(ota.offered->md5, reply.value("getUpdateList").toObject().value("fileMd5").toString());
        } else {
            QVERIFY(!ota.offered);
            QCOMPARE(ota.version(), QString());
        }
        const QStringList fails = failLines();
        if (failLine.isEmpty()) {
            QVERIFY2(fails.isEmpty(), qPrintable(fails.join('\n')));
        } else {
            QCOMPARE(fails.size(), 1);
            QVERIFY2(fails.first().contains(failLine), qPrintable(fails.first()));
        }
        if (!storedFile) {
            QCOMPARE(entries(m_store), QStringList());
            return;
        }
        QCOMPARE(entries(m_store), QStringList{"vistrel_1.0.0.5.bin"});
        QCOMPARE(readFile(stored("vistrel_1.0.0.5.bin")), image('o'));
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.5.bin"));
    }

    // An empty queryMode stands for a service that cannot be reached; the other values are passed
    // to the running service as its way of failing.
    void offline_data()
    {
        QTest::addColumn<bool>("storedFile");
        QTest::addColumn<QString>("queryMode");
        QTest::newRow("service down, a stored file") << true << QString();
        QTest::newRow("service down, empty store") << false << QString();
        QTest::newRow("query stalls, a stored file") << true << QStringLiteral("stall");
        QTest::newRow("connection dropped, empty store") << false << QStringLiteral("drop");
    }

    void offline()
    {
        QFETCH(bool, storedFile);
        QFETCH(QString, queryMode);
        const QByteArray old = "old firmware";
        if (storedFile)
            store("vistrel_1.0.0.5.bin", old);
        if (queryMode.isEmpty()) {
            // A port that refuses connections: bound once, then released.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            setEndpoint(QStringLiteral("http://127.0.0.1:%1/tvservice_api/api/response.php").arg(port));
        } else {
            m_service.setScenario(QJsonObject{{"query", QJsonObject{{"mode", queryMode}}}, {"hold", 5}});
        }

        TestableOta ota;
        ota.setCheckTimeout(400);
        check(ota);
        QCOMPARE(failLines().size(), 1);
        QVERIFY2(failLines().first().startsWith("[FAIL] fail to check update, error: 0 :"), qPrintable(failLines().first()));
        if (!storedFile) {
            QCOMPARE(ota.status(), HalvoAppUpdate::StatusNetworkError);
            QCOMPARE(ota.state(), HalvoAppUpdate::StateFailed);
            QCOMPARE(entries(m_store), QStringList());
            return;
        }
        // The stored file is offered: its version-code text, the folder, no MD5.
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable);
        QCOMPARE(ota.version(), QStringLiteral("100000500"));
        QVERIFY(ota.offered);
        QCOMPARE(ota.offered->url, ota.downloadFolder());
        QCOMPARE(ota.offered->md5, QString());
        QVERIFY(ota.offersStoredFileOnly());

        // Taking that offer fetches, renames and deletes nothing.
        QSignalSpy completed(&ota, &HalvoAppUpdate::downloadCompleted);
        ota.startDownload();
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionDownloaded);
        QCOMPARE(completed.size(), 0);
        QCOMPARE(entries(m_store), QStringList{"vistrel_1.0.0.5.bin"});
        QCOMPARE(readFile(stored("vistrel_1.0.0.5.bin")), old);
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.5.bin"));
    }

    // The check's own time limit ends a check the service does not answer in
    // time like one that reached no service; the answer that comes later
    // changes nothing and is not logged.
    void lateAnswerIsIgnored()
    {
        store("vistrel_1.0.0.5.bin", "old firmware");
        // A reply that trickles for a second, then ends cut short.
        m_service.setScenario(QJsonObject{{"query", QJsonObject{{"mode", "trickle"}}}, {"hold", 1}});
        SvCameraFirmwareOTAUpdate ota;
        ota.setCheckTimeout(300);
        QElapsedTimer timer;
        timer.start();
        check(ota);
        QVERIFY2(timer.elapsed() < 900, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable);
        QVERIFY(ota.offersStoredFileOnly());
        QCOMPARE(failLines().size(), 1);
        QVERIFY2(failLines().first().contains("no answer within 300 ms"), qPrintable(failLines().first()));

        QSignalSpy state(&ota, &HalvoAppUpdate::stateChanged);
        QTest::qWait(1500);
        QCOMPARE(state.size(), 0);
        QCOMPARE(failLines().size(), 1);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable);
    }

    // Progress is received divided by total as a float, and the signal is sent when the new value
    // differs from the old one. So 5/10, 1/2 and 50/100 count once, while 0/0 gives NaN, which
    // differs from itself, and counts three times.
    void progress_data()
    {
        QTest::addColumn<QString>("reports"); // "received/total ..."
        QTest::addColumn<float>("expected");
        QTest::addColumn<int>("emissions");
        QTest::newRow("equal counts give 1.0") << "10/10" << 1.0f << 1;
        QTest::newRow("same quotient again emits nothing") << "5/10 1/2 50/100" << 0.5f << 1;
        QTest::newRow("changing quotient") << "1/4 2/4 3/4" << 0.75f << 3;
        QTest::newRow("zero total: NaN every time") << "0/0 0/0 0/0" << float(qQNaN()) << 3;
        // 5/0 and 6/0 both give positive infinity, and equal infinities count as no change.
        QTest::newRow("zero total with bytes: infinite once") << "5/0 6/0" << float(qInf()) << 1;
        QTest::newRow("unknown total is not clamped") << "5/-1" << -5.0f << 1;
        // The value starts at 0, so a report of 0/10 changes nothing.
        QTest::newRow("back to zero") << "0/10" << 0.0f << 0;
    }

    void progress()
    {
        QFETCH(QString, reports);
        QFETCH(float, expected);
        QFETCH(int, emissions);
        SvCameraFirmwareOTAUpdate ota;
        QSignalSpy spy(&ota, &SvCameraFirmwareOTAUpdate::progressChanged);
        for (const QString &report : reports.split(' ')) {
            const QStringList counts = report.split('/');
            // Emitting the object's own signal drives its progress handler directly, with counts
            // that no real transfer would deliver.
            Q_EMIT ota.downloadProgress(counts.at(0).toLongLong(), counts.at(1).toLongLong());
        }
        QCOMPARE(spy.size(), emissions);
        // NaN is unequal to itself, so it is tested by kind and not by value.
        if (std::isnan(expected))
            QVERIFY(std::isnan(ota.progress()));
        else
            QCOMPARE(ota.progress(), expected);
    }

    // A network fault and a time-out give status 4; the other codes in these rows give 6.
    void failureHandler_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");
        QTest::newRow("network") << int(SvCameraFirmwareOTAUpdate::DownloadErrorNetwork) << 4;
        QTest::newRow("time-out") << int(SvCameraFirmwareOTAUpdate::DownloadErrorDownloadTimeout) << 4;
        QTest::newRow("invalid") << int(SvCameraFirmwareOTAUpdate::DownloadErrorInvalid) << 6;
        QTest::newRow("I/O") << int(SvCameraFirmwareOTAUpdate::DownloadErrorIODevice) << 6;
        QTest::newRow("storage space") << int(SvCameraFirmwareOTAUpdate::DownloadErrorStorageSpace) << 6;
        QTest::newRow("limit") << int(SvCameraFirmwareOTAUpdate::DownloadErrorDownloadLimit) << 6;
        QTest::newRow("aborted") << int(SvCameraFirmwareOTAUpdate::DownloadErrorAborted) << 6;
    }

    void failureHandler()
    {
        QFETCH(int, code);
        QFETCH(int, status);
        store("vistrel_1.0.0.5.bin", "old");
        SvCameraFirmwareOTAUpdate ota;
        ota.checkDownloadfile();
        Q_EMIT ota.downloadProgress(1, 4);
        QSignalSpy changes(&ota, &HalvoAppUpdate::stateChanged);
        Q_EMIT ota.downloadFailed(code, QStringLiteral("why"));
        QCOMPARE(int(ota.status()), status);
        QCOMPARE(ota.state(), HalvoAppUpdate::StateFailed);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(failLines(),
                 QStringList{QStringLiteral("[FAIL] download new version software errorCode:  %1 , reason:  \"why\"").arg(code)});
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.5.bin"));
        QCOMPARE(ota.downloadVersion(), QStringLiteral("100000500"));
        QCOMPARE(ota.progress(), 0.25f);
    }

    void scan_data()
    {
        // A trailing "/" makes a folder, a leading "!" a file without a
        // record, a leading "~" one whose record gives another size.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("version");
        QTest::newRow("empty folder") << QStringList() << QString() << QString();
        QTest::newRow("one stored file") << QStringList{"vistrel_1.0.0.5.bin"} << "vistrel_1.0.0.5.bin" << "100000500";
        QTest::newRow("version order, not text order")
            << QStringList{"vistrel_1.0.0.10.bin", "vistrel_1.0.0.9.bin"} << "vistrel_1.0.0.10.bin" << "100001000";
        QTest::newRow("10.0.0.0 is newer than 9.9.9.9")
            << QStringList{"vistrel_9.9.9.9.bin", "vistrel_10.0.0.0.bin"} << "vistrel_10.0.0.0.bin" << "1000000000";
        QTest::newRow("a name without a version comes last")
            << QStringList{"vistrel_1.0.0.5.bin", "zeta.bin"} << "vistrel_1.0.0.5.bin" << "100000500";
        QTest::newRow("three-part version") << QStringList{"vistrel_1.0.5.bin"} << "vistrel_1.0.5.bin" << QString();
        QTest::newRow("capital extension: candidate without version")
            << QStringList{"vistrel_1.0.0.5.BIN"} << "vistrel_1.0.0.5.BIN" << QString();
        QTest::newRow("word characters before the version")
            << QStringList{"vistrel_beta1.0.0.5.bin"} << "vistrel_beta1.0.0.5.bin" << "100000500";
        QTest::newRow("other extensions, folders and hidden files ignored")
            << QStringList{"vistrel_1.0.0.7.txt", "vistrel_1.0.0.8.bin/", ".download-x.part", ".vistrel_1.0.0.9.bin", "vistrel_1.0.0.5.bin"}
            << "vistrel_1.0.0.5.bin" << "100000500";
        QTest::newRow("largest version code times 100") << QStringList{"vistrel_99.99.99.99.bin"} << "vistrel_99.99.99.99.bin" << "9999999900";
        QTest::newRow("two-digit major version") << QStringList{"vistrel_12.0.0.5.bin"} << "vistrel_12.0.0.5.bin" << "1200000500";
        QTest::newRow("parts clamped to 99") << QStringList{"vistrel_1.0.0.150.bin"} << "vistrel_1.0.0.150.bin" << "100009900";
        QTest::newRow("without a record: not offered") << QStringList{"!vistrel_1.0.0.5.bin"} << QString() << QString();
        QTest::newRow("a newer file without a record is passed over")
            << QStringList{"!vistrel_9.9.9.9.bin", "vistrel_1.0.0.5.bin"} << "vistrel_1.0.0.5.bin" << "100000500";
        QTest::newRow("record of another size: not offered")
            << QStringList{"~vistrel_9.9.9.9.bin", "vistrel_1.0.0.5.bin"} << "vistrel_1.0.0.5.bin" << "100000500";
    }

    void scan()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, file);
        QFETCH(QString, version);
        for (const QString &name : files) {
            if (name.endsWith('/')) {
                QVERIFY(QDir(m_store).mkpath(name));
            } else if (name.startsWith('!')) {
                writeFile(stored(name.mid(1)), "x");
            } else if (name.startsWith('~')) {
                writeFile(stored(name.mid(1)), "x");
                QVERIFY(SvFirmwareStore(m_store).writeRecord(name.mid(1), digestHex("x"), 2));
            } else {
                store(name, "x");
            }
        }
        SvCameraFirmwareOTAUpdate ota;
        QSignalSpy fileSpy(&ota, &SvCameraFirmwareOTAUpdate::downloadFileChanged);
        QSignalSpy versionSpy(&ota, &SvCameraFirmwareOTAUpdate::downloadVersionChanged);
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), file);
        QCOMPARE(ota.downloadVersion(), version);
        QCOMPARE(fileSpy.size(), file.isEmpty() ? 0 : 1);
        QCOMPARE(versionSpy.size(), version.isEmpty() ? 0 : 1);

        ota.checkDownloadfile(); // the same result: no signal
        QCOMPARE(fileSpy.size(), file.isEmpty() ? 0 : 1);
        QCOMPARE(versionSpy.size(), version.isEmpty() ? 0 : 1);

        // Time stamps prove nothing: a touch leaves the file offered.
        if (!file.isEmpty()) {
            QFile touched(stored(file));
            QVERIFY(touched.open(QIODevice::ReadWrite));
            QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addDays(1), QFileDevice::FileModificationTime));
            touched.close();
            ota.checkDownloadfile();
            QCOMPARE(ota.downloadFile(), file);
        }

        QVERIFY(QDir(m_store).removeRecursively()); // a missing folder has no candidates
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QString());
        QCOMPARE(ota.downloadVersion(), QString());
        QCOMPARE(fileSpy.size(), file.isEmpty() ? 0 : 2);
        QCOMPARE(versionSpy.size(), version.isEmpty() ? 0 : 2);
    }

    void completion_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("downloadName");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failLine");
        QTest::newRow("prunes every other candidate")
            << QStringList{"vistrel_1.0.0.5.bin", "other.bin", "X.BIN", "notes.txt"} << ".download-1.part" << "1.0.0.6"
            << QStringList{"notes.txt", "vistrel_1.0.0.6.bin"} << 3 << QString();
        QTest::newRow("replaces a file of the same name")
            << QStringList{"vistrel_1.0.0.6.bin"} << ".download-2.part" << "1.0.0.6"
            << QStringList{"vistrel_1.0.0.6.bin"} << 3 << QString();
        QTest::newRow("download already under its stored name")
            << QStringList{"vistrel_1.0.0.5.bin"} << "vistrel_1.0.0.6.bin" << "1.0.0.6"
            << QStringList{"vistrel_1.0.0.6.bin"} << 3 << QString();
        QTest::newRow("failed rename keeps the old firmware")
            << QStringList{"vistrel_1.0.0.5.bin", "vistrel_1.0.0.6.bin/", "vistrel_1.0.0.6.bin/blocker"} << ".download-3.part" << "1.0.0.6"
            << QStringList{"vistrel_1.0.0.5.bin", "vistrel_1.0.0.6.bin/"} << 6 << "cannot store it as";
        QTest::newRow("unsafe version never names a file")
            << QStringList{"vistrel_1.0.0.5.bin"} << ".download-4.part" << "../1.0.0.6"
            << QStringList{"vistrel_1.0.0.5.bin"} << 6 << "version name refused";
        QTest::newRow("version with a final newline")
            << QStringList{"vistrel_1.0.0.5.bin"} << ".download-9.part" << "1.0.0.6\n"
            << QStringList{"vistrel_1.0.0.5.bin"} << 6 << "version name refused";
        QTest::newRow("version the store cannot read back")
            << QStringList{"vistrel_1.0.0.5.bin"} << ".download-5.part" << "2.1-rc1"
            << QStringList{"vistrel_1.0.0.5.bin"} << 6 << "version name refused";
        // Pruning removes regular files only: links and their targets stay.
        QTest::newRow("symlinks are not pruned")
            << QStringList{"vistrel_1.0.0.5.bin", "mine.bin@", "zero.bin@/dev/zero"} << ".download-6.part" << "1.0.0.6"
            << QStringList{"mine.bin", "vistrel_1.0.0.6.bin", "zero.bin"} << 3 << QString();
    }

    void completion()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, downloadName);
        QFETCH(QString, version);
        QFETCH(QStringList, after);
        QFETCH(int, status);
        QFETCH(QString, failLine);
        QTemporaryDir elsewhere;
        for (const QString &name : before) {
            if (name.endsWith('/')) {
                QVERIFY(QDir(m_store).mkpath(name));
            } else if (name.contains('@')) { // "link@target"; no target: a user's file elsewhere
                const QStringList parts = name.split('@');
                QString target = parts.at(1);
                if (target.isEmpty()) {
                    target = elsewhere.filePath(parts.at(0));
                    writeFile(target, "user's own");
                }
                QVERIFY(QFile::link(target, stored(parts.at(0))));
            } else if (name.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive) && !name.contains('/')) {
                store(name, image('o'));
            } else {
                writeFile(stored(name), image('o'));
            }
        }
        writeFile(stored(downloadName), image('n'));

        TestableOta ota;
        ota.adoptDownload(stored(downloadName), version);
        QTRY_VERIFY(ota.status() != HalvoAppUpdate::StatusUnknown);
        QCOMPARE(int(ota.status()), status);
        QCOMPARE(entries(m_store), after);
        if (status == 3) {
            QCOMPARE(readFile(stored("vistrel_" + version + ".bin")), image('n'));
            QVERIFY(failLines().isEmpty());
            // Recorded (the store hashes every download itself); the
            // pruned files' records went with them.
            QCOMPARE(recordCheck("vistrel_" + version + ".bin"), SvFirmwareStore::RecordCheck::Matches);
            QCOMPARE(records(m_store), QStringList{"vistrel_" + version + ".bin"});
        } else {
            QCOMPARE(readFile(stored("vistrel_1.0.0.5.bin")), image('o'));
            QCOMPARE(failLines().size(), 1);
            QVERIFY2(failLines().first().contains(failLine), qPrintable(failLines().first()));
        }
        for (const QString &name : before) {
            if (name.endsWith("@"))
                QCOMPARE(readFile(elsewhere.filePath(name.chopped(1))), QByteArray("user's own"));
        }
        QCOMPARE(ota.downloadFile(), QString()); // the handler leaves the scan to the caller
    }

    // What the framework names as the download must be a regular file of
    // the folder: a link (to a user's file elsewhere), a FIFO or a folder put
    // in its place is neither hashed, read nor stored.
    void downloadThatIsNoRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symlink to a file elsewhere") << "link";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("directory") << "dir";
    }

    void downloadThatIsNoRegularFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("user.bin"));
        writeFile(target, image('u'));
        store("vistrel_1.0.0.5.bin", image('o'));
        const QString download = stored(QStringLiteral(".download-9.part"));
        if (kind == "link")
            QVERIFY(QFile::link(target, download));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(download).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(download));

        TestableOta ota;
        ota.adoptDownload(download, QStringLiteral("1.0.0.6"));
        QTRY_VERIFY(ota.status() != HalvoAppUpdate::StatusUnknown);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusOtherError);
        QCOMPARE(failLines().size(), 1);
        QVERIFY2(failLines().first().contains("no longer a regular file of the store"), qPrintable(failLines().first()));
        QVERIFY(!QFileInfo::exists(stored("vistrel_1.0.0.6.bin")));
        QCOMPARE(records(m_store), QStringList{"vistrel_1.0.0.5.bin"});
        QCOMPARE(readFile(target), image('u'));
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.5.bin"));
    }

    // A data folder that is a symlink into another folder is not pruned:
    // the other folder's *.bin files are the user's.
    void noPruningThroughALinkedFolder()
    {
        QTemporaryDir target;
        writeFile(target.filePath("holiday.bin"), "user's own");
        writeFile(target.filePath("vistrel_1.0.0.5.bin"), image('o'));
        QVERIFY(QDir(m_store).removeRecursively());
        QVERIFY(QFile::link(target.path(), m_store));
        writeFile(stored(".download-7.part"), image('n'));

        TestableOta ota;
        ota.adoptDownload(stored(".download-7.part"), "1.0.0.6");
        QTRY_VERIFY(ota.status() != HalvoAppUpdate::StatusUnknown);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionDownloaded);
        QCOMPARE(readFile(target.filePath("holiday.bin")), QByteArray("user's own"));
        QCOMPARE(readFile(target.filePath("vistrel_1.0.0.5.bin")), image('o'));
        QCOMPARE(readFile(target.filePath("vistrel_1.0.0.6.bin")), image('n'));
    }

    // After a download the file offered is the one just stored, by its
    // path: not an older file that sorts first by name, nor any other that
    // a rescan would pick in a folder that is not pruned.
    void offeredFileIsTheOneJustStored_data()
    {
        QTest::addColumn<QStringList>("others"); // in the linked folder, each with its record
        QTest::newRow("an older file that sorts first by name") << QStringList{"vistrel_9.9.9.9.bin"};
        QTest::newRow("a file of a greater version") << QStringList{"vistrel_9.9.9.9.bin", "vistrel_11.0.0.0.bin"};
    }

    void offeredFileIsTheOneJustStored()
    {
        QFETCH(QStringList, others);
        QTemporaryDir target;
        for (const QString &name : others)
            storeFile(target.path(), name, image('o'));
        QVERIFY(QDir(m_store).removeRecursively());
        QVERIFY(QFile::link(target.path(), m_store));
        offer(QJsonObject{{"version_name", "10.0.0.0"}});

        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable);
        download(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionDownloaded);
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_10.0.0.0.bin"));
        QCOMPARE(ota.adoptedFilePath(), stored("vistrel_10.0.0.0.bin"));
        QCOMPARE(readFile(stored("vistrel_10.0.0.0.bin")), m_firmware);
        QCOMPARE(recordCheck("vistrel_10.0.0.0.bin"), SvFirmwareStore::RecordCheck::Matches);
        for (const QString &name : others) // not pruned through the link
            QCOMPARE(readFile(target.filePath(name)), image('o'));
    }

    // The folder is swapped for another between the reply's headers and
    // the end of its body: the other folder receives nothing, and nothing
    // of it is offered.
    void folderSwappedDuringTheDownload()
    {
        const QString moved = m_store + QStringLiteral(".moved");
        QDir(moved).removeRecursively();
        store("vistrel_1.0.0.5.bin", image('o'));
        offer(QJsonObject{{"download", QJsonObject{{"mode", "slow"}, {"rate", 262144}}}});

        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable);
        QSignalSpy progress(&ota, &HalvoAppUpdate::downloadProgress);
        ota.startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() > 0, 10000);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusDownloading);
        QVERIFY(QDir().rename(m_store, moved));
        QVERIFY(QDir().mkpath(m_store));
        writeFile(stored("vistrel_9.9.9.9.bin"), image('f'));
        QTRY_VERIFY_WITH_TIMEOUT(ota.status() != HalvoAppUpdate::StatusDownloading, 20000);

        QCOMPARE(ota.status(), HalvoAppUpdate::StatusOtherError);
        QCOMPARE(failLines().size(), 1);
        QVERIFY2(failLines().first().contains("replaced during the download"), qPrintable(failLines().first()));
        QCOMPARE(entries(m_store), QStringList{"vistrel_9.9.9.9.bin"});
        QCOMPARE(records(m_store), QStringList());
        QCOMPARE(readFile(stored("vistrel_9.9.9.9.bin")), image('f'));
        // The folder the download was made in: its old file, nothing partial.
        QCOMPARE(entries(moved), QStringList{"vistrel_1.0.0.5.bin"});
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QString());
        QVERIFY(QDir(moved).removeRecursively());
    }

    // The store lists regular files only; nothing else is opened, pruned or blocks.
    void nonRegularEntries_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("symlink to /dev/zero") << "link:/dev/zero";
        QTest::newRow("directory") << "dir";
        QTest::newRow("symlink to a FIFO") << "link:fifo";
        QTest::newRow("symlink to a directory") << "link:dir";
        QTest::newRow("dangling symlink") << "link:missing";
    }

    void nonRegularEntries()
    {
        QFETCH(QString, kind);
        QTemporaryDir other;
        const QString name = stored("vistrel_9.0.0.9.bin");
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        } else if (kind == "dir") {
            QVERIFY(QDir().mkpath(name));
        } else {
            QString target = kind.mid(5);
            if (target == "fifo") {
                target = other.filePath("fifo");
                QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
            } else if (target == "dir") {
                target = other.path();
            } else if (target == "missing") {
                target = other.filePath("missing");
            }
            QVERIFY(QFile::link(target, name));
        }
        store("vistrel_1.0.0.5.bin", image('o'));

        SvCameraFirmwareOTAUpdate ota;
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.5.bin"));
        QCOMPARE(ota.downloadVersion(), QStringLiteral("100000500"));

        // Adopting a download leaves the entry alone.
        writeFile(stored(".download-8.part"), image('n'));
        TestableOta adopting;
        adopting.adoptDownload(stored(".download-8.part"), "1.0.0.6");
        QTRY_COMPARE(adopting.status(), HalvoAppUpdate::StatusNewVersionDownloaded);
        QVERIFY(QFileInfo(name).isSymLink() || QFileInfo::exists(name));
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.6.bin"));
    }

    void downloadFaults_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");

        const QString none;
        QTest::newRow("connection dropped at 50 %") << json("{\"download\": {\"mode\": \"drop\", \"at\": 0.5}}")
                                                    << none << 4 << -905
                                                    << "the connection closed after 131072 of 262144 bytes";
        QTest::newRow("MD5 mismatch") << json("{\"md5\": \"wrong\"}")
                                      << none << 6 << -902 << "MD5 mismatch";
        QTest::newRow("body cut short without a length") << json("{\"download\": {\"mode\": \"no_length\", \"at\": 0.5}}")
                                                         << none << 6 << -902 << "MD5 mismatch";
        QTest::newRow("HTTP 500") << json("{\"download\": {\"mode\": \"http_error\", \"status\": 500}}")
                                  << none << 6 << -902 << "HTTP 500";
        QTest::newRow("HTTP reason phrase with the token")
            << QJsonObject{{"download", QJsonObject{{"mode", "http_error"}, {"status", 503}, {"reason", "bad " + token}}}}
            << none << 6 << -902 << "HTTP 503 bad ***";
        QTest::newRow("HTTP 206 is not the file") << json("{\"download\": {\"status\": 206}}")
                                                  << none << 6 << -902 << "HTTP status 206";
        QTest::newRow("redirect loop") << json("{\"download\": {\"mode\": \"redirect_loop\"}}")
                                       << none << 6 << -902 << "too many redirects";
        // Only a body sent as it is counts, whatever the MD5 says: the digest
        // of the bytes on the wire proves nothing about what is stored.
        QTest::newRow("gzip body with the MD5 of the wire bytes")
            << json("{\"md5\": \"wire\", \"download\": {\"encoding\": \"gzip\"}}")
            << none << 6 << -902 << "Content-Encoding gzip";
        QTest::newRow("deflate bomb with the MD5 of the wire bytes")
            << json("{\"md5\": \"wire\", \"download\": {\"encoding\": \"deflate\", \"bomb\": 32}}")
            << none << 6 << -902 << "Content-Encoding deflate";
        QTest::newRow("two different Content-Length values")
            << json("{\"download\": {\"lengths\": [30000, \"size\"]}}")
            << none << 6 << -902 << "conflicting Content-Length";
        QTest::newRow("MD5 text with a final newline")
            << QJsonObject{{"md5", QString::fromLatin1(QCryptographicHash::hash(m_firmware, QCryptographicHash::Md5).toHex() + "\n")}}
            << none << 6 << -902 << "not an MD5 digest";
        // After an interim reply the request goes again by the program's own
        // HTTP reply: the same rules hold there.
        QTest::newRow("103 first, then dropped at 50 %") << json("{\"download\": {\"informational\": [103], \"mode\": \"drop\", \"at\": 0.5}}")
                                                         << none << 4 << -905
                                                         << "the connection closed after 131072 of 262144 bytes";
        QTest::newRow("103 first, then gzip with the wire MD5")
            << json("{\"md5\": \"wire\", \"download\": {\"informational\": [103], \"encoding\": \"gzip\"}}")
            << none << 6 << -902 << "Content-Encoding gzip";
        QTest::newRow("103 first, then two different lengths")
            << json("{\"download\": {\"informational\": [103], \"lengths\": [30000, \"size\"]}}")
            << none << 6 << -902 << "conflicting Content-Length";
        QTest::newRow("103 first, then HTTP 404")
            << json("{\"download\": {\"informational\": [103], \"mode\": \"http_error\", \"status\": 404}}")
            << none << 6 << -902 << "HTTP 404";
        QTest::newRow("HTTP reason phrase with the token in capitals")
            << QJsonObject{{"download", QJsonObject{{"mode", "http_error"}, {"status", 404}, {"reason", "no " + token.toUpper()}}}}
            << none << 6 << -902 << "HTTP 404 no ***";
        QTest::newRow("redirect to another http host")
            << QJsonObject{{"download", QJsonObject{{"mode", "redirect"}, {"location", "http://localhost:%port/firmware/firmware-1.0.0.6.img"}}}}
            << none << 6 << -902 << "redirect refused";
        QTest::newRow("redirect to another scheme") << json("{\"download\": {\"mode\": \"redirect\", \"location\": \"ftp://127.0.0.1/fw.bin\"}}")
                                                    << none << 6 << -902 << "redirect refused";
        QTest::newRow("announced length over 64 MiB") << json("{\"download\": {\"mode\": \"claim_huge\", \"size\": 104857600}, \"hold\": 10}")
                                                      << none << 6 << -906 << "exceeds the limit";
        QTest::newRow("data folder read-only") << QJsonObject()
                                               << "read-only" << 6 << -903 << "cannot write into the download folder";
        QTest::newRow("read-only and full: a write error") << QJsonObject()
                                                           << "read-only full" << 6 << -903 << "cannot write into the download folder";
        QTest::newRow("plain http without MD5") << json("{\"md5\": \"empty\"}")
                                                << none << 6 << -902 << "without MD5";
    }

    void downloadFaults()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, setup);
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QString, reason);

        const QByteArray old(4096, 'o');
        const bool ownFileSystem = setup == "read-only full" || (setup == "read-only" && ::geteuid() == 0);
        if (ownFileSystem && !m_privateMounts)
            QSKIP("needs root for a file system of the test's own");
        if (setup == "read-only full")
            mountStore("8k", true, old); // the old file and its record fill it
        else if (setup == "read-only" && ownFileSystem)
            mountStore("1m", true, old);
        else
            store("vistrel_1.0.0.5.bin", old);
        const QByteArray withPort = QJsonDocument(scenario).toJson().replace("%port", QByteArray::number(m_service.port()));
        offer(QJsonDocument::fromJson(withPort).object());
        // The framework's own limits (time, rate, size, free space) have
        // their tests with the framework; here its defaults hold.
        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable);
        if (setup == "read-only" && !ownFileSystem)
            QVERIFY(QFile::setPermissions(m_store, QFile::ReadOwner | QFile::ExeOwner));

        QSignalSpy failed(&ota, &HalvoAppUpdate::downloadFailed);
        download(ota);
        QCOMPARE(int(ota.status()), status);
        QCOMPARE(ota.state(), HalvoAppUpdate::StateFailed);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toInt(), code);
        const QStringList fails = failLines();
        QCOMPARE(fails.size(), 1);
        QVERIFY2(fails.first().startsWith(QStringLiteral("[FAIL] download new version software errorCode:  %1 , reason: ").arg(code)),
                 qPrintable(fails.first()));
        QVERIFY2(fails.first().contains(reason), qPrintable(fails.first()));
        verifyTokenNeverLogged();

        // Nothing partial, the old firmware intact and still found.
        QCOMPARE(entries(m_store), QStringList{"vistrel_1.0.0.5.bin"});
        QCOMPARE(readFile(stored("vistrel_1.0.0.5.bin")), old);
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.5.bin"));
        QCOMPARE(ota.downloadVersion(), QStringLiteral("100000500"));
    }

    // Only a download that can hold an image's version bytes reaches the store.
    void tooShortForFirmware_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("stored");
        // The edge lies at 22580 bytes: 22579 is refused and 22580 is stored.
        QTest::newRow("empty") << qsizetype(0) << false;
        QTest::newRow("one byte short") << smallestImage - 1 << false;
        QTest::newRow("just long enough") << smallestImage << true;
    }

    void tooShortForFirmware()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, stored);
        const QString path = m_service.folder() + QStringLiteral("/firmware-short.img");
        writeFile(path, image('n', size));
        store("vistrel_1.0.0.5.bin", image('o'));
        offer(QJsonObject{{"firmware", path}});
        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable);
        download(ota);
        ota.checkDownloadfile();
        if (stored) {
            QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionDownloaded);
            QCOMPARE(entries(m_store), QStringList{"vistrel_1.0.0.6.bin"});
            QCOMPARE(readFile(this->stored("vistrel_1.0.0.6.bin")), image('n', size));
            return;
        }
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusOtherError);
        QCOMPARE(failLines().size(), 1);
        QVERIFY2(failLines().first().contains("too short"), qPrintable(failLines().first()));
        QCOMPARE(entries(m_store), QStringList{"vistrel_1.0.0.5.bin"});
        QCOMPARE(readFile(this->stored("vistrel_1.0.0.5.bin")), image('o'));
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.5.bin"));
    }

    // Against an https service: never plain http after a redirect, and
    // without an MD5 only a body whose end is framed counts.
    void https_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        const QString plain = m_service.base() + QStringLiteral("/firmware/firmware-1.0.0.6.img");
        const QJsonObject noMd5{{"md5", "empty"}};
        const auto with = [noMd5](const QJsonObject &download) {
            QJsonObject scenario = noMd5;
            scenario.insert("download", download);
            return scenario;
        };
        QTest::newRow("with a length, no MD5") << noMd5 << 3 << 0 << QString();
        QTest::newRow("chunked, no MD5") << with({{"mode", "chunked"}}) << 3 << 0 << QString();
        QTest::newRow("redirect to plain http") << with({{"mode", "redirect"}, {"location", plain}}) << 6 << -902 << "redirect refused";
        QTest::newRow("redirect within the origin, no MD5")
            << with({{"mode", "redirect"}, {"location", "/firmware/firmware-1.0.0.6.img?redirected=1"}}) << 3 << 0 << QString();
        QTest::newRow("redirect to plain http, with MD5")
            << QJsonObject{{"download", QJsonObject{{"mode", "redirect"}, {"location", plain}}}} << 6 << -902 << "redirect refused";
        QTest::newRow("cut, close-delimited, no MD5") << with({{"mode", "no_length"}, {"at", 0.5}}) << 6 << -902 << "end of the body";
        QTest::newRow("whole, close-delimited, no MD5") << with({{"mode", "no_length"}}) << 6 << -902 << "end of the body";
        QTest::newRow("cut before the last chunk, no MD5") << with({{"mode", "chunked"}, {"at", 0.5}}) << 4 << -905 << QString();
        QTest::newRow("close-delimited with the right MD5") << QJsonObject{{"download", QJsonObject{{"mode", "no_length"}}}} << 3 << 0 << QString();
        QTest::newRow("two different Content-Length values, no MD5")
            << with({{"lengths", QJsonArray{30000, "size"}}}) << 6 << -902 << "conflicting Content-Length";
        QTest::newRow("the same Content-Length twice, no MD5") << with({{"lengths", QJsonArray{"size", "size"}}}) << 3 << 0 << QString();
        QTest::newRow("gzip, no MD5") << with({{"encoding", "gzip"}}) << 6 << -902 << "Content-Encoding gzip";
        QTest::newRow("deflate, no MD5") << with({{"encoding", "deflate"}}) << 6 << -902 << "Content-Encoding deflate";
        QTest::newRow("gzip bomb, no MD5") << with({{"encoding", "gzip"}, {"bomb", 32}}) << 6 << -902 << "Content-Encoding gzip";
        QTest::newRow("100 Continue first, no MD5") << with({{"informational", QJsonArray{100}}}) << 3 << 0 << QString();
        QTest::newRow("103 Early Hints first, no MD5") << with({{"informational", QJsonArray{103}}}) << 3 << 0 << QString();
        QTest::newRow("102 and 103 first, chunked, no MD5")
            << with({{"mode", "chunked"}, {"informational", QJsonArray{102, 103}}}) << 3 << 0 << QString();
    }

    void https()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QString, reason);
        scenario.insert("version_name", "1.0.0.6");
        scenario.insert("firmware", m_firmwarePath);
        m_tlsService.setScenario(scenario);
        setEndpoint(m_tlsService.endpoint());
        // A stored file of the offered name with a record of its own.
        store("vistrel_1.0.0.6.bin", image('o'));

        TestableOta ota;
        check(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable);
        QVERIFY(ota.offered);
        QCOMPARE(ota.offered->url.scheme(), QStringLiteral("https"));
        QSignalSpy failed(&ota, &HalvoAppUpdate::downloadFailed);
        download(ota);
        QCOMPARE(int(ota.status()), status);
        QCOMPARE(m_service.requests().size(), 0); // nothing went out in plain http
        if (status == 3) {
            QCOMPARE(entries(m_store), QStringList{"vistrel_1.0.0.6.bin"});
            QCOMPARE(readFile(stored("vistrel_1.0.0.6.bin")), m_firmware);
            // Recorded whether or not an MD5 was offered: the record proves
            // that the file is still the one stored.
            QCOMPARE(recordCheck("vistrel_1.0.0.6.bin"), SvFirmwareStore::RecordCheck::Matches);
            return;
        }
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toInt(), code);
        QVERIFY2(failed.first().at(1).toString().contains(reason), qPrintable(failed.first().at(1).toString()));
        QCOMPARE(entries(m_store), QStringList{"vistrel_1.0.0.6.bin"});
        QCOMPARE(readFile(stored("vistrel_1.0.0.6.bin")), image('o'));
        QCOMPARE(recordCheck("vistrel_1.0.0.6.bin"), SvFirmwareStore::RecordCheck::Matches);
    }

    // The query of an https service never follows a redirect to plain http.
    void httpsQueryStaysHttps()
    {
        const QString plain = m_service.endpoint();
        // The redirect points at the real plain endpoint, so following it would leave a request
        // there for the count below to find.
        m_tlsService.setScenario(QJsonObject{{"query", QJsonObject{{"mode", "redirect"}, {"location", plain}}}});
        setEndpoint(m_tlsService.endpoint());
        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusOtherError);
        QCOMPARE(m_tlsService.requests().size(), 1);
        QCOMPARE(m_service.requests().size(), 0);
        QCOMPARE(failLines().size(), 1);
        QVERIFY2(failLines().first().contains("redirect refused"), qPrintable(failLines().first()));
    }

    // The query, which carries the token, follows a redirect only within its
    // own origin (scheme, host and port).
    void queryRedirects_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        const QString path = QStringLiteral("/tvservice_api/api/response.php?redirected=1");
        QTest::newRow("same origin") << path << 2 << 2;
        QTest::newRow("same origin, absolute") << "http://127.0.0.1:%port" + path << 2 << 2;
        QTest::newRow("another host") << "http://localhost:%port" + path << 6 << 1;
        QTest::newRow("another port") << "http://127.0.0.1:%other" + path << 6 << 1;
    }

    void queryRedirects()
    {
        QFETCH(QString, location);
        QFETCH(int, status);
        QFETCH(int, requests);
        location.replace("%port", QString::number(m_service.port()));
        // The TLS service is the other port; as plain http it never answers.
        location.replace("%other", QString::number(m_tlsService.port()));
        m_service.setScenario(QJsonObject{{"version_name", "1.0.0.6"}, {"firmware", m_firmwarePath},
                                          {"query", QJsonObject{{"mode", "redirect"}, {"location", location}}}});
        SvCameraFirmwareOTAUpdate ota;
        ota.setCheckTimeout(3000);
        check(ota);
        QCOMPARE(int(ota.status()), status);
        QCOMPARE(m_service.requests().size(), requests);
        QCOMPARE(m_tlsService.requests().size(), 0);
        if (status != 2) {
            QCOMPARE(failLines().size(), 1);
            QVERIFY2(failLines().first().contains("redirect refused"), qPrintable(failLines().first()));
        }
        verifyTokenNeverLogged();
    }

    // A download may move to another https host (content hosts are normal),
    // never to plain http elsewhere.
    void downloadRedirectedToHttps()
    {
        m_tlsService.setScenario(QJsonObject{{"firmware", m_firmwarePath}});
        offer(QJsonObject{{"download", QJsonObject{{"mode", "redirect"},
                                                    {"location", m_tlsService.base() + "/firmware/firmware-1.0.0.6.img"}}}});
        writeFile(stored("vistrel_1.0.0.5.bin"), image('o'));
        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        download(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionDownloaded);
        QCOMPARE(m_tlsService.requests().size(), 1);
        QCOMPARE(entries(m_store), QStringList{"vistrel_1.0.0.6.bin"});
        QCOMPARE(readFile(stored("vistrel_1.0.0.6.bin")), m_firmware);
    }

    // Interim replies before the answer are skipped, on the query and on
    // the download, and the connection they came on serves no other request.
    void interimReplies_data()
    {
        QTest::addColumn<QJsonArray>("beforeQuery");
        QTest::addColumn<QJsonArray>("beforeDownload");
        QTest::newRow("103 before the download") << QJsonArray() << QJsonArray{103};
        QTest::newRow("103 before the query") << QJsonArray{103} << QJsonArray();
        QTest::newRow("100 and 102 before both") << QJsonArray{100, 102} << QJsonArray{100, 102};
    }

    void interimReplies()
    {
        QFETCH(QJsonArray, beforeQuery);
        QFETCH(QJsonArray, beforeDownload);
        offer(QJsonObject{{"query", QJsonObject{{"mode", "json"}, {"informational", beforeQuery}}},
                          {"download", QJsonObject{{"informational", beforeDownload}}}});
        writeFile(stored("vistrel_1.0.0.5.bin"), image('o'));
        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable);
        QCOMPARE(ota.version(), QStringLiteral("1.0.0.6"));
        download(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionDownloaded);
        QCOMPARE(entries(m_store), QStringList{"vistrel_1.0.0.6.bin"});
        QCOMPARE(readFile(stored("vistrel_1.0.0.6.bin")), m_firmware);
        QVERIFY2(failLines().isEmpty(), qPrintable(failLines().join('\n')));

        // The next query gets its own answer, not a stale one.
        m_service.setScenario(json("{\"result_code\": 1}"));
        check(ota);
        QCOMPARE(int(ota.status()), 1);
    }

    void queryFaults_data()
    {
        QTest::addColumn<QJsonObject>("query");
        QTest::addColumn<bool>("storedFile");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failLine");
        QTest::newRow("HTTP 500") << json("{\"mode\": \"http_error\"}") << false << 6 << "error: 0 : \"HTTP 500 Internal Server Error\"";
        QTest::newRow("HTTP 500, a stored file: no offline offer") << json("{\"mode\": \"http_error\"}") << true << 6 << "HTTP 500";
        QTest::newRow("HTTP reason phrase with the token")
            << QJsonObject{{"mode", "http_error"}, {"status", 503}, {"reason", "bad " + token}} << false << 6 << "\"HTTP 503 bad ***\"";
        QTest::newRow("HTTP 203 is not an answer") << json("{\"mode\": \"json\", \"status\": 203}") << false << 6 << "HTTP status 203";
        QTest::newRow("HTML reply") << json("{\"mode\": \"html\"}") << false << 6 << "not a JSON object (text/html";
        QTest::newRow("gzip reply") << json("{\"mode\": \"json\", \"encoding\": \"gzip\"}") << false << 6 << "Content-Encoding gzip";
        QTest::newRow("two different reply lengths") << json("{\"mode\": \"json\", \"lengths\": [5, \"size\"]}") << false << 6
                                                     << "conflicting Content-Length";
        QTest::newRow("JSON but not an object") << json("{\"mode\": \"not_object\"}") << false << 6 << "not a JSON object";
        QTest::newRow("huge reply") << json("{\"mode\": \"huge\"}") << false << 6 << "exceeds";
        QTest::newRow("redirect loop") << json("{\"mode\": \"redirect_loop\"}") << false << 6 << "redirect";
        QTest::newRow("reply trickles past the deadline") << json("{\"mode\": \"trickle\"}") << false << 4 << "within 1200 ms";
    }

    void queryFaults()
    {
        QFETCH(QJsonObject, query);
        QFETCH(bool, storedFile);
        QFETCH(int, status);
        QFETCH(QString, failLine);
        if (storedFile)
            store("vistrel_1.0.0.5.bin", "old");
        m_service.setScenario(QJsonObject{{"query", query}, {"hold", 10}});
        SvCameraFirmwareOTAUpdate ota;
        ota.setCheckTimeout(1200);
        check(ota);
        QCOMPARE(int(ota.status()), status);
        QCOMPARE(ota.state(), HalvoAppUpdate::StateFailed);
        QCOMPARE(failLines().size(), 1);
        QVERIFY2(failLines().first().startsWith("[FAIL] fail to check update, error: 0 :"), qPrintable(failLines().first()));
        QVERIFY2(failLines().first().contains(failLine), qPrintable(failLines().first()));
        verifyTokenNeverLogged();
        const QStringList left = entries(m_store);
        QVERIFY2(left == (storedFile ? QStringList{"vistrel_1.0.0.5.bin"} : QStringList()), qPrintable(left.join(QLatin1Char(' '))));
    }

    // The whole road: scan, check, download, adoption into the store.
    void endToEnd()
    {
        store("vistrel_1.0.0.5.bin", "old firmware");
        writeFile(stored("stray.bin"), "stray");
        SvCameraFirmwareOTAUpdate ota;
        QSignalSpy progressSpy(&ota, &SvCameraFirmwareOTAUpdate::progressChanged);

        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.5.bin"));
        ota.checkUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable, 15000);
        QCOMPARE(m_service.requests().last().value("json").toObject().value("versionCode").toInteger(), 100000500);
        QCOMPARE(ota.version(), QStringLiteral("1.0.0.6"));

        download(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionDownloaded);
        QCOMPARE(ota.state(), HalvoAppUpdate::StateSucceeded);
        QVERIFY(progressSpy.size() >= 1);
        QCOMPARE(ota.progress(), 1.0f);
        QVERIFY(failLines().isEmpty());

        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.6.bin"));
        QCOMPARE(ota.downloadVersion(), QStringLiteral("100000600"));
        QCOMPARE(entries(m_store), QStringList{"vistrel_1.0.0.6.bin"});
        QCOMPARE(readFile(stored("vistrel_1.0.0.6.bin")), m_firmware);
        // The verified download is recorded; the pruned file's record is gone.
        QCOMPARE(recordCheck("vistrel_1.0.0.6.bin"), SvFirmwareStore::RecordCheck::Matches);
        QCOMPARE(records(m_store), QStringList{"vistrel_1.0.0.6.bin"});

        // The next check tells the service about the new file.
        m_service.setScenario(json("{\"result_code\": 1}"));
        check(ota);
        QCOMPARE(int(ota.status()), 1);
        QCOMPARE(m_service.requests().last().value("json").toObject().value("versionCode").toInteger(), 100000600);
    }
};

// A QCoreApplication is enough, as the QML document in qmlType() imports QtQml and creates nothing
// visual.
QTEST_GUILESS_MAIN(tst_OtaUpdate)
#include "tst_otaupdate.moc"
