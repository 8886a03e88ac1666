// The command line, vistrel-fwupdate, as a user runs it: the real executable
// in the camera sandbox against the local update service, one table of
// outcomes per command with the exit code, the words it prints and what it
// leaves behind (the camera's firmware, the store); the JSON results parsed
// back; progress on a pipe and on a terminal; Ctrl+C, SIGTERM and SIGHUP
// before and during a flash; the refusal while the window runs or another flash does;
// results in the stored language.

#include "SimCamera.h"
#include "ToolProcess.h"
#include "UpdateServiceProcess.h"

#include <HEnvironment.h>
#include <HPlatform.h>
#include <SvActiveJob.h>
#include <SvCameraUpdateContext.h>
#include <SvFirmwareStore.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int offeredCode = 8241; // the service's file: V1.7
const QString offeredVersion = QStringLiteral("1.0.0.7");

struct Result
{
    int code = -1;
    QString out;
    QString err;
};

QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString storedPath(const QString &version = offeredVersion)
{
    return dataDir() + QStringLiteral("/vistrel_%1.bin").arg(version);
}

// The factory image with another version code.
QByteArray image(int code)
{
    QFile file(UpdateServiceProcess::sourceDir() + QStringLiteral("/file/Vistrel_upgrade_firmware.bin"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    bytes[22578] = char(code & 0xff);
    bytes[22579] = char((code >> 8) & 0xff);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Camera `index` plugged in with a short flash.
bool plug(int index, int version, bool downloadMode = false)
{
    return SimCamera::unplug(index) && SimCamera::change(index, [](camsim::Camera &c, std::string &) {
               c.failOpen = false;
               c.failWriteAt = -1;
               c.unplugAt = -1;
               c.flashMs = 400;
               c.progressSteps = 20;
               c.reenumerateMs = 50;
               c.callbackThread = "caller";
               return true;
           }) && SimCamera::plug(index, version, downloadMode);
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private:
    UpdateServiceProcess m_service;
    QString m_envFile;
    QString m_unreachableEnvFile;
    QTemporaryDir m_work;

    QProcessEnvironment environment(bool reachable = true) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VISTRELFWUPDATE_ENV"), reachable ? m_envFile : m_unreachableEnvFile);
        return env;
    }

    Result run(const QStringList &args, bool reachable = true)
    {
        QProcess process;
        process.setProcessEnvironment(environment(reachable));
        process.start(QStringLiteral(VFU_CLI_PATH), args);
        Result result;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
            return result;
        }
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    static bool writeEnvironment(const QString &path, const QString &endpoint)
    {
        return writeFile(path, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<environment>\n"
                                              "  <option key=\"server.location\">test</option>\n"
                                              "  <option key=\"appupdate.api.test\">%1</option>\n"
                                              "</environment>\n")
                                   .arg(endpoint)
                                   .toUtf8());
    }

    // Sets the fixture of one row: cameras "normal:CODE" / "download:CODE"
    // (index = position), a stored image's code (0: none, -1: a FIFO), the service's
    // scenario and a fault of camera 0.
    void arrange(const QString &cameras, int storedCode, const QByteArray &scenario, const QString &fault)
    {
        const QStringList specs = cameras.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int i = 0; i < specs.size(); ++i) {
            const QStringList parts = specs.at(i).split(QLatin1Char(':'));
            QVERIFY(plug(i, parts.value(1).toInt(), parts.value(0) == QLatin1String("download")));
        }
        if (storedCode > 0) {
            QVERIFY(writeFile(storedPath(), image(storedCode)));
        } else if (storedCode < 0) { // a FIFO under the stored name: opening it would block
            QVERIFY(QDir().mkpath(dataDir()));
            QCOMPARE(::mkfifo(QFile::encodeName(storedPath()).constData(), 0600), 0);
        }
        m_service.setScenario(QJsonDocument::fromJson(scenario.isEmpty() ? QByteArray("{}") : scenario).object());
        if (fault == QLatin1String("open")) {
            QVERIFY(SimCamera::failOpen());
        } else if (fault.startsWith(QLatin1String("write "))) {
            QVERIFY(SimCamera::failWriteAt(fault.mid(6).toInt()));
        } else if (fault.startsWith(QLatin1String("unplug "))) {
            const int at = fault.mid(7).toInt();
            QVERIFY(SimCamera::change(0, [at](camsim::Camera &c, std::string &) { return (c.unplugAt = at) >= 0; }));
        } else if (fault == QLatin1String("flash 4000")) {
            QVERIFY(SimCamera::setFlashMs(4000));
        }
    }

    QString cliPath() const { return QStringLiteral(VFU_CLI_PATH); }

private Q_SLOTS:
    void initTestCase()
    {
        if (!SimCamera::inSandbox())
            QSKIP("needs the camera sandbox (vfu-sim-run)");
        // The program's names: the same settings and data folder.
        HEnvironment::initialize(QStringLiteral("VistrelFWUpdate"), QStringLiteral("VistrelFWUpdate"),
                                 QStringLiteral("1.0.0.9"));
        QString error;
        QVERIFY2(m_service.start(&error, {QStringLiteral("--factory-version"), QString::number(offeredCode),
                                          QStringLiteral("--version-name"), offeredVersion}, 600),
                 qPrintable(error));
        m_envFile = m_work.filePath(QStringLiteral("service.env"));
        QVERIFY(writeEnvironment(m_envFile, m_service.endpoint()));
        // A port that nobody listens on: the service is not reachable.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        m_unreachableEnvFile = m_work.filePath(QStringLiteral("unreachable.env"));
        QVERIFY(writeEnvironment(m_unreachableEnvFile,
                                 QStringLiteral("http://127.0.0.1:%1/tvservice_api/api/response.php").arg(port)));
    }

    void init()
    {
        for (int i = 0; i < 2; ++i)
            QVERIFY(SimCamera::unplug(i));
        QVERIFY(QDir(dataDir()).removeRecursively());
        QSettings().clear();
        QSettings().sync();
        m_service.setScenario({});
    }

    // Every command with the outcomes a user meets: exit code, the words on
    // standard output or error, and the camera's firmware afterwards.
    void outcomes_data()
    {
        QTest::addColumn<QString>("cameras");
        QTest::addColumn<int>("storedCode");
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("words"); // a pattern on standard output and error together
        QTest::addColumn<int>("cameraCodeAfter"); // camera 0's firmware afterwards, -1: not plugged in
        QTest::addColumn<bool>("storedAfter");    // the offered file is in the store afterwards

        const QStringList list{QStringLiteral("list")};
        const QStringList check{QStringLiteral("check")};
        const QStringList download{QStringLiteral("download")};
        const QStringList update{QStringLiteral("update")};

        QTest::newRow("list: no camera") << "" << 0 << QByteArray() << "" << true << list << 4
                                         << "Unable to find the device" << -1 << false;
        QTest::newRow("list: one camera") << "normal:8231" << 0 << QByteArray() << "" << true << list << 0
                                          << "/dev/video0  7e51:b000  normal  V1\\.2 \\(8231\\)  Vistrel Camera"
                                          << 8231 << false;
        QTest::newRow("list: download mode, half step")
            << "download:8228" << 0 << QByteArray() << "" << true << list << 0
            << "/dev/video0  1bcf:0b12  download  V1\\.0\\.5 \\(8228\\)" << 8228 << false;
        QTest::newRow("list: below V1.0") << "normal:8226" << 0 << QByteArray() << "" << true << list << 0
                                          << "normal  version code 8226  Vistrel" << 8226 << false;
        QTest::newRow("list: two cameras") << "normal:8231 download:8233" << 0 << QByteArray() << "" << true << list
                                           << 0 << "video0 .*V1\\.2[^\\n]*\\n/dev/video1 .*V1\\.3" << 8231 << false;
        // The vendor library opens a camera by its ids: it cannot read twins apart.
        QTest::newRow("list: twins") << "normal:8231 normal:8233" << 0 << QByteArray() << "" << true << list << 0
                                     << "video0 .*version unknown.*\\n/dev/video1 .*version unknown" << 8231
                                     << false;
        QTest::newRow("list: --device not there")
            << "normal:8231" << 0 << QByteArray() << "" << true << QStringList{"list", "--device", "/dev/video7"}
            << 4 << "/dev/video7 is not a camera" << 8231 << false;

        QTest::newRow("check: update available") << "normal:8231" << 0 << QByteArray() << "" << true << check << 3
                                                 << "Offered firmware: 1\\.0\\.0\\.7.*Updates are available\\."
                                                 << 8231 << false;
        QTest::newRow("check: offer stored, newer than the camera")
            << "normal:8231" << offeredCode << QByteArray() << "" << true << check << 3
            << "It is newer than the camera's firmware\\." << 8231 << true;
        QTest::newRow("check: offer stored, camera already has it")
            << "normal:8241" << offeredCode << QByteArray() << "" << true << check << 0
            << "It is not newer.*This version is up to date\\." << 8241 << true;
        QTest::newRow("check: up to date") << "normal:8231" << 0 << QByteArray(R"({"result_code": 1})") << ""
                                           << true << check << 0 << "This version is up to date\\." << 8231 << false;
        QTest::newRow("check: up to date, stored file newer than the camera")
            << "normal:8231" << offeredCode << QByteArray(R"({"result_code": 1})") << "" << true << check << 3
            << "Stored firmware: vistrel_1\\.0\\.0\\.7\\.bin.*Updates are available" << 8231 << true;
        QTest::newRow("check: no camera still asks") << "" << 0 << QByteArray() << "" << true << check << 3
                                                     << "Offered firmware: 1\\.0\\.0\\.7" << -1 << false;
        QTest::newRow("check: network error") << "normal:8231" << 0 << QByteArray() << "" << false << check << 6
                                              << "due to network issues" << 8231 << false;
        QTest::newRow("check: network error, stored file")
            << "normal:8231" << offeredCode << QByteArray() << "" << false << check << 6 << "due to network issues"
            << 8231 << true;
        QTest::newRow("check: service error") << "normal:8231" << 0 << QByteArray(R"({"result_code": 9901})") << ""
                                              << true << check << 7 << "refused the query" << 8231 << false;
        QTest::newRow("check: garbage reply") << "normal:8231" << 0 << QByteArray(R"({"query": {"mode": "html"}})")
                                              << "" << true << check << 7 << "refused the query" << 8231 << false;
        QTest::newRow("check: two cameras") << "normal:8231 normal:8231" << 0 << QByteArray() << "" << true << check
                                            << 5 << "More than one device.*--device: /dev/video0, /dev/video1"
                                            << 8231 << false;
        QTest::newRow("check: two cameras, --device")
            << "normal:8231 download:8241" << offeredCode << QByteArray() << "" << true
            << QStringList{"check", "--device", "/dev/video1"} << 0 << "Camera /dev/video1: V1\\.7.*up to date"
            << 8231 << true;
        QTest::newRow("check: twins, --device") << "normal:8231 normal:8231" << 0 << QByteArray() << "" << true
                                                << QStringList{"check", "--device", "/dev/video1"} << 5
                                                << "same USB ids" << 8231 << false;

        QTest::newRow("download: stored") << "" << 0 << QByteArray() << "" << true << download << 0
                                          << "Stored firmware 1\\.0\\.0\\.7: .*vistrel_1\\.0\\.0\\.7\\.bin" << -1
                                          << true;
        QTest::newRow("download: wrong MD5") << "" << 0 << QByteArray(R"({"md5": "wrong"})") << "" << true
                                             << download << 8 << "refused: MD5 mismatch" << -1 << false;
        QTest::newRow("download: dropped") << "" << 0 << QByteArray(R"({"download": {"mode": "drop", "at": 0.5}})")
                                           << "" << true << download << 6 << "network issues" << -1 << false;
        QTest::newRow("download: network error") << "" << 0 << QByteArray() << "" << false << download << 6
                                                 << "network issues" << -1 << false;
        QTest::newRow("download: up to date") << "" << 0 << QByteArray(R"({"result_code": 1})") << "" << true
                                              << download << 0 << "This version is up to date" << -1 << false;

        QTest::newRow("update: flashed") << "normal:8231" << offeredCode << QByteArray() << "" << true << update
                                         << 0 << "update completed.*lastest version" << offeredCode << true;
        QTest::newRow("update: stored file older, nothing flashed")
            << "normal:8241" << 8239 << QByteArray() << "" << true << update << 0
            << "This version is up to date" << offeredCode << true;
        QTest::newRow("update: nothing stored") << "normal:8231" << 0 << QByteArray() << "" << true << update << 8
                                                << "No firmware is stored" << 8231 << false;
        QTest::newRow("update: stored name is a FIFO") << "normal:8231" << -1 << QByteArray() << "" << true
                                                       << update << 8 << "No firmware is stored|not a regular file"
                                                       << 8231 << true;
        QTest::newRow("check: stored name is a FIFO") << "normal:8231" << -1 << QByteArray() << "" << true << check
                                                      << 3 << "Updates are available" << 8231 << true;
        QTest::newRow("update: no camera") << "" << offeredCode << QByteArray() << "" << true << update << 4
                                           << "Unable to find the device" << -1 << true;
        QTest::newRow("update: two cameras") << "normal:8231 normal:8231" << offeredCode << QByteArray() << ""
                                             << true << update << 5 << "More than one device" << 8231 << true;
        QTest::newRow("update: download mode") << "download:8231" << offeredCode << QByteArray() << "" << true
                                               << update << 11 << "Device anomaly detected" << 8231 << true;
        QTest::newRow("update: camera does not open") << "normal:8231" << offeredCode << QByteArray() << "open"
                                                      << true << update << 9 << "update fail: Unable to update"
                                                      << 8231 << true;
        // A failed write is reported before the camera drops to download mode.
        QTest::newRow("update: write fails") << "normal:8231" << offeredCode << QByteArray() << "write 40" << true
                                             << update << 9 << "update fail: Unable to update" << 8231 << true;
        // Reset, the download-mode camera would come back as the normal one's twin.
        QTest::newRow("factory-reset: download mode beside a normal camera")
            << "normal:8231 download:8231" << offeredCode << QByteArray() << "" << true
            << QStringList{"factory-reset", "--yes", "--device", "/dev/video1"} << 5 << "could not be told apart"
            << 8231 << true;
        QTest::newRow("update: twins, --device") << "normal:8231 normal:8231" << offeredCode << QByteArray() << ""
                                                 << true << QStringList{"update", "--device", "/dev/video1"} << 5
                                                 << "cannot tell the two apart" << 8231 << true;
        QTest::newRow("update: camera unplugged mid-flash")
            << "normal:8231" << offeredCode << QByteArray() << "unplug 30" << true << update << 10
            << "device missing: Unable to update" << -1 << true;

        QTest::newRow("factory-reset: without --yes") << "download:8231" << 0 << QByteArray() << "" << true
                                                      << QStringList{"factory-reset"} << 2
                                                      << "Are you sure you want to reset\\? Run again with --yes"
                                                      << 8231 << false;
        QTest::newRow("factory-reset: download mode") << "download:8231" << 0 << QByteArray() << "" << true
                                                      << QStringList{"factory-reset", "--yes"} << 0
                                                      << "update completed.*successfully reset" << 8233 << false;

        QTest::newRow("usage: no command") << "" << 0 << QByteArray() << "" << true << QStringList{} << 2
                                           << "No command given" << -1 << false;
        QTest::newRow("usage: unknown command") << "" << 0 << QByteArray() << "" << true << QStringList{"flash"}
                                                << 2 << "Unknown command \"flash\"" << -1 << false;
        QTest::newRow("usage: --file with check") << "" << 0 << QByteArray() << "" << true
                                                  << QStringList{"check", "--file", "x.bin"} << 2
                                                  << "--file belongs to the update command" << -1 << false;
        QTest::newRow("usage: --yes with update") << "" << 0 << QByteArray() << "" << true
                                                  << QStringList{"update", "--yes"} << 2
                                                  << "--yes belongs to the factory-reset" << -1 << false;
        QTest::newRow("usage: unknown option") << "" << 0 << QByteArray() << "" << true
                                               << QStringList{"list", "--bogus"} << 2 << "Unknown option 'bogus'"
                                               << -1 << false;
    }

    void outcomes()
    {
        QFETCH(QString, cameras);
        QFETCH(int, storedCode);
        QFETCH(QByteArray, scenario);
        QFETCH(QString, fault);
        QFETCH(bool, reachable);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, words);
        QFETCH(int, cameraCodeAfter);
        QFETCH(bool, storedAfter);

        arrange(cameras, storedCode, scenario, fault);
        const Result result = run(args, reachable);
        const QString text = result.out + result.err;
        QVERIFY2(result.code == exitCode, qPrintable(QStringLiteral("exit %1, output:\n%2").arg(result.code).arg(text)));
        const QRegularExpression pattern(words, QRegularExpression::DotMatchesEverythingOption);
        QVERIFY2(pattern.match(text).hasMatch(), qPrintable(text));

        const camsim::Camera camera = SimCamera::state(0);
        if (cameraCodeAfter < 0) {
            QVERIFY(!camera.attached);
        } else {
            QVERIFY(camera.attached);
            QCOMPARE(camera.version, cameraCodeAfter);
        }
        QCOMPARE(QFileInfo::exists(storedPath()), storedAfter);
    }

    // --device picks a camera to list or check, but a flash needs exactly
    // one camera of the product attached: the library opens by USB ids and
    // the result after the reset could come from either.
    void deviceDoesNotFlashBesideAnother()
    {
        arrange(QStringLiteral("normal:8231 download:8231"), 0, {}, {});
        const int flashes0 = SimCamera::state(0).flashCount;
        const int flashes1 = SimCamera::state(1).flashCount;
        const Result result = run({QStringLiteral("factory-reset"), QStringLiteral("--yes"), QStringLiteral("--device"),
                                   QStringLiteral("video0")});
        QVERIFY2(result.code == 5, qPrintable(result.out + result.err));
        QCOMPARE(SimCamera::state(0).flashCount, flashes0);
        QCOMPARE(SimCamera::state(1).flashCount, flashes1);
        QVERIFY(SimCamera::state(1).downloadMode);
    }

    // update --file: the given file after the store's checks.
    void updateFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("words");
        QTest::addColumn<int>("cameraCodeAfter");

        QTest::newRow("image") << "image" << 0 << "update completed" << offeredCode;
        QTest::newRow("relative path") << "relative" << 0 << "update completed" << offeredCode;
        QTest::newRow("missing") << "missing" << 8 << "is not a regular file" << 8231;
        QTest::newRow("folder") << "folder" << 8 << "is not a regular file" << 8231;
        QTest::newRow("FIFO") << "fifo" << 8 << "is not a regular file" << 8231;
        QTest::newRow("symlink to a FIFO") << "link-fifo" << 8 << "is not a regular file" << 8231;
        QTest::newRow("empty") << "empty" << 8 << "holds no version code" << 8231;
        QTest::newRow("too short for the version") << "short" << 8 << "holds no version code" << 8231;
        QTest::newRow("over the size cap") << "huge" << 8 << "is larger than 64 MiB" << 8231;
    }

    void updateFile()
    {
        QFETCH(QString, kind);
        QFETCH(int, exitCode);
        QFETCH(QString, words);
        QFETCH(int, cameraCodeAfter);

        arrange(QStringLiteral("normal:8231"), 0, {}, {});
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("firmware.bin"));
        if (kind == QLatin1String("image") || kind == QLatin1String("relative")) {
            QVERIFY(writeFile(path, image(offeredCode)));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("fifo") || kind == QLatin1String("link-fifo")) {
            const QString fifo = dir.filePath(QStringLiteral("fifo"));
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            path = kind == QLatin1String("fifo") ? fifo : path;
            if (kind == QLatin1String("link-fifo"))
                QVERIFY(QFile::link(fifo, path));
        } else if (kind == QLatin1String("empty")) {
            QVERIFY(writeFile(path, {}));
        } else if (kind == QLatin1String("short")) {
            QVERIFY(writeFile(path, image(offeredCode).left(22579)));
        } else if (kind == QLatin1String("huge")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(SvFirmwareStore::maxImageSize + 1)); // sparse
        }

        QStringList args{QStringLiteral("update"), QStringLiteral("--file")};
        QProcess process;
        process.setProcessEnvironment(environment());
        if (kind == QLatin1String("relative")) {
            process.setWorkingDirectory(dir.path());
            args << QStringLiteral("firmware.bin");
        } else {
            args << path;
        }
        process.start(cliPath(), args);
        QVERIFY(process.waitForFinished(60000));
        const QString text = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        QVERIFY2(process.exitCode() == exitCode, qPrintable(text));
        QVERIFY2(text.contains(words), qPrintable(text));
        QCOMPARE(SimCamera::state(0).version, cameraCodeAfter);
        QVERIFY(!QFileInfo::exists(storedPath())); // --file leaves the store alone
    }

    // --json: exactly one object on standard output, whose exit code and
    // result name match the process's, with the command's own fields.
    void json_data()
    {
        QTest::addColumn<QString>("cameras");
        QTest::addColumn<int>("storedCode");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("field"); // "path=value", path with '/' between keys, numbers index arrays

        QTest::newRow("list") << "normal:8231 download:8233" << 0 << "" << QStringList{"list"} << 0 << "ok"
                              << "cameras/1/mode=download";
        QTest::newRow("list version text") << "normal:8231" << 0 << "" << QStringList{"list"} << 0 << "ok"
                                           << "cameras/0/firmwareVersion=V1.2";
        QTest::newRow("check") << "normal:8231" << 0 << "" << QStringList{"check"} << 3 << "updateAvailable"
                               << "offeredVersion=1.0.0.7";
        QTest::newRow("check stored") << "normal:8231" << offeredCode << "" << QStringList{"check"} << 3
                                      << "updateAvailable" << "newerThanCamera=true";
        QTest::newRow("download") << "" << 0 << "" << QStringList{"download"} << 0 << "ok"
                                  << "firmwareVersionCode=8241";
        QTest::newRow("update") << "normal:8231" << offeredCode << "" << QStringList{"update"} << 0 << "ok"
                                << "camera/node=/dev/video0";
        QTest::newRow("update, camera gone") << "normal:8231" << offeredCode << "unplug 30" << QStringList{"update"}
                                             << 10 << "cameraGone" << "imageVersion=V1.7";
        QTest::newRow("two cameras") << "normal:8231 normal:8231" << 0 << "" << QStringList{"update"} << 5
                                     << "multipleCameras" << "cameras/1=/dev/video1";
        QTest::newRow("usage") << "" << 0 << "" << QStringList{"factory-reset", "--yes", "--file", "a"} << 2
                               << "usage" << "command=factory-reset";
    }

    void json()
    {
        QFETCH(QString, cameras);
        QFETCH(int, storedCode);
        QFETCH(QString, fault);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, result);
        QFETCH(QString, field);

        arrange(cameras, storedCode, {}, fault);
        const Result run = this->run(args << QStringLiteral("--json"));
        QCOMPARE(run.code, exitCode);
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(lines.first().toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(lines.first()));
        const QJsonObject object = document.object();
        QCOMPARE(object.value(QStringLiteral("exitCode")).toInt(-1), exitCode);
        QCOMPARE(object.value(QStringLiteral("result")).toString(), result);
        QVERIFY(!object.value(QStringLiteral("message")).toString().isEmpty() || exitCode == 0);

        const QString path = field.section(QLatin1Char('='), 0, 0);
        const QString expected = field.section(QLatin1Char('='), 1);
        QJsonValue value = object;
        for (const QString &key : path.split(QLatin1Char('/'))) {
            bool isIndex = false;
            const int index = key.toInt(&isIndex);
            value = isIndex ? value.toArray().at(index) : value.toObject().value(key);
        }
        const QString actual = value.isBool() ? QString::fromLatin1(value.toBool() ? "true" : "false")
            : value.isDouble()                ? QString::number(value.toInt())
                                              : value.toString();
        QCOMPARE(actual, expected);
    }

    // Without a terminal: one line per 10 %, each once, in order.
    void progressLines()
    {
        arrange(QStringLiteral("normal:8231"), offeredCode, {}, {});
        const Result result = run({QStringLiteral("update")});
        QCOMPARE(result.code, 0);
        QStringList expected;
        for (int percent = 10; percent <= 100; percent += 10)
            expected << QStringLiteral("Updating... %1%").arg(percent);
        QStringList lines;
        for (const QString &line : result.err.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Updating...")))
                lines << line;
        }
        QCOMPARE(lines, expected);
        QVERIFY(!result.out.contains(QLatin1String("Updating")));
    }

    // On a terminal: one bar redrawn in place, ending at 100 %.
    void progressBarOnTerminal()
    {
        arrange(QStringLiteral("normal:8231"), offeredCode, {}, {});
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const QString slave = QString::fromLocal8Bit(::ptsname(master));
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setStandardErrorFile(slave);
        process.start(cliPath(), {QStringLiteral("update")});
        QByteArray terminal;
        QElapsedTimer timer;
        timer.start();
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        while (!process.waitForFinished(50) && timer.elapsed() < 60000) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                terminal.append(buffer, int(n));
        }
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            terminal.append(buffer, int(n));
        ::close(master);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(terminal.contains("\rUpdating... [##############################] 100%"), terminal.constData());
        QVERIFY2(terminal.count('\r') >= 5, terminal.constData());
        QVERIFY2(!terminal.contains("Updating... 10%\n"), terminal.constData());
    }

    // Ctrl+C, SIGTERM or SIGHUP before a flash cancels cleanly; during one
    // the flash finishes and its own result is the exit code.
    void interrupt_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("waitFor"); // on the merged output, before the signal
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("words");
        QTest::addColumn<int>("cameraCodeAfter");

        const QByteArray slow(R"({"download": {"mode": "slow", "rate": 20000}})");
        QTest::newRow("Ctrl+C during the download") << QStringList{"download"} << slow << "" << "Downloading.* 10%"
                                                    << SIGINT << 130 << "Cancelled" << 8231;
        QTest::newRow("SIGTERM during the download") << QStringList{"download"} << slow << "" << "Downloading.* 10%"
                                                     << SIGTERM << 130 << "Cancelled" << 8231;
        QTest::newRow("Ctrl+C during the check")
            << QStringList{"check"} << QByteArray(R"({"query": {"mode": "stall"}})") << "" << "Camera /dev/video0"
            << SIGINT << 130 << "Cancelled" << 8231;
        // The progress goes on after the notice: a flash gone quiet looks hung.
        QTest::newRow("Ctrl+C during the flash") << QStringList{"update"} << QByteArray() << "flash 4000"
                                                 << "Updating\\.\\.\\. 10%" << SIGINT << 0
                                                 << "will finish first.*Updating\\.\\.\\. 90%.*update completed"
                                                 << offeredCode;
        QTest::newRow("Ctrl+\\ during the flash") << QStringList{"update"} << QByteArray() << "flash 4000"
                                                  << "Updating\\.\\.\\. 10%" << SIGQUIT << 0
                                                  << "will finish first.*update completed" << offeredCode;
        QTest::newRow("terminal hang-up during the flash")
            << QStringList{"update"} << QByteArray() << "flash 4000" << "Updating\\.\\.\\. 10%" << SIGHUP << 0
            << "will finish first.*update completed" << offeredCode;
        QTest::newRow("SIGTERM during the flash") << QStringList{"update"} << QByteArray() << "flash 4000"
                                                  << "Updating\\.\\.\\. 10%" << SIGTERM << 0
                                                  << "will finish first.*update completed" << offeredCode;
    }

    void interrupt()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, scenario);
        QFETCH(QString, fault);
        QFETCH(QString, waitFor);
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);
        QFETCH(QString, words);
        QFETCH(int, cameraCodeAfter);

        const bool flashing = args.first() == QLatin1String("update");
        arrange(QStringLiteral("normal:8231"), flashing ? offeredCode : 0, scenario, fault);
        ToolProcess cli(cliPath(), args, environment());
        QVERIFY2(cli.waitFor(waitFor, 30000), qPrintable(cli.output()));
        QCOMPARE(::kill(pid_t(cli.process.processId()), signalNumber), 0);
        QVERIFY(cli.process.waitForFinished(30000));
        QVERIFY2(cli.process.exitStatus() == QProcess::NormalExit, "killed by the signal instead of handling it");
        QVERIFY2(cli.process.exitCode() == exitCode, qPrintable(cli.output()));
        const QRegularExpression pattern(words, QRegularExpression::DotMatchesEverythingOption);
        QVERIFY2(pattern.match(cli.output()).hasMatch(), qPrintable(cli.output()));
        QCOMPARE(SimCamera::state(0).version, cameraCodeAfter);
        if (!flashing) {
            // A stopped download leaves nothing behind, not even a partial file.
            QStringList left = QDir(dataDir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
            left.removeIf([](const QString &name) { return name.startsWith(QLatin1String("VistrelFWUpdate.log")); });
            QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
        }
    }

    // A second camera of the product plugged in during the flash: the
    // library opens by ids, so neither success nor failure can be told.
    void notProvenBesideAnotherCamera()
    {
        arrange(QStringLiteral("normal:8231"), offeredCode, {}, QStringLiteral("flash 4000"));
        ToolProcess cli(cliPath(), {QStringLiteral("update")}, environment());
        QVERIFY2(cli.waitFor(QStringLiteral("Updating\\.\\.\\. 10%"), 30000), qPrintable(cli.output()));
        QVERIFY(plug(1, 8231));
        QVERIFY(cli.process.waitForFinished(60000));
        QVERIFY2(cli.process.exitCode() == 13, qPrintable(cli.output()));
        QVERIFY2(cli.output().contains(QStringLiteral("update not proven")), qPrintable(cli.output()));
        QVERIFY(!cli.output().contains(QStringLiteral("Good news")));
        QCOMPARE(SimCamera::state(1).flashCount, 0);
    }

    // While another program (any user's) holds the flashing lock, list does
    // not enter the camera's library and says the camera is busy.
    void listShowsBusyCamera()
    {
        arrange(QStringLiteral("normal:8231"), 0, {}, {});
        const int fd = ::open(QFile::encodeName(SvActiveJob::lockFilePath()).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const Result text = run({QStringLiteral("list")});
        QCOMPARE(text.code, 0);
        QVERIFY2(text.out.contains(QStringLiteral("busy (another program is updating this camera)")), qPrintable(text.out));
        const Result json = run({QStringLiteral("list"), QStringLiteral("--json")});
        const QJsonObject camera =
            QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("cameras")).toArray().at(0).toObject();
        QCOMPARE(camera.value(QStringLiteral("busy")).toBool(), true);
        QVERIFY(camera.value(QStringLiteral("firmwareVersionCode")).isNull());
    }

    // One flash at a time across programs: refused while the window runs or
    // while another program holds the flashing job.
    void refusedWhileBusy_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("the window runs") << "window";
        QTest::newRow("another program flashes") << "job";
    }

    void refusedWhileBusy()
    {
        QFETCH(QString, holder);
        arrange(QStringLiteral("normal:8231"), offeredCode, {}, {});
        const int flashesBefore = SimCamera::state(0).flashCount;
        ToolProcess window;
        int jobFd = -1;
        const auto closeJob = qScopeGuard([&jobFd] {
            if (jobFd >= 0)
                ::close(jobFd);
        });
        if (holder == QLatin1String("window")) {
            window.start(QStringLiteral(VFU_WINDOW_PATH), {}, environment());
            QVERIFY2(waitForListening(), qPrintable(window.output()));
        } else {
            // As SvActiveJob::begin() in another process takes it.
            jobFd = ::open(QFile::encodeName(SvActiveJob::lockFilePath()).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(jobFd >= 0);
            QCOMPARE(::flock(jobFd, LOCK_EX | LOCK_NB), 0);
        }
        const Result busy = run({QStringLiteral("update"), QStringLiteral("--json")});
        QVERIFY2(busy.code == 12, qPrintable(busy.out + busy.err));
        QCOMPARE(QJsonDocument::fromJson(busy.out.toUtf8()).object().value(QStringLiteral("result")).toString(),
                 QStringLiteral("busy"));
        QCOMPARE(SimCamera::state(0).version, 8231);
        QCOMPARE(SimCamera::state(0).flashCount, flashesBefore);

        // Listing is no flash: it works beside the window.
        QCOMPARE(run({QStringLiteral("list")}).code, 0);
    }

    // Results in the stored language, through the same catalogs as the
    // window; the command line's own words stay English.
    void storedLanguage()
    {
        QSettings().setValue(QStringLiteral("language"), QStringLiteral("de"));
        QSettings().sync();
        QVERIFY(HPlatform::installTranslation(QStringLiteral("de")));
        const QString notFound = QCoreApplication::translate(
            "DeviceDetectedPage", "Unable to find the device. Please unplug and replug your camera and try again.");
        const QString several = QCoreApplication::translate(
            "DeviceDetectedPage", "More than one device detected. Please make sure only one device is plugged in.");
        QVERIFY(!notFound.startsWith(QLatin1String("Unable")));

        QVERIFY(run({QStringLiteral("list")}).err.contains(notFound));
        arrange(QStringLiteral("normal:8231 normal:8231"), 0, {}, {});
        const Result result = run({QStringLiteral("update")});
        QCOMPARE(result.code, 5);
        QVERIFY2(result.err.contains(several + QStringLiteral(" (A flash needs exactly one camera of the product attached: ")),
                 qPrintable(result.err));
        const Result checked = run({QStringLiteral("check")});
        QCOMPARE(checked.code, 5);
        QVERIFY2(checked.err.contains(several + QStringLiteral(" (Or pick one with --device: ")), qPrintable(checked.err));
    }

    // --help lists every command and every exit code, and the README's
    // table says the same.
    void help()
    {
        const Result result = run({QStringLiteral("--help")});
        QCOMPARE(result.code, 0);
        for (const char *command : {"list", "check", "download", "update [--file PATH]", "factory-reset --yes"})
            QVERIFY2(result.out.contains(QLatin1String(command)), command);
        QFile readme(UpdateServiceProcess::sourceDir() + QStringLiteral("/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString documented = QString::fromUtf8(readme.readAll());
        QList<int> listed;
        const QRegularExpression line(QStringLiteral("\\n +(\\d+)  ([^\\n]+)"));
        for (auto it = line.globalMatch(result.out.section(QStringLiteral("Exit codes:"), 1)); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            listed << match.captured(1).toInt();
            const QString row = QStringLiteral("| %1 | %2 |").arg(match.captured(1), match.captured(2));
            QVERIFY2(documented.contains(row), qPrintable(row));
        }
        QCOMPARE(listed, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 130}));
        const Result version = run({QStringLiteral("--version")});
        QCOMPARE(version.out.trimmed(), QStringLiteral("vistrel-fwupdate 1.0.0.9"));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
