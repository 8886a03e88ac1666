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
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The update-channel token of the embedded environment file.
QString token()
{
    // The tests plant this text in the service's replies and then search the program's output and
    // log for it. It has to equal the token the program masks: with another value the planted text
    // would come through unmasked and the checks for "***" would fail.
    return QStringLiteral("zolvant_brekisto_quam_tovelp.nargish");
}

// The tables' expected texts fit one scale: V1.0 is 8227 and each further V1.x adds 2. So 8241 is
// (8241 - 8227) / 2 = 7, V1.7, and 8231 is V1.2. An odd distance is a half step, as 8228 for
// V1.0.5.
constexpr int offeredCode = 8241; // the service's file: V1.7
// This is the name the service gives its file and so part of the stored file's name. It is
// independent of the version code inside: rows store an image with code 8239 under this same name.
const QString offeredVersion = QStringLiteral("1.0.0.7");

// One finished run of a program, with the two output streams kept apart. A code of -1 means that
// there was no exit code to read, because the program did not start, crashed or ran out of time.
// No row expects -1, so such a run fails the comparison of exit codes.
struct Result
{
    int code = -1;
    QString out;
    QString err;
};

// The location follows from the organization and application names, so it is the program's own
// folder only after initTestCase() has set them. init() deletes this folder before every row, so
// nothing may call it under other names.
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
    // Only the two bytes of the version code are changed, so every image made here has the same
    // length and otherwise the same content. Two images of different codes therefore differ in
    // nothing but what the program reads as the version.
    QFile file(UpdateServiceProcess::sourceDir() + QStringLiteral("/file/Vistrel_upgrade_firmware.bin"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    // The code is stored low byte first. For 8241, which is 0x2031, offset 22578 gets 0x31 and
    // offset 22579 gets 0x20. The "short" case of updateFile() relies on these offsets, as it cuts
    // the image between the two bytes.
    bytes[22578] = char(code & 0xff);
    bytes[22579] = char((code >> 8) & 0xff);
    return bytes;
}

// Creates the parent folders, replaces an existing file and reports success only when every byte
// was taken. The file is closed, and so flushed, on return; a program started afterwards sees the
// whole content. An empty array is a valid input and leaves an empty file.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing or unreadable file gives the same empty array as an empty one, so callers compare with
// content that is not empty or search the text for something that has to be there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The record the store keeps beside a stored file, as an adoption writes
// it: the content's BLAKE2b-256 and size.
bool writeRecord(const QString &path, const QByteArray &bytes)
{
    // The record's name is the file's name with a leading dot and ".blake2b" added:
    // vistrel_1.0.0.7.bin gets .vistrel_1.0.0.7.bin.blake2b in the same folder. The leading dot
    // makes it a hidden file, so a folder listing shows it only with QDir::Hidden.
    const QFileInfo info(path);
    return writeFile(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".blake2b"),
                     "blake2b-256 " + QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256).toHex() + "\nsize "
                         + QByteArray::number(bytes.size()) + '\n');
}

// A stored file as a download leaves it: the file and its record.
bool storeFile(const QString &path, const QByteArray &bytes)
{
    // Both parts are made from the same bytes, so the record always matches. Tests that need a
    // file the store does not accept call writeFile() alone, or overwrite the file afterwards and
    // leave the old record in place.
    return writeFile(path, bytes) && writeRecord(path, bytes);
}

// Camera `index` plugged in with a short flash.
bool plug(int index, int version, bool downloadMode = false)
{
    // The camera is unplugged first, then its settings are reset, then it is plugged in again. An
    // earlier row may have left a fault or a long flash behind, and the reset has to be in place
    // before the camera appears. A fault for the current row must therefore be set after this
    // call, as arrange() does.
    return SimCamera::unplug(index) && SimCamera::change(index, [](camsim::Camera &c, std::string &) {
               c.failOpen = false;
               // Here and in the next field -1 stands for no fault. A row that wants one sets a
               // position of 0 or more.
               c.failWriteAt = -1;
               c.unplugAt = -1;
               // A flash of 400 ms keeps the many rows quick. Tests that have to act while a flash
               // is running raise it to 4000 ms with the fault "flash 4000". The 20 progress steps
               // are finer than the 10 % lines that progressLines() counts.
               c.flashMs = 400;
               c.progressSteps = 20;
               c.reenumerateMs = 50;
               c.callbackThread = "caller";
               return true;
           }) && SimCamera::plug(index, version, downloadMode);
}

} // namespace

// The tests share one service, two camera places, the data folder and the stored settings, and the
// programs they start use the same ones. Isolation comes from init(), which clears all of these
// before each row. A test then calls arrange() for its fixture, starts the program, and compares
// the exit code, the words, and the cameras' state afterwards.
class TestCli : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase() and kept for the whole run. What it answers is set per row
    // through its scenario, so a row never has to restart it.
    UpdateServiceProcess m_service;
    // Environment files that tell the program where the service is. The first names the running
    // service, the second a local port on which nothing listens. environment() picks one of them
    // per run, which is how a row simulates a lost network.
    QString m_envFile;
    QString m_unreachableEnvFile;
    // This folder lives as long as the test object, so files made in it are still there in later
    // rows. Code that uses it has to expect its own leftovers or remove them.
    QTemporaryDir m_work;

    QProcessEnvironment environment(bool reachable = true) const
    {
        // Starting from the test's own environment hands on what the sandbox has set up, which the
        // child needs to see the simulated cameras. Only the variable that points at the
        // environment file is added.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VISTRELFWUPDATE_ENV"), reachable ? m_envFile : m_unreachableEnvFile);
        return env;
    }

    // Runs the program to its end and collects both streams. It blocks for up to 60 seconds, so it
    // suits only runs that end by themselves; tests that act on a running program use ToolProcess
    // or a QProcess of their own. A program that cannot be started also makes the wait fail and
    // gives code -1.
    Result run(const QStringList &args, bool reachable = true, const QString &program = QStringLiteral(VFU_CLI_PATH))
    {
        QProcess process;
        process.setProcessEnvironment(environment(reachable));
        process.start(program, args);
        Result result;
        if (!process.waitForFinished(60000)) {
            // The killed program is waited for, so that it no longer holds a camera or a lock when
            // the next row begins. The result keeps its code of -1 and empty texts.
            process.kill();
            process.waitForFinished(5000);
            return result;
        }
        // After a crash exitCode() has no meaning, so the exit status is asked first. Without this
        // a crashed program could look like one that returned a code from the table.
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    static bool writeEnvironment(const QString &path, const QString &endpoint)
    {
        // The address goes into the XML as it is, without escaping, so it must not contain
        // characters such as & or <. The addresses of the local service and of the closed port
        // have none.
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
        // An empty text gives no parts and so no camera. "normal:8231 download:8233" plugs a
        // normal camera with 8231 at index 0, which the tests know as /dev/video0, and one in
        // download mode with 8233 at index 1, /dev/video1. A failed QVERIFY in this helper leaves
        // only the helper: the failure is recorded and the calling test goes on.
        const QStringList specs = cameras.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int i = 0; i < specs.size(); ++i) {
            const QStringList parts = specs.at(i).split(QLatin1Char(':'));
            QVERIFY(plug(i, parts.value(1).toInt(), parts.value(0) == QLatin1String("download")));
        }
        if (storedCode > 0) {
            QVERIFY(storeFile(storedPath(), image(storedCode)));
        } else if (storedCode < 0) { // a FIFO under the stored name: opening it would block
            // init() has removed the data folder, and mkfifo() does not create parent folders.
            QVERIFY(QDir().mkpath(dataDir()));
            QCOMPARE(::mkfifo(QFile::encodeName(storedPath()).constData(), 0600), 0);
        }
        // An empty scenario becomes an empty object, the same that init() sets. Text that is not
        // valid JSON also ends up as an empty object, so a typing error in a row runs as the
        // service's plain behaviour.
        m_service.setScenario(QJsonDocument::fromJson(scenario.isEmpty() ? QByteArray("{}") : scenario).object());
        // Faults come last because plug() resets them. They act on camera 0 only, and a text that
        // matches none of the cases sets nothing.
        if (fault == QLatin1String("open")) {
            QVERIFY(SimCamera::failOpen());
        } else if (fault.startsWith(QLatin1String("write "))) {
            // The number follows the word and its space: "write 40" is cut at position 6 and gives
            // 40, "unplug 30" is cut at position 7 and gives 30.
            QVERIFY(SimCamera::failWriteAt(fault.mid(6).toInt()));
        } else if (fault.startsWith(QLatin1String("unplug "))) {
            const int at = fault.mid(7).toInt();
            // The lambda answers false for a negative position, since -1 would mean that no
            // unplugging happens and the row would test nothing.
            QVERIFY(SimCamera::change(0, [at](camsim::Camera &c, std::string &) { return (c.unplugAt = at) >= 0; }));
        } else if (fault == QLatin1String("flash 4000")) {
            // Four seconds leave room to see the first progress line and still send a signal, or
            // plug in a second camera, before the flash ends.
            QVERIFY(SimCamera::setFlashMs(4000));
        }
    }

    QString cliPath() const { return QStringLiteral(VFU_CLI_PATH); }

