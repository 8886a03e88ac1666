// The firmware OTA update object against the real local update service:
// the query on the wire, the result codes, the offline path, the download
// with its faults, the store's scan and its adoption of a download.

#include "UpdateServiceProcess.h"

#include <HEnvironment.h>
#include <HNetworkCall.h>
#include <HalvoContext.h>
#include <SvCameraFirmwareOTAUpdate.h>
#include <SvCameraUpdateContext.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <cmath>
#include <unistd.h>

namespace {

const QString token = QStringLiteral("zolvant_brekisto_quam_tovelp.nargish");

QStringList &messages()
{
    static QStringList list;
    return list;
}

QtMessageHandler previousHandler = nullptr;

void captureMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    messages().append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

QStringList failLines()
{
    QStringList lines;
    for (const QString &m : messages()) {
        if (m.startsWith(QLatin1String("[FAIL] ")))
            lines.append(m);
    }
    return lines;
}

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Everything in a folder, hidden entries included, folders with a trailing "/".
QStringList entries(const QString &path)
{
    QStringList result;
    const QDir dir(path);
    for (const QFileInfo &info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        result.append(info.fileName() + (info.isDir() ? QStringLiteral("/") : QString()));
    return result;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(data), data.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Exposes the framework's record of an offer and of the downloaded file.
class TestableOta : public SvCameraFirmwareOTAUpdate
{
public:
    using HalvoAppUpdate::setDownloadedFile;
    using HalvoAppUpdate::setOffer;
};

} // namespace

class tst_OtaUpdate : public QObject
{
    Q_OBJECT

private:
    UpdateServiceProcess m_service;
    QString m_store;
    QString m_firmwarePath;
    QByteArray m_firmware;

    void setEndpoint(const QString &url) { HEnvironment::setValue(QStringLiteral("appupdate.api.test"), url); }

    void offer(const QJsonObject &extra = {})
    {
        QJsonObject scenario{{"version_name", "1.0.0.6"}, {"firmware", m_firmwarePath}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            scenario.insert(it.key(), it.value());
        m_service.setScenario(scenario);
    }

    // Runs one check to its end (the state leaves StateChecking).
    void check(SvCameraFirmwareOTAUpdate &ota)
    {
        ota.checkDownloadfile();
        ota.checkUpdate();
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
        QVERIFY(!ota.isDownloading());
    }

    QString stored(const QString &name) const { return m_store + QLatin1Char('/') + name; }

private Q_SLOTS:
    void initTestCase()
    {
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
        HEnvironment::setValue(QStringLiteral("server.location"), QStringLiteral("test"));
        setEndpoint(m_service.endpoint());

        QRandomGenerator random(7);
        m_firmware.resize(256 * 1024);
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
        offer();
        setEndpoint(m_service.endpoint());
        qunsetenv("HALVO_REQUEST_STALL_MS");
        qunsetenv("HALVO_REQUEST_DEADLINE_MS");
        qunsetenv("HALVO_NETWORK_VERBOSE");
    }

    void cleanup()
    {
        QFile::setPermissions(m_store, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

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
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("downloaded").toInt(), 3);
        QCOMPARE(object->property("failed").toInt(), int(HalvoAppUpdate::StateFailed));
        QCOMPARE(object->property("timeout").toInt(), -907);
        QCOMPARE(object->property("same").toBool(), true);
        QCOMPARE(object->property("downloadFile").toString(), QString());
        QCOMPARE(object->property("progress").toFloat(), 0.0f);
    }

    void freshObjectDoesNotScan()
    {
        writeFile(stored("vistrel_1.0.0.5.bin"), "old");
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
    }

    void request()
    {
        QFETCH(QString, storedName);
        QFETCH(qint64, versionCode);
        if (!storedName.isEmpty())
            writeFile(stored(storedName), "old");
        // A service that echoes the token must not get it into the verbose log.
        m_service.setScenario(QJsonObject{{"reply", QJsonObject{{"result_code", 1}, {"packageName", token}}}});
        qputenv("HALVO_NETWORK_VERBOSE", "1");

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

    void tokenEchoedInMessageIsNotLogged()
    {
        m_service.setScenario(QJsonObject{{"reply", QJsonObject{{"result_code", 42}, {"message", "unknown package " + token}}}});
        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        QCOMPARE(int(ota.status()), 6);
        bool failLine = false;
        for (const QString &m : messages()) {
            QVERIFY2(!m.contains(token), qPrintable(m));
            failLine = failLine || m.contains(QLatin1String("[FAIL] fail to check update, error: 42 : \"unknown package ***\""));
        }
        QVERIFY2(failLine, qPrintable(messages().join('\n')));
    }

    void resultCodes_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("failLine");

        const QString none;
        QTest::newRow("9906 offers the file")
            << json("{\"result_code\": 9906, \"getUpdateList\": {\"downloadLink\": \"{base}/firmware/a.bin\", \"versionName\": \"1.0.0.6\", \"fileMd5\": \"00112233445566778899aabbccddeeff\"}}")
            << 2 << "1.0.0.6" << "{base}/firmware/a.bin" << none;
        QTest::newRow("9906 percent-encoded link")
            << json("{\"result_code\": 9906, \"getUpdateList\": {\"downloadLink\": \"https%3A%2F%2Fhost.invalid%2Ffw%2Fa%20b.bin\", \"versionName\": \"2.0.1.0\", \"fileMd5\": \"\"}}")
            << 2 << "2.0.1.0" << "https://host.invalid/fw/a%20b.bin" << none;
        QTest::newRow("1 up to date") << json("{\"result_code\": 1}") << 1 << none << none << none;
        QTest::newRow("9901") << json("{\"result_code\": 9901}") << 6 << none << none << none;
        QTest::newRow("9902") << json("{\"result_code\": 9902}") << 6 << none << none << none;
        QTest::newRow("9903 as ResultCode") << json("{\"ResultCode\": 9903}") << 6 << none << none << none;
        QTest::newRow("9999") << json("{\"result_code\": 9999, \"message\": \"maintenance\"}") << 6 << none << none << none;
        QTest::newRow("result_code wins over ResultCode") << json("{\"result_code\": 1, \"ResultCode\": 9906}") << 1 << none << none << none;
        QTest::newRow("ResultCode alone decides") << json("{\"ResultCode\": 1}") << 1 << none << none << none;
        QTest::newRow("result_code not a number")
            << json("{\"result_code\": \"abc\", \"ResultCode\": 1, \"message\": \"odd\"}") << 6 << none << none
            << "[FAIL] fail to check update, error: -1 : \"odd\"";
        QTest::newRow("result_code a fraction")
            << json("{\"result_code\": 1.5, \"ResultCode\": 1}") << 6 << none << none
            << "[FAIL] fail to check update, error: -1 : \"OK\"";
        QTest::newRow("result_code as text")
            << json("{\"result_code\": \"1\"}") << 6 << none << none
            << "[FAIL] fail to check update, error: -1 : \"OK\"";
        QTest::newRow("result_code of another type")
            << json("{\"result_code\": true}") << 6 << none << none
            << "[FAIL] fail to check update, error: -1 : \"OK\"";
        QTest::newRow("no result code")
            << json("{\"message\": \"hello\"}") << 6 << none << none
            << "[FAIL] fail to check update, error: 0 : \"hello\"";
        QTest::newRow("unknown code, empty message: the call's text")
            << json("{\"result_code\": 42, \"message\": \"\"}") << 6 << none << none
            << "[FAIL] fail to check update, error: 42 : \"OK\"";
        QTest::newRow("version name with a path")
            << json("{\"result_code\": 9906, \"getUpdateList\": {\"downloadLink\": \"{base}/firmware/a.bin\", \"versionName\": \"../../evil\", \"fileMd5\": \"\"}}")
            << 6 << none << none << "[FAIL] fail to check update, offered version name refused: \"../../evil\"";
        QTest::newRow("version name with a separator")
            << json("{\"result_code\": 9906, \"getUpdateList\": {\"downloadLink\": \"{base}/firmware/a.bin\", \"versionName\": \"1.0/0.6\", \"fileMd5\": \"\"}}")
            << 6 << none << none << "offered version name refused";
        QTest::newRow("version name with a backslash")
            << json("{\"result_code\": 9906, \"getUpdateList\": {\"versionName\": \"1.0\\\\..\\\\x\"}}")
            << 6 << none << none << "offered version name refused";
        QTest::newRow("version name missing")
            << json("{\"result_code\": 9906}") << 6 << none << none << "offered version name refused";
    }

    void resultCodes()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(int, status);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, failLine);

        m_service.setScenario(QJsonObject{{"reply", reply}});
        SvCameraFirmwareOTAUpdate ota;
        QSignalSpy changes(&ota, &HalvoAppUpdate::stateChanged);
        check(ota);
        QCOMPARE(int(ota.status()), status);
        QCOMPARE(changes.size(), 2); // the check's start and its one answer
        QCOMPARE(ota.state() == HalvoAppUpdate::StateFailed, status == 6);
        if (status == 2) {
            QCOMPARE(ota.version(), version);
            QCOMPARE(ota.downloadUrl(), QUrl(QString(url).replace("{base}", m_service.base())));
            QCOMPARE(ota.md5(), reply.value("getUpdateList").toObject().value("fileMd5").toString());
        } else {
            QCOMPARE(ota.version(), QString());
        }
        const QStringList fails = failLines();
        if (failLine.isEmpty()) {
            QVERIFY2(fails.isEmpty(), qPrintable(fails.join('\n')));
        } else {
            QCOMPARE(fails.size(), 1);
            QVERIFY2(fails.first().contains(failLine), qPrintable(fails.first()));
        }
        QCOMPARE(entries(m_store), QStringList());
    }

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
            writeFile(stored("vistrel_1.0.0.5.bin"), old);
        if (queryMode.isEmpty()) {
            // A port that refuses connections: bound once, then released.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            setEndpoint(QStringLiteral("http://127.0.0.1:%1/tvservice_api/api/response.php").arg(port));
        } else {
            m_service.setScenario(QJsonObject{{"query", QJsonObject{{"mode", queryMode}}}, {"hold", 5}});
            qputenv("HALVO_REQUEST_STALL_MS", "400");
        }

        SvCameraFirmwareOTAUpdate ota;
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
        QCOMPARE(ota.downloadUrl(), ota.downloadFolder());
        QCOMPARE(ota.md5(), QString());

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

    void progress_data()
    {
        QTest::addColumn<QString>("reports"); // "received/total ..."
        QTest::addColumn<float>("expected");
        QTest::addColumn<int>("emissions");
        QTest::newRow("equal counts give 1.0") << "10/10" << 1.0f << 1;
        QTest::newRow("same quotient again emits nothing") << "5/10 1/2 50/100" << 0.5f << 1;
        QTest::newRow("changing quotient") << "1/4 2/4 3/4" << 0.75f << 3;
        QTest::newRow("zero total: NaN every time") << "0/0 0/0 0/0" << float(qQNaN()) << 3;
        QTest::newRow("zero total with bytes: infinite once") << "5/0 6/0" << float(qInf()) << 1;
        QTest::newRow("unknown total is not clamped") << "5/-1" << -5.0f << 1;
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
            Q_EMIT ota.downloadProgress(counts.at(0).toLongLong(), counts.at(1).toLongLong());
        }
        QCOMPARE(spy.size(), emissions);
        if (std::isnan(expected))
            QVERIFY(std::isnan(ota.progress()));
        else
            QCOMPARE(ota.progress(), expected);
    }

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
        writeFile(stored("vistrel_1.0.0.5.bin"), "old");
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
        QTest::addColumn<QStringList>("files"); // a trailing "/" makes a folder
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("version");
        QTest::newRow("empty folder") << QStringList() << QString() << QString();
        QTest::newRow("one stored file") << QStringList{"vistrel_1.0.0.5.bin"} << "vistrel_1.0.0.5.bin" << "100000500";
        QTest::newRow("text order, not version order")
            << QStringList{"vistrel_1.0.0.10.bin", "vistrel_1.0.0.9.bin"} << "vistrel_1.0.0.9.bin" << "100000900";
        QTest::newRow("a name after vistrel_ wins")
            << QStringList{"vistrel_1.0.0.5.bin", "zeta.bin"} << "zeta.bin" << QString();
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
    }

    void scan()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, file);
        QFETCH(QString, version);
        for (const QString &name : files) {
            if (name.endsWith('/'))
                QVERIFY(QDir(m_store).mkpath(name));
            else
                writeFile(stored(name), "x");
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
    }

    void completion()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, downloadName);
        QFETCH(QString, version);
        QFETCH(QStringList, after);
        QFETCH(int, status);
        QFETCH(QString, failLine);
        for (const QString &name : before) {
            if (name.endsWith('/'))
                QVERIFY(QDir(m_store).mkpath(name));
            else
                writeFile(stored(name), "old");
        }
        writeFile(stored(downloadName), "new");

        TestableOta ota;
        ota.setOffer(version, QUrl(QStringLiteral("https://host.invalid/fw.bin")), QString());
        ota.setDownloadedFile(stored(downloadName));
        Q_EMIT ota.downloadCompleted();
        QCOMPARE(int(ota.status()), status);
        QCOMPARE(entries(m_store), after);
        if (status == 3) {
            QCOMPARE(readFile(stored("vistrel_" + version + ".bin")), QByteArray("new"));
            QVERIFY(failLines().isEmpty());
        } else {
            QCOMPARE(readFile(stored("vistrel_1.0.0.5.bin")), QByteArray("old"));
            QCOMPARE(failLines().size(), 1);
            QVERIFY2(failLines().first().contains(failLine), qPrintable(failLines().first()));
        }
        QCOMPARE(ota.downloadFile(), QString()); // the handler leaves the scan to the caller
    }

    void downloadFaults_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<qint64>("maximumSize");
        QTest::addColumn<qint64>("minimumFree");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");

        const qint64 limit = HalvoAppUpdate::DefaultMaximumDownloadSize;
        QTest::newRow("connection dropped at 50 %") << json("{\"download\": {\"mode\": \"drop\", \"at\": 0.5}}")
                                                    << 5000 << 20000 << limit << qint64(0) << false << 4 << -905 << QString();
        QTest::newRow("stalled transfer") << json("{\"download\": {\"mode\": \"stall\", \"at\": 0.5}, \"hold\": 10}")
                                          << 400 << 20000 << limit << qint64(0) << false << 4 << -907 << "download stalled";
        QTest::newRow("trickle past the deadline") << json("{\"download\": {\"mode\": \"trickle\"}, \"hold\": 10}")
                                                   << 2000 << 1200 << limit << qint64(0) << false << 4 << -907 << "not complete within";
        QTest::newRow("MD5 mismatch") << json("{\"md5\": \"wrong\"}")
                                      << 5000 << 20000 << limit << qint64(0) << false << 6 << -902 << "MD5 mismatch";
        QTest::newRow("body cut short without a length") << json("{\"download\": {\"mode\": \"no_length\", \"at\": 0.5}}")
                                                         << 5000 << 20000 << limit << qint64(0) << false << 6 << -902 << "MD5 mismatch";
        QTest::newRow("HTTP 500") << json("{\"download\": {\"mode\": \"http_error\", \"status\": 500}}")
                                  << 5000 << 20000 << limit << qint64(0) << false << 6 << -902 << "HTTP 500";
        QTest::newRow("redirect loop") << json("{\"download\": {\"mode\": \"redirect_loop\"}}")
                                       << 5000 << 20000 << limit << qint64(0) << false << 6 << -902 << "redirect";
        QTest::newRow("redirect to another scheme") << json("{\"download\": {\"mode\": \"redirect\", \"location\": \"ftp://127.0.0.1/fw.bin\"}}")
                                                    << 5000 << 20000 << limit << qint64(0) << false << 6 << -902 << "redirect refused";
        QTest::newRow("longer than the limit, no length") << json("{\"download\": {\"mode\": \"no_length\"}}")
                                                          << 5000 << 20000 << qint64(100 * 1024) << qint64(0) << false << 6 << -906 << "exceeds the limit";
        QTest::newRow("announced length over 64 MiB") << json("{\"download\": {\"mode\": \"claim_huge\", \"size\": 104857600}, \"hold\": 10}")
                                                      << 5000 << 20000 << limit << qint64(0) << false << 6 << -906 << "exceeds the limit";
        QTest::newRow("data folder full") << QJsonObject()
                                          << 5000 << 20000 << limit << (qint64(1) << 60) << false << 6 << -904 << "not enough free space";
        QTest::newRow("data folder read-only") << QJsonObject()
                                               << 5000 << 20000 << limit << qint64(0) << true << 6 << -903 << "cannot write into the download folder";
        QTest::newRow("plain http without MD5") << json("{\"md5\": \"empty\"}")
                                                << 5000 << 20000 << limit << qint64(0) << false << 6 << -902 << "without MD5";
    }

    void downloadFaults()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(int, stallMs);
        QFETCH(int, deadlineMs);
        QFETCH(qint64, maximumSize);
        QFETCH(qint64, minimumFree);
        QFETCH(bool, readOnly);
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QString, reason);
        if (readOnly && ::geteuid() == 0)
            QSKIP("permissions do not bind root");

        const QByteArray old(4096, 'o');
        writeFile(stored("vistrel_1.0.0.5.bin"), old);
        offer(scenario);
        SvCameraFirmwareOTAUpdate ota;
        ota.setDownloadTimeouts(stallMs, deadlineMs);
        ota.setMaximumDownloadSize(maximumSize);
        ota.setMinimumFreeSpace(minimumFree);
        check(ota);
        QCOMPARE(ota.status(), HalvoAppUpdate::StatusNewVersionAvailable);
        if (readOnly)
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

        // Nothing partial, the old firmware intact and still found.
        QCOMPARE(entries(m_store), QStringList{"vistrel_1.0.0.5.bin"});
        QCOMPARE(readFile(stored("vistrel_1.0.0.5.bin")), old);
        ota.checkDownloadfile();
        QCOMPARE(ota.downloadFile(), QStringLiteral("vistrel_1.0.0.5.bin"));
        QCOMPARE(ota.downloadVersion(), QStringLiteral("100000500"));
    }

    void queryFaults_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("storedFile");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failLine");
        QTest::newRow("HTTP 500") << "http_error" << false << 6 << "error: 0 : \"HTTP 500 Internal Server Error\"";
        QTest::newRow("HTTP 500, a stored file: no offline offer") << "http_error" << true << 6 << "HTTP 500";
        QTest::newRow("HTML reply") << "html" << false << 6 << "not a JSON object (text/html";
        QTest::newRow("JSON but not an object") << "not_object" << false << 6 << "not a JSON object";
        QTest::newRow("huge reply") << "huge" << false << 6 << "exceeds";
        QTest::newRow("redirect loop") << "redirect_loop" << false << 6 << "redirect";
        QTest::newRow("reply trickles past the deadline") << "trickle" << false << 4 << "no complete reply within";
    }

    void queryFaults()
    {
        QFETCH(QString, mode);
        QFETCH(bool, storedFile);
        QFETCH(int, status);
        QFETCH(QString, failLine);
        if (storedFile)
            writeFile(stored("vistrel_1.0.0.5.bin"), "old");
        m_service.setScenario(QJsonObject{{"query", QJsonObject{{"mode", mode}}}, {"hold", 10}});
        qputenv("HALVO_REQUEST_STALL_MS", "2000");
        qputenv("HALVO_REQUEST_DEADLINE_MS", "1200");
        SvCameraFirmwareOTAUpdate ota;
        check(ota);
        QCOMPARE(int(ota.status()), status);
        QCOMPARE(ota.state(), HalvoAppUpdate::StateFailed);
        QCOMPARE(failLines().size(), 1);
        QVERIFY2(failLines().first().startsWith("[FAIL] fail to check update, error: 0 :"), qPrintable(failLines().first()));
        QVERIFY2(failLines().first().contains(failLine), qPrintable(failLines().first()));
        QCOMPARE(entries(m_store), storedFile ? QStringList{"vistrel_1.0.0.5.bin"} : QStringList());
    }

    // The whole road: scan, check, download, adoption into the store.
    void endToEnd()
    {
        writeFile(stored("vistrel_1.0.0.5.bin"), "old firmware");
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

        // The next check tells the service about the new file.
        m_service.setScenario(json("{\"result_code\": 1}"));
        check(ota);
        QCOMPARE(int(ota.status()), 1);
        QCOMPARE(m_service.requests().last().value("json").toObject().value("versionCode").toInteger(), 100000600);
    }
};

QTEST_GUILESS_MAIN(tst_OtaUpdate)
#include "tst_otaupdate.moc"