private Q_SLOTS:
    // Runs once before all tests. The order counts: the names have to be set before anything asks
    // for the data folder, and the service has to run before its address can be written into the
    // environment file.
    void initTestCase()
    {
        // This comes first because a skip here skips every test function. Outside the sandbox no
        // camera is touched and init() does not get to delete the data folder.
        if (!SimCamera::inSandbox())
            QSKIP("needs the camera sandbox (vfu-sim-run)");
        // The program's names: the same settings and data folder.
        HEnvironment::initialize(QStringLiteral("VistrelFWUpdate"), QStringLiteral("VistrelFWUpdate"),
                                 QStringLiteral("1.0.0.9"));
        QString error;
        // The service is given the same code and version name that the tables expect, so the two
        // constants at the top are the single place to change them.
        QVERIFY2(m_service.start(&error, {QStringLiteral("--factory-version"), QString::number(offeredCode),
                                          QStringLiteral("--version-name"), offeredVersion}, 600),
                 qPrintable(error));
        m_envFile = m_work.filePath(QStringLiteral("service.env"));
        QVERIFY(writeEnvironment(m_envFile, m_service.endpoint()));
        // A port that nobody listens on: the service is not reachable.
        QTcpServer closed;
        // With no port given, the system picks a free one. Closing the listener again leaves a
        // port that was just free, so a connection to it is refused at once and the "network
        // error" rows do not have to wait for a time limit.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // The number has to be read before close(): a server that is not listening reports port 0.
        const quint16 port = closed.serverPort();
        closed.close();
        m_unreachableEnvFile = m_work.filePath(QStringLiteral("unreachable.env"));
        QVERIFY(writeEnvironment(m_unreachableEnvFile,
                                 QStringLiteral("http://127.0.0.1:%1/tvservice_api/api/response.php").arg(port)));
    }

    void init()
    {
        // Runs before every row. The indexes 0 and 1 cover every camera the tests plug in, so each
        // row starts with none attached.
        for (int i = 0; i < 2; ++i)
            QVERIFY(SimCamera::unplug(i));
        if (QFileInfo(dataDir()).isSymLink()) // left by a failed row: the link, not what it points at
            QVERIFY(QFile::remove(dataDir()));
        // A folder that does not exist counts as removed, so the first row passes here too. The
        // folder stays absent: code that puts a link or a FIFO into it has to create it first.
        QVERIFY(QDir(dataDir()).removeRecursively());
        // storedLanguage() stores German, and without this the English words in the other tests
        // would no longer match. The settings are written out by sync(), because the program under
        // test reads them in another process.
        QSettings().clear();
        QSettings().sync();
        m_service.setScenario({});
    }

    // Every command with the outcomes a user meets: exit code, the words on
    // standard output or error, and the camera's firmware afterwards.
    void outcomes_data()
    {
        // Each row has to give its values in this order and with exactly these types, because the
        // test data checks the type of every value. A plain literal counts as QString, which is
        // why an empty scenario is written as QByteArray() and not as "".
        QTest::addColumn<QString>("cameras");
        QTest::addColumn<int>("storedCode");
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QStringList>("args");
        // The codes the rows agree on are 0 for done or nothing to do, 2 usage, 3 update
        // available, 4 no camera, 5 several cameras, 6 service not reachable, 7 service refused, 8
        // no usable file, 9 update failed, 10 camera gone and 11 download mode. Other tests add 1
        // for a result that could not be written, 12 busy, 13 not proven and 14 for the absent
        // library.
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
        // 8226 lies one below V1.0, so there is no V1.x text for it and the raw code is printed
        // instead.
        QTest::newRow("list: below V1.0") << "normal:8226" << 0 << QByteArray() << "" << true << list << 0
                                          << "normal  version code 8226  Vistrel" << 8226 << false;
        // A normal camera and one in download mode have different USB ids, so both versions can be
        // read. The part [^\n]*\n keeps V1.2 on the first camera's line, as a plain .* would also
        // run across lines here.
        QTest::newRow("list: two cameras") << "normal:8231 download:8233" << 0 << QByteArray() << "" << true << list
                                           << 0 << "video0 .*V1\\.2[^\\n]*\\n/dev/video1 .*V1\\.3" << 8231 << false;
        // The vendor library opens a camera by its ids: it cannot read twins apart.
        QTest::newRow("list: twins") << "normal:8231 normal:8233" << 0 << QByteArray() << "" << true << list << 0
                                     << "video0 .*version unknown.*\\n/dev/video1 .*version unknown" << 8231
                                     << false;
        // A camera is attached, but not at the node asked for. That counts as no camera, exit 4,
        // and the program does not fall back to the one that is there.
        QTest::newRow("list: --device not there")
            << "normal:8231" << 0 << QByteArray() << "" << true << QStringList{"list", "--device", "/dev/video7"}
            << 4 << "/dev/video7 is not a camera" << 8231 << false;

        // With nothing stored there is no image whose code could be compared, so the service's
        // offer alone leads to exit 3.
        QTest::newRow("check: update available") << "normal:8231" << 0 << QByteArray() << "" << true << check << 3
                                                 << "Offered firmware: 1\\.0\\.0\\.7.*Updates are available\\."
                                                 << 8231 << false;
        // Once the offered file is stored its code can be read and compared with the camera's:
        // 8241 is above 8231, so exit 3. In the next row the camera has 8241 as well, equal is not
        // newer, and the result is exit 0.
        QTest::newRow("check: offer stored, newer than the camera")
            << "normal:8231" << offeredCode << QByteArray() << "" << true << check << 3
            << "It is newer than the camera's firmware\\." << 8231 << true;
        QTest::newRow("check: offer stored, camera already has it")
            << "normal:8241" << offeredCode << QByteArray() << "" << true << check << 0
            << "It is not newer.*This version is up to date\\." << 8241 << true;
        QTest::newRow("check: up to date") << "normal:8231" << 0 << QByteArray(R"({"result_code": 1})") << ""
                                           << true << check << 0 << "This version is up to date\\." << 8231 << false;
        // The service has nothing new, but the file in the store is newer than the camera. The
        // store still counts, so the result is exit 3 and not 0.
        QTest::newRow("check: up to date, stored file newer than the camera")
            << "normal:8231" << offeredCode << QByteArray(R"({"result_code": 1})") << "" << true << check << 3
            << "Stored firmware: vistrel_1\\.0\\.0\\.7\\.bin.*Updates are available" << 8231 << true;
        QTest::newRow("check: no camera still asks") << "" << 0 << QByteArray() << "" << true << check << 3
                                                     << "Offered firmware: 1\\.0\\.0\\.7" << -1 << false;
        QTest::newRow("check: network error") << "normal:8231" << 0 << QByteArray() << "" << false << check << 6
                                              << "due to network issues" << 8231 << false;
        // The stored file is newer than the camera here too, yet the failed query decides: exit 6,
        // not 3. A script can so tell a check that did not take place from one that found an
        // update.
        QTest::newRow("check: network error, stored file")
            << "normal:8231" << offeredCode << QByteArray() << "" << false << check << 6 << "due to network issues"
            << 8231 << true;
        QTest::newRow("check: service error") << "normal:8231" << 0 << QByteArray(R"({"result_code": 9901})") << ""
                                              << true << check << 7 << "refused the query" << 8231 << false;
        QTest::newRow("check: garbage reply") << "normal:8231" << 0 << QByteArray(R"({"query": {"mode": "html"}})")
                                              << "" << true << check << 7 << "refused the query" << 8231 << false;
        // Neither camera is preferred. The message has to name both nodes, so that the user can
        // choose one with --device.
        QTest::newRow("check: two cameras") << "normal:8231 normal:8231" << 0 << QByteArray() << "" << true << check
                                            << 5 << "More than one device.*--device: /dev/video0, /dev/video1"
                                            << 8231 << false;
        // Choosing works here because the two cameras have different USB ids. The chosen one has
        // 8241, the same as the stored file, so it is up to date although the other one has 8231.
        QTest::newRow("check: two cameras, --device")
            << "normal:8241 download:8231" << offeredCode << QByteArray() << "" << true
            << QStringList{"check", "--device", "/dev/video0"} << 0 << "Camera /dev/video0: V1\\.7.*up to date"
            << 8241 << true;
        // A camera in download mode answers as the window does, whatever the service offers.
        QTest::newRow("check: download mode") << "download:8231" << 0 << QByteArray() << "" << true << check << 11
                                              << "Device anomaly detected" << 8231 << false;
        // The mode of the chosen camera decides. Its code 8241 equals the stored one and would
        // otherwise give exit 0, but download mode is reported first with 11.
        QTest::newRow("check: two cameras, --device in download mode")
            << "normal:8231 download:8241" << offeredCode << QByteArray() << "" << true
            << QStringList{"check", "--device", "/dev/video1"} << 11 << "Device anomaly detected" << 8231 << true;
        // Naming a node does not help between cameras with the same ids, so even a check that only
        // reads is refused with 5.
        QTest::newRow("check: twins, --device") << "normal:8231 normal:8231" << 0 << QByteArray() << "" << true
                                                << QStringList{"check", "--device", "/dev/video1"} << 5
                                                << "same USB ids" << 8231 << false;

        QTest::newRow("download: stored") << "" << 0 << QByteArray() << "" << true << download << 0
                                          << "Stored firmware 1\\.0\\.0\\.7: .*vistrel_1\\.0\\.0\\.7\\.bin" << -1
                                          << true;
        // The transfer itself succeeds, and the last column shows that the refused file does not
        // stay in the store.
        QTest::newRow("download: wrong MD5") << "" << 0 << QByteArray(R"({"md5": "wrong"})") << "" << true
                                             << download << 8 << "refused: MD5 mismatch" << -1 << false;
        QTest::newRow("download: dropped") << "" << 0 << QByteArray(R"({"download": {"mode": "drop", "at": 0.5}})")
                                           << "" << true << download << 6 << "network issues" << -1 << false;
        QTest::newRow("download: network error") << "" << 0 << QByteArray() << "" << false << download << 6
                                                 << "network issues" << -1 << false;
        // A camera in download mode stops the command before the download, so nothing is stored
        // although the service offers a file. The first download row shows that no camera at all
        // is fine.
        QTest::newRow("download: download mode") << "download:8231" << 0 << QByteArray() << "" << true << download
                                                 << 11 << "Device anomaly detected" << 8231 << false;
        QTest::newRow("download: up to date") << "" << 0 << QByteArray(R"({"result_code": 1})") << "" << true
                                              << download << 0 << "This version is up to date" << -1 << false;

        // The file comes from the store and stays there after the flash, so the same image can be
        // used again.
        QTest::newRow("update: flashed") << "normal:8231" << offeredCode << QByteArray() << "" << true << update
                                         << 0 << "update completed.*lastest version" << offeredCode << true;
        // The camera has 8241 and the stored image 8239, so there is nothing to gain and nothing
        // is written. That is no error, hence exit 0, and the message gives the reason.
        QTest::newRow("update: stored file older, nothing flashed")
            << "normal:8241" << 8239 << QByteArray() << "" << true << update << 0
            << "Not flashed: the camera already has V1\\.7 \\(8241\\)" << offeredCode << true;
        // The service would offer a file, but update takes only what is already stored and does
        // not download by itself.
        QTest::newRow("update: nothing stored") << "normal:8231" << 0 << QByteArray() << "" << true << update << 8
                                                << "No firmware is stored" << 8231 << false;
        // Opening a FIFO without a writer blocks, so the program has to look at the file type
        // first. The last column is true because the FIFO itself still exists under the stored
        // name.
        QTest::newRow("update: stored name is a FIFO") << "normal:8231" << -1 << QByteArray() << "" << true
                                                       << update << 8 << "No firmware is stored|not a regular file"
                                                       << 8231 << true;
        // For a check the FIFO counts as nothing stored, so the service's offer decides, as in the
        // first check row.
        QTest::newRow("check: stored name is a FIFO") << "normal:8231" << -1 << QByteArray() << "" << true << check
                                                      << 3 << "Updates are available" << 8231 << true;
        QTest::newRow("update: no camera") << "" << offeredCode << QByteArray() << "" << true << update << 4
                                           << "Unable to find the device" << -1 << true;
        QTest::newRow("update: two cameras") << "normal:8231 normal:8231" << offeredCode << QByteArray() << ""
                                             << true << update << 5 << "More than one device" << 8231 << true;
        QTest::newRow("update: download mode") << "download:8231" << offeredCode << QByteArray() << "" << true
                                               << update << 11 << "Device anomaly detected" << 8231 << true;
        // The library cannot open the camera, so nothing was written and the camera keeps 8231.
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
        // A camera that disappears during the flash has its own code, 10, apart from the 9 of a
        // camera that is still there. The -1 stands for a camera that is no longer attached.
        QTest::newRow("update: camera unplugged mid-flash")
            << "normal:8231" << offeredCode << QByteArray() << "unplug 30" << true << update << 10
            << "device missing: Unable to update" << -1 << true;

        // A reset without --yes is treated as wrong usage and changes nothing.
        QTest::newRow("factory-reset: without --yes") << "download:8231" << 0 << QByteArray() << "" << true
                                                      << QStringList{"factory-reset"} << 2
                                                      << "Are you sure you want to reset\\? Run again with --yes"
                                                      << 8231 << false;
        // The camera ends at 8233 although nothing is stored and the service offers 8241, so the
        // image for a reset comes from neither of them.
        QTest::newRow("factory-reset: download mode") << "download:8231" << 0 << QByteArray() << "" << true
                                                      << QStringList{"factory-reset", "--yes"} << 0
                                                      << "update completed.*successfully reset" << 8233 << false;

        // Usage errors are found before cameras or the service play a part, so most of these rows
        // need no camera.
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
        // An unset variable in a script must not mean "the only camera".
        QTest::newRow("usage: empty --device") << "normal:8231" << offeredCode << QByteArray() << "" << true
                                               << QStringList{"update", "--device", ""} << 2
                                               << "--device needs a camera node" << 8231 << true;
        QTest::newRow("usage: empty --device=") << "normal:8231" << 0 << QByteArray() << "" << true
                                                << QStringList{"list", "--device="} << 2
                                                << "--device needs a camera node" << 8231 << false;
        QTest::newRow("usage: unknown option") << "" << 0 << QByteArray() << "" << true
                                               << QStringList{"list", "--bogus"} << 2 << "Unknown option 'bogus'"
                                               << -1 << false;
    }

    // The shared body for the whole table. The exit code is compared first, with the complete
    // output in the failure text, because a wrong code usually explains why the words or the
    // camera's state differ too.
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
        // Standard output comes first and standard error after it, whatever the order in which
        // they were printed. A pattern that joins words from both streams has to follow this
        // order.
        const QString text = result.out + result.err;
        QVERIFY2(result.code == exitCode, qPrintable(QStringLiteral("exit %1, output:\n%2").arg(result.code).arg(text)));
        // With this option .* also runs across line ends, so a pattern can ask for one phrase on
        // an early line and another on a later one.
        const QRegularExpression pattern(words, QRegularExpression::DotMatchesEverythingOption);
        QVERIFY2(pattern.match(text).hasMatch(), qPrintable(text));

        const camsim::Camera camera = SimCamera::state(0);
        // The version is compared only for a camera that is attached. For an unplugged one the row
        // just requires that it is gone.
        if (cameraCodeAfter < 0) {
            QVERIFY(!camera.attached);
        } else {
            QVERIFY(camera.attached);
            QCOMPARE(camera.version, cameraCodeAfter);
        }
        QCOMPARE(QFileInfo::exists(storedPath()), storedAfter);
    }

    // A failed download exits like a failed query (6: not reachable, 7: the
    // service's answer), prints no progress over an error page, and leaves
    // the stored file as it was.
    void downloadFailures_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("progress"); // the body was the file's, so progress may show

        // An error status from the server is an answer, so it gives 7 and not the 6 of a lost
        // connection. The status is named in the message.
        QTest::newRow("HTTP 404") << QByteArray(R"({"download": {"mode": "http_error", "status": 404}})") << 7
                                  << "refused the download: HTTP 404" << false;
        QTest::newRow("HTTP 500") << QByteArray(R"({"download": {"mode": "http_error", "status": 500}})") << 7
                                  << "refused the download: HTTP 500" << false;
        QTest::newRow("redirect loop") << QByteArray(R"({"download": {"mode": "redirect_loop"}})") << 7
                                       << "refused the download: too many redirects" << false;
        // The MD5 matches the bytes that were sent, so a check of the sum alone would accept them.
        // The body is compressed, however, and the program has to refuse it for its encoding.
        QTest::newRow("gzip body with the MD5 of the wire bytes")
            << QByteArray(R"({"md5": "wire", "download": {"encoding": "gzip"}})") << 7 << "Content-Encoding gzip" << false;
        // One of the two lengths is the real size and the other is 30000. The program must not
        // pick one of them, as it could no longer tell whether the file is complete.
        QTest::newRow("two different lengths") << QByteArray(R"({"download": {"lengths": [30000, "size"]}})") << 7
                                               << "conflicting Content-Length" << false;
        // The connection closes at half of the file. Part of it did arrive, and the message has to
        // give both the received and the expected number of bytes.
        QTest::newRow("connection dropped") << QByteArray(R"({"download": {"mode": "drop", "at": 0.5}})") << 6
                                            << "network issues\\. \\(the connection closed after \\d+ of \\d+ bytes\\)" << true;
        QTest::newRow("wrong MD5") << QByteArray(R"({"md5": "wrong"})") << 8 << "refused: MD5 mismatch" << true;
        // An offer that cannot be fetched safely is the service's answer, not a file.
        QTest::newRow("plain http offer without MD5") << QByteArray(R"({"md5": "empty"})") << 7
                                                      << "refused the download: plain http download without MD5" << false;
    }

    void downloadFailures()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(int, exitCode);
        QFETCH(QString, words);
        QFETCH(bool, progress);
        // An older file from an earlier version, written without a record. A failed download must
        // neither remove nor replace it, as the new file is not there to take its place.
        const QString old = storedPath(QStringLiteral("1.0.0.5"));
        QVERIFY(writeFile(old, image(8235)));
        arrange(QString(), 0, scenario, QString());
        const Result result = run({QStringLiteral("download")});
        const QString text = result.out + result.err;
        QVERIFY2(result.code == exitCode, qPrintable(QStringLiteral("exit %1, output:\n%2").arg(result.code).arg(text)));
        QVERIFY2(QRegularExpression(words).match(text).hasMatch(), qPrintable(text));
        // The column only forbids progress where the body is an error page. Where it is true,
        // progress may appear but is not required, since a short transfer can end before any is
        // shown.
        if (!progress)
            QVERIFY2(!text.contains(QLatin1String("Downloading")), qPrintable(text));
        QCOMPARE(QFile(old).size(), image(8235).size());
        QFile file(old);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image(8235));
        QVERIFY(!QFileInfo::exists(storedPath()));
        // Hidden and System bring up names with a leading dot and special files, so a partial
        // download or a record left behind would be noticed. The log is taken out of the list
        // because every run may write it.
        QStringList left = QDir(dataDir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        left.removeIf([](const QString &name) { return name.startsWith(QLatin1String("VistrelFWUpdate.log")); });
        // The comparison is exact: the old file is there and nothing else is.
        QCOMPARE(left, QStringList{QStringLiteral("vistrel_1.0.0.5.bin")});
    }

    // The update-channel token is never printed, in any letter case: not in
    // the words, not in --json's "message" or "reason".
    void tokenNeverPrinted_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("exitCode");
        // The same token in capitals, because a server or a proxy may change the case of what it
        // echoes and a comparison that minds the case would miss it.
        const QString upper = token().toUpper();
        // Builds a scenario for one part of the service. Called with "query" and a description it
        // gives {"query": {...}}; the other part keeps its normal behaviour.
        const auto scenario = [](const char *part, const QJsonObject &how) {
            return QJsonDocument(QJsonObject{{QLatin1String(part), how}}).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("query: reason phrase")
            << scenario("query", {{"mode", "http_error"}, {"status", 503}, {"reason", "bad " + upper}}) << "check" << 7;
        QTest::newRow("download: reason phrase")
            << scenario("download", {{"mode", "http_error"}, {"status", 404}, {"reason", "no " + token()}}) << "download" << 7;
        QTest::newRow("download: reason phrase in capitals")
            << scenario("download", {{"mode", "http_error"}, {"status", 404}, {"reason", "no " + upper}}) << "download" << 7;
        // Here the token is part of the link the server redirects to. A message that names the
        // refused link has to mask it there too.
        QTest::newRow("download: refused redirect to a link with the token")
            << scenario("download", {{"mode", "redirect"},
                                     {"location", QStringLiteral("http://localhost:%1/%2/fw.bin").arg(m_service.port()).arg(token())}})
            << "download" << 7;
    }

    void tokenNeverPrinted()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(QString, command);
        QFETCH(int, exitCode);
        // Words and JSON are produced in different ways, so both are run for each row. The fixture
        // is set again for each run, so that both meet the same reply.
        for (const bool json : {false, true}) {
            arrange(QString(), 0, scenario, QString());
            QStringList args{command};
            if (json)
                args << QStringLiteral("--json");
            const Result result = run(args);
            const QString text = result.out + result.err;
            QVERIFY2(!text.contains(token(), Qt::CaseInsensitive), qPrintable(text));
            QVERIFY2(result.code == exitCode, qPrintable(QStringLiteral("exit %1, output:\n%2").arg(result.code).arg(text)));
            // For a download the server's reason has to appear with "***" in the token's place, so
            // a program that just drops the reason would fail. For a check only the absence of the
            // token is required.
            if (command == QLatin1String("download"))
                QVERIFY2(text.contains(QLatin1String("***")), qPrintable(text));
            if (json) {
                const QJsonObject object = QJsonDocument::fromJson(result.out.toUtf8()).object();
                QVERIFY2(!object.value(QStringLiteral("message")).toString().isEmpty(), qPrintable(result.out));
                if (command == QLatin1String("download"))
                    QVERIFY2(object.value(QStringLiteral("reason")).toString().contains(QLatin1String("***")), qPrintable(result.out));
            }
        }
    }

    // The command line keeps the window's log in the data folder with its
    // own handler: this run's lines go there, with the token masked, and
    // stay off standard error unless --verbose asks for them; a link at the
    // log's place is not followed.
    void logFile_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("linked");
        QTest::newRow("quiet") << false << false;
        QTest::newRow("verbose") << true << false;
        QTest::newRow("a link at the log's place") << false << true;
    }

    void logFile()
    {
        QFETCH(bool, verbose);
        QFETCH(bool, linked);
        const QString logPath = dataDir() + QStringLiteral("/VistrelFWUpdate.log");
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString target = elsewhere.filePath(QStringLiteral("target"));
        // The log's path becomes a link to a file in another folder. Its known content shows at
        // the end whether the program wrote through the link.
        if (linked) {
            // Creating a link does not create its folder, and init() has removed the data folder.
            QVERIFY(QDir().mkpath(dataDir()));
            QVERIFY(writeFile(target, "untouched\n"));
            QVERIFY(QFile::link(target, logPath));
        }
        // A download the service refuses with the token in its reason phrase.
        arrange(QString(), 0,
                QJsonDocument(QJsonObject{{QStringLiteral("download"),
                                           QJsonObject{{QStringLiteral("mode"), QStringLiteral("http_error")},
                                                       {QStringLiteral("status"), 404},
                                                       {QStringLiteral("reason"), QStringLiteral("no ") + token()}}}})
                    .toJson(QJsonDocument::Compact),
                QString());
        QStringList args{QStringLiteral("download")};
        if (verbose)
            args << QStringLiteral("--verbose");
        const Result result = run(args);
        // The exit code is 7 in all three rows. A log that cannot be written does not change the
        // command's result.
        QVERIFY2(result.code == 7, qPrintable(result.err));
        // A log line reads "<level>: <file>:<line> <function>: <message>"
        // (in the file after a time stamp).
        const QRegularExpression logLine(QStringLiteral("(^|\\s)(debug|info|warning|critical): \\S+\\.cpp:\\d+ "));
        // Stricter than the pattern above in two ways: the level has to start a line, and only
        // debug and info count. Warnings may reach standard error in the row with the link without
        // --verbose, and they must not count as verbose output.
        const QRegularExpression infoLine(QStringLiteral("(^|\\n)(debug|info): \\S+\\.cpp:\\d+ "));
        // The comparison works both ways: with --verbose such lines have to be there, without it
        // there must be none.
        QVERIFY2(infoLine.match(result.err).hasMatch() == verbose, qPrintable(result.err));
        QVERIFY2(!result.err.contains(token(), Qt::CaseInsensitive), qPrintable(result.err));
        if (linked) {
            // Without a log the warnings, and why, reach standard error.
            QVERIFY2(result.err.contains(QLatin1String("cannot be written; nothing is logged")), qPrintable(result.err));
            // The reason for the refusal is still reported when there is no log, and the token in
            // it is masked as it would be in the file.
            QVERIFY2(result.err.contains(QLatin1String("HTTP 404 no ***")), qPrintable(result.err));
            // The link is still a link, so it was not replaced by a new log file either.
            QVERIFY(QFileInfo(logPath).isSymLink());
            QCOMPARE(readFile(target), QByteArray("untouched\n"));
            return;
        }
        // The log has to show three things: that lines were written in the log's format, that the
        // masked text is among them, and that the token itself is not.
        const QString log = QString::fromUtf8(readFile(logPath));
        QVERIFY2(logLine.match(log).hasMatch(), qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("***")), qPrintable(log));
        QVERIFY2(!log.contains(token(), Qt::CaseInsensitive), qPrintable(log));
    }

    // --device picks a camera to list or check, but a flash needs exactly
    // one camera of the product attached: the library opens by USB ids and
    // the result after the reset could come from either.
    void deviceDoesNotFlashBesideAnother()
    {
        arrange(QStringLiteral("normal:8231 download:8231"), 0, {}, {});
        // The counts are taken before the run and compared afterwards. plug() does not reset them,
        // so they may include flashes from earlier tests.
        const int flashes0 = SimCamera::state(0).flashCount;
        const int flashes1 = SimCamera::state(1).flashCount;
        const Result result = run({QStringLiteral("factory-reset"), QStringLiteral("--yes"), QStringLiteral("--device"),
                                   QStringLiteral("video0")});
        // The node is valid and names exactly one camera, so the only reason for exit 5 is the
        // second one beside it.
        QVERIFY2(result.code == 5, qPrintable(result.out + result.err));
        QCOMPARE(SimCamera::state(0).flashCount, flashes0);
        QCOMPARE(SimCamera::state(1).flashCount, flashes1);
        // A reset would have taken this camera out of download mode, so the mode shows that it was
        // not touched in place of the other one.
        QVERIFY(SimCamera::state(1).downloadMode);
    }

    // --device names a node however a script spells it: resolved (symlinks,
    // ".", "..", repeated slashes, relative to the working folder) before it
    // is matched; a path that resolves elsewhere is named as given and as
    // resolved.
    void devicePaths_data()
    {
        QTest::addColumn<QString>("workingDir"); // empty: the test's own
        QTest::addColumn<QString>("device");     // "LINK": a symlink to /dev/video1 in a temporary folder
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("words");

        // Two cameras are attached, and the pattern is tied to the start and the end of the
        // output. It so proves that the right camera is listed and also that the other one is not.
        QTest::newRow("node") << "" << "/dev/video1" << 0 << "^/dev/video1  [^\\n]*\\n$";
        QTest::newRow("name under /dev") << "" << "video1" << 0 << "^/dev/video1  [^\\n]*\\n$";
        QTest::newRow("symlink to the node") << "" << "LINK" << 0 << "^/dev/video1  [^\\n]*\\n$";
        // Run from /dev, "./video1" means /dev/video1. The dot-dot row starts in /tmp, where
        // "../dev/./video1" leads to the same node.
        QTest::newRow("relative from /dev") << "/dev" << "./video1" << 0 << "^/dev/video1  [^\\n]*\\n$";
        QTest::newRow("repeated slashes") << "" << "/dev//video1" << 0 << "^/dev/video1  [^\\n]*\\n$";
        QTest::newRow("dot-dot") << "/tmp" << "../dev/./video1" << 0 << "^/dev/video1  [^\\n]*\\n$";
        // The path exists but is no camera. The message gives it as typed, with /dev/null in
        // brackets, since the typed form alone may not show where it leads.
        QTest::newRow("resolves to another node") << "" << "/dev/../dev/null" << 4
                                                  << "/dev/\\.\\./dev/null \\(/dev/null\\) is not a camera";
        // This node does not exist, so it cannot be looked up in the file system. Its spelling is
        // still cleaned up for the message, from /dev//video7 to /dev/video7.
        QTest::newRow("not there") << "" << "/dev//video7" << 4 << "/dev//video7 \\(/dev/video7\\) is not a camera";
    }

    void devicePaths()
    {
        QFETCH(QString, workingDir);
        QFETCH(QString, device);
        QFETCH(int, exitCode);
        QFETCH(QString, words);

        arrange(QStringLiteral("normal:8231 download:8233"), 0, {}, {});
        QTemporaryDir links;
        if (device == QLatin1String("LINK")) {
            // The link lies in a temporary folder that is deleted when the test ends. It is
            // declared before the process, so it outlives the run.
            device = links.filePath(QStringLiteral("usb-Vistrel_Camera-video-index0"));
            QVERIFY(QFile::link(QStringLiteral("/dev/video1"), device));
        }
        QProcess process;
        process.setProcessEnvironment(environment());
        if (!workingDir.isEmpty())
            process.setWorkingDirectory(workingDir);
        process.start(cliPath(), {QStringLiteral("list"), QStringLiteral("--device"), device});
        QVERIFY(process.waitForFinished(60000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitCode() == exitCode, qPrintable(out + err));
        const QRegularExpression pattern(words);
        // A listing is expected on standard output and an error on standard error, and each is
        // searched alone. Words on the wrong stream fail, unlike in outcomes(), which joins the
        // two.
        QVERIFY2(pattern.match(exitCode == 0 ? out : err).hasMatch(), qPrintable(out + err));
    }

    // The program alone, as a package without the camera vendor's library
    // installs it: no stand-in in its private folder or beside it. It says
    // so once, reads no version and flashes nothing.
    void vendorLibraryMissing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("cameras");
        QTest::addColumn<int>("code");
        // Listing still succeeds without the library, as the cameras can be found without it and
        // only their versions stay unknown. Commands that would write to a camera give 14.
        QTest::newRow("list") << QStringList{QStringLiteral("list")} << QStringLiteral("normal:8231") << 0;
        QTest::newRow("list, two cameras") << QStringList{QStringLiteral("list")}
                                           << QStringLiteral("normal:8231 download:8231") << 0;
        QTest::newRow("list, no camera") << QStringList{QStringLiteral("list")} << QString() << 4;
        QTest::newRow("update") << QStringList{QStringLiteral("update")} << QStringLiteral("normal:8231") << 14;
        QTest::newRow("update --file") << QStringList{QStringLiteral("update"), QStringLiteral("--file"), QStringLiteral("new.bin")}
                                       << QStringLiteral("normal:8231") << 14;
        QTest::newRow("factory-reset") << QStringList{QStringLiteral("factory-reset"), QStringLiteral("--yes")}
                                       << QStringLiteral("normal:8231") << 14;
        QTest::newRow("factory-reset, download mode")
            << QStringList{QStringLiteral("factory-reset"), QStringLiteral("--yes")} << QStringLiteral("download:8231") << 14;
        // The missing --yes is noticed before the absent library, so this is a usage error with
        // exit 2 and not 14.
        QTest::newRow("factory-reset without --yes")
            << QStringList{QStringLiteral("factory-reset")} << QStringLiteral("normal:8231") << 2;
    }

    void vendorLibraryMissing()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, cameras);
        QFETCH(int, code);
        arrange(cameras, 0, {}, {});
        // A valid image with 8233, newer than the camera's 8231. Nothing but the absent library
        // can so be the reason that it is not flashed.
        QVERIFY(writeFile(m_work.filePath(QStringLiteral("new.bin")), image(8233)));
        const QString alone = m_work.filePath(QStringLiteral("alone/bin/vistrel-fwupdate"));
        // The folder is shared by all rows, and QFile::copy() refuses to overwrite an existing
        // file. The first row makes the copy and the later ones use it again.
        if (!QFileInfo::exists(alone)) {
            QVERIFY(QDir().mkpath(QFileInfo(alone).path()));
            QVERIFY(QFile::copy(cliPath(), alone));
        }
        const QString note = QStringLiteral("The camera vendor's library is not installed: updating and resetting "
                                            "the camera are unavailable.");
        const int cameraCount = int(cameras.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
        QList<int> flashes;
        for (int i = 0; i < cameraCount; ++i)
            flashes << SimCamera::state(i).flashCount;

        // The table is built without knowing the temporary folder, so its short name is replaced
        // by the full path here. The other arguments do not contain "new.bin" and stay as they
        // are.
        args.replaceInStrings(QStringLiteral("new.bin"), m_work.filePath(QStringLiteral("new.bin")));
        const Result result = run(args, true, alone);
        QCOMPARE(result.code, code);
        // A usage error ends the program before the library matters, so the note is not asked for.
        // In all other rows it has to appear exactly once, however many cameras are attached.
        if (code != 2)
            QCOMPARE(result.err.count(note), 1);
        if (args.first() == QLatin1String("list")) {
            // One "version unknown" per camera. The next checks make sure that no version is
            // guessed, neither as V1.x nor as a raw code.
            QCOMPARE(result.out.count(QStringLiteral("version unknown")), cameraCount);
            QVERIFY2(!result.out.contains(QLatin1String("V1.")), qPrintable(result.out));
            QVERIFY2(!result.out.contains(QLatin1String("version code")), qPrintable(result.out));
            // The arguments are copied before --json is added, because the last run of this test
            // needs them unchanged.
            const Result json = run(QStringList(args) << QStringLiteral("--json"), true, alone);
            const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
            QCOMPARE(object.value(QStringLiteral("note")).toString(), note);
            // A key that is absent gives an undefined value, for which isNull() is false. The
            // field therefore has to be present and hold a JSON null.
            for (const QJsonValue camera : object.value(QStringLiteral("cameras")).toArray())
                QVERIFY(camera.toObject().value(QStringLiteral("firmwareVersionCode")).isNull());
        }
        for (int i = 0; i < cameraCount; ++i) {
            QCOMPARE(SimCamera::state(i).flashCount, flashes.at(i));
            // Every camera in this table is plugged in with 8231, so one number serves for all of
            // them.
            QCOMPARE(SimCamera::state(i).version, 8231);
        }
        // The same program beside the stand-in reads the camera.
        if (args.first() == QLatin1String("list") && cameraCount == 1)
            QVERIFY(run(args).out.contains(QLatin1String("V1.2 (8231)")));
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
        // The file ends after 22579 bytes. The low byte of the code at offset 22578 is still
        // inside, the high byte at 22579 is not, so this is the longest file that is still too
        // short.
        QTest::newRow("too short for the version") << "short" << 8 << "holds no version code" << 8231;
        // One byte above the limit the store itself defines. The words name it as 64 MiB, so the
        // text and the constant have to change together.
        QTest::newRow("over the size cap") << "huge" << 8 << "is larger than 64 MiB" << 8231;
        // A name that is not UTF-8 keeps its bytes on the way to the file.
        QTest::newRow("non-UTF-8 name") << "latin1" << 0 << "update completed" << offeredCode;
        QTest::newRow("non-UTF-8 name, missing") << "latin1-missing" << 8 << "is not a regular file" << 8231;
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
        // Both cases use the same file and differ only in how its path is handed over. For
        // "missing" no branch applies, so the path stays free.
        if (kind == QLatin1String("image") || kind == QLatin1String("relative")) {
            QVERIFY(writeFile(path, image(offeredCode)));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("fifo") || kind == QLatin1String("link-fifo")) {
            const QString fifo = dir.filePath(QStringLiteral("fifo"));
            // Nothing ever opens the other end of this FIFO, so a program that opened it for plain
            // reading would hang until the time limit. With "link-fifo" the program has to judge
            // the link's target and not the link.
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
        } else if (kind == QLatin1String("latin1")) {
            // Written by its bytes: no QString can name it.
            const QByteArray name = QFile::encodeName(dir.path()) + "/\xff\xfe.bin";
            const QByteArray bytes = image(offeredCode);
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
            ::close(fd);
        }

        QStringList args{QStringLiteral("update"), QStringLiteral("--file")};
        QProcess process;
        process.setProcessEnvironment(environment());
        // Covers both cases with such a name, the existing file and the missing one, for which
        // nothing was created.
        if (kind.startsWith(QLatin1String("latin1"))) {
            // The shell hands the program the raw bytes \xff\xfe.
            process.setWorkingDirectory(dir.path());
            process.setProgram(QStringLiteral("/bin/sh"));
            // The shell takes the program's path as $0 and lets printf produce the two bytes from
            // octal 377 and 376. With exec the program replaces the shell, so the exit code and
            // the output are its own.
            process.setArguments({QStringLiteral("-c"),
                                  QStringLiteral("exec \"$0\" update --file \"$(printf '\\377\\376.bin')\""),
                                  cliPath()});
            process.start();
            QVERIFY(process.waitForFinished(60000));
            const QString text = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
            QVERIFY2(process.exitCode() == exitCode, qPrintable(text));
            // The words are compared as plain text here and not as a pattern, so a dot or a
            // bracket in the table means itself.
            QVERIFY2(text.contains(words), qPrintable(text));
            QCOMPARE(SimCamera::state(0).version, cameraCodeAfter);
            return;
        }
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

    // The store's rules as a user meets them: what a download leaves behind
    // is what is offered and flashed, and only through its record.
    void storedFileRules_data()
    {
        // The words in this table are patterns, unlike those of updateFile(), and are searched for
        // without the option that lets a dot match line ends.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("words"); // a pattern on the flash's output
        QTest::addColumn<int>("cameraCodeAfter");

        // The data folder links to a folder with an older file, which is
        // not pruned there: the download's own file is offered and flashed.
        QTest::newRow("linked data folder with an older 9.9.9.9") << "linked" << 0 << "update completed" << offeredCode;
        // A file without a record behaves as no file.
        QTest::newRow("stored without a record") << "no-record" << 8 << "No firmware is stored" << 8231;
        // Time stamps prove nothing.
        QTest::newRow("touched after the download") << "touched" << 0 << "update completed" << offeredCode;
        // The record speaks for the store's file only.
        QTest::newRow("same name outside the store") << "elsewhere" << 0 << "update completed" << 8245;
        // Content changed under the record.
        QTest::newRow("changed after the download") << "changed" << 8 << "differs from its record" << 8231;
    }

    void storedFileRules()
    {
        QFETCH(QString, kind);
        QFETCH(int, exitCode);
        QFETCH(QString, words);
        QFETCH(int, cameraCodeAfter);

        arrange(QStringLiteral("normal:8231"), 0, {}, {});
        QTemporaryDir other;
        QStringList args{QStringLiteral("update")};
        if (kind == QLatin1String("linked")) {
            QVERIFY(storeFile(other.filePath(QStringLiteral("vistrel_9.9.9.9.bin")), image(8235)));
            // The link takes the data folder's own place. Its parent has to exist, and the folder
            // itself must not, which init() has seen to.
            QVERIFY(QDir().mkpath(QFileInfo(dataDir()).absolutePath()));
            QVERIFY(QFile::link(other.path(), dataDir()));
            m_service.setScenario(QJsonObject{{"version_name", "10.0.0.0"}});
            const Result download = run({QStringLiteral("download")});
            QVERIFY2(download.code == 0, qPrintable(download.out + download.err));
            // The path is printed through the data folder, as the user knows it, and not through
            // the folder the link leads to.
            QVERIFY2(download.out.contains(QStringLiteral("Stored firmware 10.0.0.0: ") + dataDir()
                                           + QStringLiteral("/vistrel_10.0.0.0.bin")),
                     qPrintable(download.out));
            QVERIFY(QFileInfo::exists(other.filePath(QStringLiteral("vistrel_9.9.9.9.bin"))));
        } else if (kind == QLatin1String("no-record")) {
            QVERIFY(writeFile(storedPath(), image(offeredCode)));
        } else {
            // A real download creates the file together with its record, so the cases below start
            // from what a user would have.
            const Result download = run({QStringLiteral("download")});
            QVERIFY2(download.code == 0, qPrintable(download.out + download.err));
            QVERIFY(QFileInfo::exists(storedPath()));
            if (kind == QLatin1String("touched")) {
                QFile file(storedPath());
                QVERIFY(file.open(QIODevice::ReadWrite));
                // The time is moved two hours ahead, after the record was written. The content is
                // unchanged, so the file is still accepted.
                QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(7200), QFileDevice::FileModificationTime));
            } else if (kind == QLatin1String("elsewhere")) {
                const QString path = other.filePath(QFileInfo(storedPath()).fileName());
                // The file has the stored file's name but another content. It is newer than the
                // camera and is flashed as any given file would be, without being measured against
                // the store's record.
                QVERIFY(writeFile(path, image(8245)));
                args << QStringLiteral("--file") << path;
            } else if (kind == QLatin1String("changed")) {
                // The new content is a complete image with 8243, newer than the camera's 8231.
                // Only the comparison with the record can stop it.
                QVERIFY(writeFile(storedPath(), image(8243)));
            }
        }
        const Result result = run(args);
        const QString text = result.out + result.err;
        QVERIFY2(result.code == exitCode, qPrintable(QStringLiteral("exit %1, output:\n%2").arg(result.code).arg(text)));
        QVERIFY2(QRegularExpression(words).match(text).hasMatch(), qPrintable(text));
        QCOMPARE(SimCamera::state(0).version, cameraCodeAfter);
        // Removes the link and not the folder behind it. When a check above fails this is not
        // reached, and init() removes the link before the next row.
        if (kind == QLatin1String("linked"))
            QVERIFY(QFile::remove(dataDir()));
    }

    // update --file reads the file once: a file swapped after that read is
    // not what gets flashed (a program that reads it again for the flash
    // would flash the other file, unchecked).
    void updateFileSwappedAfterItsRead_data()
    {
        QTest::addColumn<QByteArray>("swapped");
        // 8229 is below the camera's 8231 and would be refused if it were checked. The other
        // content holds no version at all, as 30000 zero bytes give none that a camera could have.
        QTest::newRow("an older image") << image(8229);
        QTest::newRow("30000 bytes without a version") << QByteArray(30000, '\0');
    }

    void updateFileSwappedAfterItsRead()
    {
        QFETCH(QByteArray, swapped);
        arrange(QStringLiteral("normal:8231"), 0, {}, {});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("firmware.bin"));
        const QString other = dir.filePath(QStringLiteral("other.bin"));
        QVERIFY(writeFile(path, image(offeredCode)));
        QVERIFY(writeFile(other, swapped));

        QProcessEnvironment env = environment();
        // The sandbox may already preload a library of its own. It is kept in front, separated by
        // a space, since replacing it could cut the program off from the simulated cameras.
        const QString preload = env.value(QStringLiteral("LD_PRELOAD"));
        env.insert(QStringLiteral("LD_PRELOAD"),
                   (preload.isEmpty() ? QString() : preload + QLatin1Char(' ')) + QStringLiteral(VFU_SWAP_ON_OPEN_PATH));
        // These two variables tell the preloaded helper which file to act on and which file takes
        // its place.
        env.insert(QStringLiteral("VFU_TEST_SWAP_PATH"), path);
        env.insert(QStringLiteral("VFU_TEST_SWAP_FROM"), other);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(cliPath(), {QStringLiteral("update"), QStringLiteral("--file"), path, QStringLiteral("--json")});
        QVERIFY(process.waitForFinished(60000));
        const QByteArray out = process.readAllStandardOutput();
        QVERIFY2(process.exitCode() == 0, out + process.readAllStandardError());
        const QJsonObject result = QJsonDocument::fromJson(out.trimmed()).object();
        // The reported code belongs to the image that was read and checked, and the next
        // comparison shows that the camera received that same image.
        QCOMPARE(result.value(QStringLiteral("imageVersionCode")).toInt(), offeredCode);
        // The camera has the image that was checked.
        QCOMPARE(SimCamera::state(0).version, offeredCode);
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

        // The path is followed step by step: the object's "cameras", its element 1, that element's
        // "mode", which has to be "download".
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
        QTest::newRow("update flashed") << "normal:8231" << offeredCode << "" << QStringList{"update"} << 0 << "ok"
                                        << "flashed=true";
        // Exit 0 (nothing to do), and the result says that nothing was flashed.
        QTest::newRow("update, image not newer") << "normal:8241" << 8239 << "" << QStringList{"update"} << 0 << "ok"
                                                 << "flashed=false";
        QTest::newRow("update, image not newer: camera's version")
            << "normal:8241" << 8239 << "" << QStringList{"update"} << 0 << "ok" << "camera/firmwareVersion=V1.7";
        QTest::newRow("update, image not newer: image's version")
            << "normal:8241" << 8239 << "" << QStringList{"update"} << 0 << "ok" << "imageVersion=V1.6";
        // Here "flashed" says that the flash was started and not that it succeeded. The camera may
        // be in any state, and a script has to learn that from exit code 10.
        QTest::newRow("update, camera gone: flashed")
            << "normal:8231" << offeredCode << "unplug 30" << QStringList{"update"} << 10 << "cameraGone"
            << "flashed=true";
        QTest::newRow("update, download mode: not flashed")
            << "download:8231" << offeredCode << "" << QStringList{"update"} << 11 << "downloadMode" << "flashed=false";
        QTest::newRow("update, camera gone") << "normal:8231" << offeredCode << "unplug 30" << QStringList{"update"}
                                             << 10 << "cameraGone" << "imageVersion=V1.7";
        // With several cameras attached the array holds the nodes as plain texts and not as
        // objects with fields, so the path ends at the index.
        QTest::newRow("two cameras") << "normal:8231 normal:8231" << 0 << "" << QStringList{"update"} << 5
                                     << "multipleCameras" << "cameras/1=/dev/video1";
        // Even a usage error answers with an object when --json is given, so a script never has to
        // read the plain text.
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
        // The local variable hides the method of the same name, so the call needs "this". The
        // option is added to the row's arguments here and no row lists it.
        const Result run = this->run(args << QStringLiteral("--json"));
        QCOMPARE(run.code, exitCode);
        // More than one line would break a reader that takes the whole output as one object, so
        // any further line on standard output is a failure.
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(lines.first().toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(lines.first()));
        const QJsonObject object = document.object();
        // The default of -1 matters for exit code 0: without it a missing field would read as 0
        // and pass.
        QCOMPARE(object.value(QStringLiteral("exitCode")).toInt(-1), exitCode);
        QCOMPARE(object.value(QStringLiteral("result")).toString(), result);
        // A successful result may leave the message out, every other result needs one.
        QVERIFY(!object.value(QStringLiteral("message")).toString().isEmpty() || exitCode == 0);

        // The text is split at the first "=", and everything behind it belongs to the value, even
        // if it contains the sign again.
        const QString path = field.section(QLatin1Char('='), 0, 0);
        const QString expected = field.section(QLatin1Char('='), 1);
        QJsonValue value = object;
        // A key that is a number indexes an array, all others name a field. A step that does not
        // exist gives an undefined value, which ends as an empty text and fails the comparison
        // below.
        for (const QString &key : path.split(QLatin1Char('/'))) {
            bool isIndex = false;
            const int index = key.toInt(&isIndex);
            value = isIndex ? value.toArray().at(index) : value.toObject().value(key);
        }
        // Values are turned into text so that one column serves for all types: true becomes "true"
        // and the number 8241 becomes "8241".
        const QString actual = value.isBool() ? QString::fromLatin1(value.toBool() ? "true" : "false")
            : value.isDouble()                ? QString::number(value.toInt())
                                              : value.toString();
        QCOMPARE(actual, expected);
    }

    // Without a terminal: one line per 10 %, each once, in order; none with
    // --quiet, which keeps the result.
    void progressLines_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("progress") << false;
        QTest::newRow("--quiet") << true;
    }

    void progressLines()
    {
        QFETCH(bool, quiet);
        arrange(QStringLiteral("normal:8231"), offeredCode, {}, {});
        QStringList args{QStringLiteral("update")};
        if (quiet)
            args << QStringLiteral("--quiet");
        const Result result = run(args);
        QCOMPARE(result.code, 0);
        QStringList expected;
        // With --quiet the condition is false at once and the list stays empty. Otherwise it holds
        // ten lines, from 10% to 100%.
        for (int percent = 10; quiet ? false : percent <= 100; percent += 10)
            expected << QStringLiteral("Updating... %1%").arg(percent);
        QStringList lines;
        for (const QString &line : result.err.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Updating...")))
                lines << line;
        }
        // Comparing whole lists covers the order, a repeated line and a missing one at the same
        // time.
        QCOMPARE(lines, expected);
        QVERIFY(!result.out.contains(QLatin1String("Updating")));
        QVERIFY2(result.out.contains(QLatin1String("lastest version")), qPrintable(result.out));
        // The notice before the flash follows the same rule as the progress: it is there without
        // --quiet and gone with it.
        QCOMPARE(quiet, !result.err.contains(QLatin1String("The device is updating now")));
    }

    // A result that cannot be written (standard output on a full device) is
    // no success: exit 1 and a line on standard error.
    void resultNotWritten_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("text") << QStringList{"list"};
        QTest::newRow("--json") << QStringList{"list", "--json"};
    }

    void resultNotWritten()
    {
        QFETCH(QStringList, args);
        arrange(QStringLiteral("normal:8231"), 0, {}, {});
        QProcess process;
        process.setProcessEnvironment(environment());
        // Every write to this device fails with "no space left". Buffered output may hide that
        // until it is flushed, so the program has to flush and look at the outcome before it
        // chooses its exit code.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(cliPath(), args);
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitCode() == 1, qPrintable(err));
        QVERIFY2(err.contains(QLatin1String("The result could not be written")), qPrintable(err));
    }

    // On a terminal: one bar redrawn in place, ending at 100 %.
    void progressBarOnTerminal()
    {
        arrange(QStringLiteral("normal:8231"), offeredCode, {}, {});
        // The test keeps the master side of a pseudo terminal and gives the other side to the
        // program. O_NOCTTY keeps it from becoming the test's own controlling terminal.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        // Both calls have to succeed before the other side can be opened.
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const QString slave = QString::fromLocal8Bit(::ptsname(master));
        QProcess process;
        process.setProcessEnvironment(environment());
        // Only standard error is a terminal here and standard output stays a pipe. The bar has to
        // depend on the stream it is drawn on.
        process.setStandardErrorFile(slave);
        process.start(cliPath(), {QStringLiteral("update")});
        QByteArray terminal;
        QElapsedTimer timer;
        timer.start();
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        // The terminal is read while the program runs, since its buffer is small and a full one
        // would block the program. The wait of 50 ms sets the pace, and as the master does not
        // block, the inner loop ends when nothing is left to read.
        while (!process.waitForFinished(50) && timer.elapsed() < 60000) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                terminal.append(buffer, int(n));
        }
        char buffer[4096];
        // Reads what was written between the last round and the program's end. The final state of
        // the bar is usually among it.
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

        // The download is slowed down so that it is still running when 10 % has been seen and the
        // signal arrives.
        const QByteArray slow(R"({"download": {"mode": "slow", "rate": 20000}})");
        // Exit codes follow the shell's habit of 128 plus the signal's number: 2 for Ctrl+C gives
        // 130, 15 for SIGTERM gives 143 and 1 for SIGHUP gives 129.
        QTest::newRow("Ctrl+C during the download") << QStringList{"download"} << slow << "" << "Downloading.* 10%"
                                                    << SIGINT << 130 << "Cancelled" << 8231;
        // Before a flash a signal ends the program with 128 + its number.
        QTest::newRow("SIGTERM during the download") << QStringList{"download"} << slow << "" << "Downloading.* 10%"
                                                     << SIGTERM << 143 << "Cancelled" << 8231;
        QTest::newRow("SIGHUP during the download") << QStringList{"download"} << slow << "" << "Downloading.* 10%"
                                                    << SIGHUP << 129 << "Cancelled" << 8231;
        // The service takes the query and does not answer. The camera's line is printed before
        // that, so seeing it means that the program is at the query or about to send it.
        const QByteArray stall(R"({"query": {"mode": "stall"}})");
        QTest::newRow("Ctrl+C during the check") << QStringList{"check"} << stall << "" << "Camera /dev/video0"
                                                 << SIGINT << 130 << "Cancelled" << 8231;
        QTest::newRow("SIGTERM during the check") << QStringList{"check"} << stall << "" << "Camera /dev/video0"
                                                  << SIGTERM << 143 << "Cancelled" << 8231;
        QTest::newRow("SIGHUP during the check") << QStringList{"check"} << stall << "" << "Camera /dev/video0"
                                                 << SIGHUP << 129 << "Cancelled" << 8231;
        // The progress goes on after the notice: a flash gone quiet looks hung.
        QTest::newRow("Ctrl+C during the flash") << QStringList{"update"} << QByteArray() << "flash 4000"
                                                 << "Updating\\.\\.\\. 10%" << SIGINT << 0
                                                 << "will finish first.*Updating\\.\\.\\. 90%.*update completed"
                                                 << offeredCode;
        // SIGQUIT ends a program by default, so it has to be handled like the others while the
        // camera is being written.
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

        // Only update needs a stored image. For the other commands the store stays empty, so that
        // the check at the end can require an empty folder.
        const bool flashing = args.first() == QLatin1String("update");
        arrange(QStringLiteral("normal:8231"), flashing ? offeredCode : 0, scenario, fault);
        ToolProcess cli(cliPath(), args, environment());
        // The signal is sent only after the expected text has appeared. A fixed delay could hit
        // the program before it handles signals or after it is done.
        QVERIFY2(cli.waitFor(waitFor, 30000), qPrintable(cli.output()));
        QCOMPARE(::kill(pid_t(cli.process.processId()), signalNumber), 0);
        QVERIFY(cli.process.waitForFinished(30000));
        // A shell shows 130 for both a program killed by Ctrl+C and one that exits with 130
        // itself. The exit status tells them apart, and only the second one has cleaned up.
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
        // By now the flash is running, so the check for a single camera at its start has already
        // passed. The reset inside plug() concerns index 1 only and leaves the running flash at
        // 4000 ms.
        QVERIFY(plug(1, 8231));
        QVERIFY(cli.process.waitForFinished(60000));
        QVERIFY2(cli.process.exitCode() == 13, qPrintable(cli.output()));
        QVERIFY2(cli.output().contains(QStringLiteral("update not proven")), qPrintable(cli.output()));
        QVERIFY(!cli.output().contains(QStringLiteral("Good news")));
        // No test in this class expects camera 1 to be flashed, so its count can be compared with
        // zero.
        QCOMPARE(SimCamera::state(1).flashCount, 0);
    }

    // While another program (any user's) holds the flashing lock, list does
    // not enter the camera's library and says the camera is busy.
    void listShowsBusyCamera()
    {
        arrange(QStringLiteral("normal:8231"), 0, {}, {});
        // The file is created if no program has made it yet, and read access is enough for
        // flock(). O_CLOEXEC matters: the lock belongs to the open file, and a started program
        // that inherited it would share the lock.
        const int fd = ::open(QFile::encodeName(SvActiveJob::lockFilePath()).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        // Closing the descriptor gives the lock back. The guard does this also when a check fails
        // and returns early, as the lock would otherwise make every later flash busy.
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        // LOCK_NB makes the call fail at once if another program has the lock, where it would
        // otherwise wait without end.
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const Result text = run({QStringLiteral("list")});
        QCOMPARE(text.code, 0);
        QVERIFY2(text.out.contains(QStringLiteral("busy (another program is updating this camera)")), qPrintable(text.out));
        const Result json = run({QStringLiteral("list"), QStringLiteral("--json")});
        const QJsonObject camera =
            QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("cameras")).toArray().at(0).toObject();
        QCOMPARE(camera.value(QStringLiteral("busy")).toBool(), true);
        // The field has to be there with a null, which says that the version was not read, and not
        // be left out.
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
        // The descriptor is captured by reference because it is opened only later and only for one
        // of the two rows. While it is -1 there is nothing to close.
        const auto closeJob = qScopeGuard([&jobFd] {
            if (jobFd >= 0)
                ::close(jobFd);
        });
        if (holder == QLatin1String("window")) {
            window.start(QStringLiteral(VFU_WINDOW_PATH), {}, environment());
            // The update must not start before the window is up, or it would find nothing in its
            // way.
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
        // An unchanged version alone would also fit a flash that began and failed. The count shows
        // that none was started.
        QCOMPARE(SimCamera::state(0).flashCount, flashesBefore);

        // Listing is no flash: it works beside the window.
        QCOMPARE(run({QStringLiteral("list")}).code, 0);
    }

    // A system bus that accepts and never answers (hung, or its daemon
    // stopped): the flash starts, ends and is reported as ever, and one
    // line says that nothing held off sleep.
    void hungSystemBusDoesNotHoldTheFlash()
    {
        // The camera is in download mode and is reset with the program's own image, so the test
        // needs no stored file.
        arrange(QStringLiteral("download:8231"), 0, {}, {});
        const QString busPath = m_work.filePath(QStringLiteral("hung-bus"));
        const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(bus >= 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The path field of the address has a fixed size. The copy stays inside it and always ends
        // with a zero byte.
        qstrncpy(address.sun_path, QFile::encodeName(busPath).constData(), sizeof(address.sun_path));
        QVERIFY(::bind(bus, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0);
        // The system completes connections for a listening socket by itself. The program's connect
        // succeeds, and what it then waits for never comes, which is harder to notice than a
        // refused connection.
        QVERIFY(::listen(bus, 16) == 0); // and never accepts
        QProcess process;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + busPath);
        process.setProcessEnvironment(env);
        process.start(cliPath(), {QStringLiteral("factory-reset"), QStringLiteral("--yes"), QStringLiteral("--verbose")});
        // The outcome is kept instead of checked at once. The socket and its file are removed
        // first, so that a failed check does not leave them to later tests.
        const bool finished = process.waitForFinished(60000);
        if (!finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        ::close(bus);
        QFile::remove(busPath);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(finished, qPrintable(err));
        QVERIFY2(process.exitCode() == 0, qPrintable(err));
        // Exactly one line, and it names the socket of this test, so it is about the bus that
        // hangs. --verbose brings in further log lines, hence a pattern and not a comparison of
        // the whole text.
        QCOMPARE(int(err.count(QRegularExpression(QStringLiteral("not held off during the job: .*hung-bus")))), 1);
    }

    // Something at the window's lock path that no running window holds
    // (a folder, a read-only file, a FIFO, a dangling link) is no window:
    // the flash goes ahead, and the path is left as it was.
    void windowLockThatIsNoLockIsNoWindow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("read-only file") << "readonly";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("dangling link") << "dangling";
    }

    void windowLockThatIsNoLockIsNoWindow()
    {
        QFETCH(QString, kind);
        arrange(QStringLiteral("normal:8231"), offeredCode, {}, {});
        // What a window killed by an earlier case left.
        QFile::remove(lockPath());
        // The system calls below take the path as bytes in the file system's encoding.
        const QByteArray name = QFile::encodeName(lockPath());
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(lockPath()));
        } else if (kind == QLatin1String("readonly")) {
            // The three lines have the form of a QLockFile: process id, application and host. The
            // id is larger than Linux ever assigns, so no running process can own the lock.
            QVERIFY(writeFile(lockPath(), "999999999\nVistrelFWUpdate\nhost\n"));
            QVERIFY(::chmod(name.constData(), 0444) == 0);
        } else if (kind == QLatin1String("fifo")) {
            // A program that opened this to read the owner would block, since nothing writes to
            // it.
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else {
            QVERIFY(QFile::link(m_work.filePath(QStringLiteral("gone")), lockPath()));
        }
        const Result result = run({QStringLiteral("update")});
        QFileInfo left(lockPath());
        // exists() follows a link and is false for a dangling one, so the link itself has to be
        // asked for as well.
        const bool stillThere = left.exists() || left.isSymLink();
        // Cleaned up before the first check, so that a failure leaves nothing in the window's
        // place. The first call removes a folder and does nothing for the other kinds, which the
        // second call removes.
        QDir(lockPath()).removeRecursively();
        QFile::remove(lockPath());
        QVERIFY2(result.code == 0, qPrintable(QString::number(result.code) + QLatin1Char(' ') + result.err));
        QVERIFY2(!result.err.contains(QLatin1String("window is running")), qPrintable(result.err));
        QCOMPARE(SimCamera::state(0).version, offeredCode);
        QVERIFY(stillThere);
    }

    // Results in the stored language, through the same catalogs as the
    // window; the command line's own words stay English.
    void storedLanguage()
    {
        QSettings().setValue(QStringLiteral("language"), QStringLiteral("de"));
        QSettings().sync();
        // Loads the same catalog into the test itself, so that the expected texts come from the
        // translation and need not be repeated here.
        QVERIFY(HPlatform::installTranslation(QStringLiteral("de")));
        // The context and the English text together are the key into the catalog. If either is
        // changed in the program but not here, translate() returns the English text.
        const QString notFound = QCoreApplication::translate(
            "DeviceDetectedPage", "Unable to find the device. Please unplug and replug your camera and try again.");
        const QString several = QCoreApplication::translate(
            "DeviceDetectedPage", "More than one device detected. Please make sure only one device is plugged in.");
        // Guards against that case: without a translation the test would compare English with
        // English and prove nothing.
        QVERIFY(!notFound.startsWith(QLatin1String("Unable")));

        QVERIFY(run({QStringLiteral("list")}).err.contains(notFound));
        arrange(QStringLiteral("normal:8231 normal:8231"), 0, {}, {});
        const Result result = run({QStringLiteral("update")});
        QCOMPARE(result.code, 5);
        // The translated sentence is followed by an addition that stays English. It differs by
        // command: a flash needs a single camera, while check can choose one with --device.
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
        // The program by the name a user types, and only options that work.
        QVERIFY2(result.out.startsWith(QLatin1String("Usage: vistrel-fwupdate [options] command")),
                 qPrintable(result.out.section(QLatin1Char('\n'), 0, 0)));
        // Matches lines such as "  -h, --help" with two leading spaces and an optional short form,
        // and keeps only the long name.
        const QRegularExpression optionLine(QStringLiteral("\\n  (?:-\\w, )?(--[a-z-]+)"));
        QStringList options;
        for (auto it = optionLine.globalMatch(result.out); it.hasNext();)
            options << it.next().captured(1);
        QVERIFY2(options.contains(QLatin1String("--quiet")), qPrintable(options.join(QLatin1Char(' '))));
        // A listed help option answers with help, not with a usage error.
        for (const QString &name : std::as_const(options)) {
            // Takes in every option that begins with --help, and each has to end with exit 0.
            if (name.startsWith(QLatin1String("--help")))
                QVERIFY2(run({name}).code == 0, qPrintable(name));
        }
        for (const char *command : {"list", "check", "download", "update [--file PATH]", "factory-reset --yes"})
            QVERIFY2(result.out.contains(QLatin1String(command)), command);
        QFile readme(UpdateServiceProcess::sourceDir() + QStringLiteral("/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString documented = QString::fromUtf8(readme.readAll());
        // The man page too: every exit code as a ".TP/.B CODE/meaning" entry
        // and every option, read with roff's escaped hyphens undone.
        QFile manFile(UpdateServiceProcess::sourceDir() + QStringLiteral("/packaging/man/vistrel-fwupdate.1"));
        QVERIFY(manFile.open(QIODevice::ReadOnly));
        // In a man page a hyphen is written as "\-". Without the replacement "--json" would not be
        // found.
        const QString man = QString::fromUtf8(manFile.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
        for (const char *option : {"--device", "--json", "--file", "--yes", "--verbose", "--help", "--version"}) {
            QVERIFY2(result.out.contains(QLatin1String(option)), option);
            QVERIFY2(man.contains(QLatin1String(option)), option);
        }
        QVERIFY(man.contains(QLatin1String("SIGHUP")));
        QList<int> listed;
        // A line of the list is a number, two spaces and the meaning. The meaning stops before the
        // line end, which the next match needs as its own start.
        const QRegularExpression line(QStringLiteral("\\n +(\\d+)  ([^\\n]+)"));
        // Only the text behind the heading is searched, so numbers elsewhere in the help are not
        // taken for exit codes.
        for (auto it = line.globalMatch(result.out.section(QStringLiteral("Exit codes:"), 1)); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            listed << match.captured(1).toInt();
            // Number and meaning have to agree word for word with the README's table and the man
            // page, so a change to one text means changing all three.
            const QString row = QStringLiteral("| %1 | %2 |").arg(match.captured(1), match.captured(2));
            QVERIFY2(documented.contains(row), qPrintable(row));
            const QString entry = QStringLiteral(".TP\n.B %1\n%2\n").arg(match.captured(1), match.captured(2));
            QVERIFY2(man.contains(entry), qPrintable(entry));
        }
        // The list is compared as a whole, so a code that is added, dropped or moved fails here
        // even when the documents agree with each other.
        QCOMPARE(listed, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 129, 130, 143}));
        const Result version = run({QStringLiteral("--version")});
        QCOMPARE(version.out.trimmed(), QStringLiteral("vistrel-fwupdate " VFU_PROJECT_VERSION));
    }
};

// The tests need an event loop and the application's names but no display, so a main without a GUI
// is enough even though one test starts the window as a separate program.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
