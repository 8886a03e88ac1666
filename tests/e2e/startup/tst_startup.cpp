// The tool's start-up as processes: exit codes, the lock file, and the
// single-instance hand-over to a running instance.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtTest>

#include "SingleInstance.h"
#include "ToolProcess.h"

#include <atomic>
#include <thread>

#include <memory>
#include <vector>

#if defined(Q_OS_UNIX)
#  include <pwd.h>
#  include <sys/resource.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace {

// Starts built variants of the tool as child processes and judges them from outside: by exit code,
// by lines in their output, and by the lock file and socket they leave in the runtime folder. A
// typical test starts a first instance, waits for its "[TEST]" lines, starts a second one and
// counts how often the first shows its window. Lock and socket paths are shared by the tests, so
// init() insists on a free lock and cleanup() clears it. Tests that need special folders change
// the environment of the child, not their own.
QString program(const char *variant)
{
    return QStringLiteral(VFU_STARTUP_PROGRAMS "/%1/VistrelFWUpdate").arg(QLatin1String(variant));
}

// Mode "close" gives dir/test-close.env with the option test.mode set to close, and the child is
// pointed at it through VISTRELFWUPDATE_ENV. The folder must outlive the child's start-up, so
// callers keep their QTemporaryDir in scope.
QProcessEnvironment envWithMode(const QString &mode, const QString &dir)
{
    const QString path = dir + QStringLiteral("/test-%1.env").arg(mode);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QStringLiteral("<environment><option key=\"test.mode\">%1</option></environment>").arg(mode).toUtf8());
        f.close();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VISTRELFWUPDATE_ENV"), path);
    return env;
}

// A short write counts as a failure too, so a caller never goes on with half a file.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A missing file reads as empty, which lets the restart test poll for a log that does not exist
// yet.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Worked out from this process's own data location, so it fits a child only while both have the
// same XDG_DATA_HOME.
QString logPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/VistrelFWUpdate/VistrelFWUpdate/VistrelFWUpdate.log");
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The three test programs share the program's name and the main
        // document's qrc: path, and their documents are not compiled ahead
        // of time: in one HOME the engine's disk cache would hand one
        // program the document that another compiled.
        qputenv("QML_DISABLE_DISK_CACHE", "1");
    }

    void init()
    {
        QVERIFY2(!runtimeDir().isEmpty(), "tests run with a private XDG_RUNTIME_DIR");
        // A lock still held here would turn the next start into a second instance and fail the
        // test for the wrong reason.
        QVERIFY(!QFile::exists(lockPath()));
    }

    // A failed test may leave a killed instance's lock behind (or a folder
    // made in its place).
    void cleanup()
    {
        // Takes away a file or a link, but fails on a folder, hence the second step. A link goes
        // itself and not its target, so isDir(), which follows links, is left to find only a real
        // folder.
        QFile::remove(lockPath());
        if (QFileInfo(lockPath()).isDir())
            QDir(lockPath()).removeRecursively();
    }

    void failedStartExitCodes_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Exit code 1 is also what a refused second instance returns, so the message is needed to
        // tell the two apart.
        QTest::addRow("document does not compile") << "broken" << 1 << "[UI] fail to load main page";
        QTest::addRow("root is not a window") << "item" << 2 << "[UI] fail to get main window";
    }

    void failedStartExitCodes()
    {
        QFETCH(QString, variant);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // The unknown arguments must not change the outcome: the exit code still has to be that of
        // the failed window.
        ToolProcess instance(program(qPrintable(variant)), {QStringLiteral("--unknown-option"), QStringLiteral("x")});
        QVERIFY(instance.process.waitForFinished(20000));
        const QString out = instance.output();
        QCOMPARE(instance.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(instance.process.exitCode(), exitCode);
        // Plain text search. The pattern below has to quote the message with \Q and \E, because
        // the brackets of "[UI]" would otherwise be read as a set of characters.
        QVERIFY2(out.contains(message), qPrintable(out));
        // The log line carries the source file's base name, the line and the function.
        QVERIFY2(QRegularExpression(QStringLiteral("VistrelFWUpdateApp\\.cpp:\\d+ .*vfuRunApplication.*: \\Q%1\\E")
                                        .arg(message)).match(out).hasMatch(), qPrintable(out));
        // The lock must be given back on the failure paths as well, or the next start would find
        // it taken.
        QVERIFY(!QFile::exists(lockPath()));
    }

    void secondStartShowsTheClosedWindow()
    {
        QTemporaryDir dir;
        ToolProcess first(program("window"), {QStringLiteral("--ignored"), QStringLiteral("argument")},
                       envWithMode(QStringLiteral("close"), dir.path()));
        // Mode "close" makes the window close itself. The closing line comes first, then
        // visibility 0 once it is hidden; visibility 2 is the line counted below as the window
        // being shown.
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] closing")), qPrintable(first.output()));
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 0")), qPrintable(first.output()));
        // A hidden window does not prove that the server is up, and the clients below connect
        // straight to its socket.
        QVERIFY(waitForListening());
        // Closed through the system, the process lives on with its lock.
        QTest::qWait(200);
        QCOMPARE(first.process.state(), QProcess::Running);
        QVERIFY(QFile::exists(lockPath()));
        // The window was already shown at start-up, so the checks compare with this count and not
        // with zero.
        const int shownBefore = first.count(QStringLiteral("[TEST] visibility 2"));

        // Wrong messages: no reaction.
        for (const QList<QByteArray> &writes : QList<QList<QByteArray>>{
                 {"show"}, {"Show\n"}, {"SHOW"}, {"Sh", "ow"}, {"ShowShow"}}) {
            // Each case gets a connection of its own, so bytes of one case cannot complete the
            // message of another. The cases cover wrong letter case, a trailing newline, a message
            // in two halves and a doubled one.
            QLocalSocket client;
            client.connectToServer(socketPath(), QIODevice::WriteOnly);
            QVERIFY(client.waitForConnected(2000));
            for (const QByteArray &bytes : writes) {
                client.write(bytes);
                QVERIFY(client.waitForBytesWritten(2000));
                // The pause keeps the writes apart, so that "Sh" and "ow" reach the server as two
                // pieces.
                QTest::qWait(150);
            }
            client.disconnectFromServer();
        }
        // That nothing happens can only be checked after a fixed wait; a retrying check would pass
        // at once.
        QTest::qWait(300);
        QCOMPARE(first.count(QStringLiteral("[TEST] visibility 2")), shownBefore);

        QElapsedTimer elapsed;
        elapsed.start();
        ToolProcess second(program("window"));
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitCode(), 1);
        QVERIFY2(second.output().contains("[UI] prevent multiple application instances"), qPrintable(second.output()));
        // The second process may be gone before the first has handled its request, so this has to
        // be retried. Exactly one more line is expected.
        QTRY_COMPARE(first.count(QStringLiteral("[TEST] visibility 2")), shownBefore + 1);
        QVERIFY(elapsed.elapsed() < 10000);

        // Several quick second starts: each exits 1, the first keeps running.
        for (int i = 0; i < 5; ++i) {
            // The window is visible again by now, so these five starts must add no line: the count
            // stays at shownBefore + 1.
            ToolProcess again(program("window"));
            QVERIFY(again.process.waitForFinished(10000));
            QCOMPARE(again.process.exitCode(), 1);
        }
        QCOMPARE(first.process.state(), QProcess::Running);
        QCOMPARE(first.count(QStringLiteral("[TEST] visibility 2")), shownBefore + 1);

        // Sends SIGTERM on Unix. The lock file disappearing afterwards shows that the process
        // cleaned up and was not just cut off.
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
        QVERIFY(!QFile::exists(lockPath()));
    }

    void secondStartBeforeTheServerListensExitsQuickly()
    {
        // Hold the lock the way a first instance that is still loading does.
        QLockFile lock(lockPath());
        // Does not wait. The lock names this test's live process, so the second start cannot treat
        // it as stale, and nothing listens on the socket meanwhile.
        QVERIFY(lock.tryLock(0));
        QElapsedTimer elapsed;
        elapsed.start();
        ToolProcess second(program("window"));
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitCode(), 1);
        // The second start must give up soon on a server that does not answer; the bound includes
        // the time to launch the process.
        QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void staleLockIsTakenOver()
    {
        // A lock left by a process that no longer runs.
        QProcess dead;
        dead.start(QStringLiteral("true"));
        QVERIFY(dead.waitForFinished(5000));
        const qint64 deadPid = dead.processId() ? dead.processId() : 999999;
        QFile stale(lockPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // QLockFile's own layout: process id, application name and host name, one to a line. The
        // host must be this machine, since a process id can only be checked for being alive where
        // it was issued.
        stale.write(QByteArray::number(deadPid > 0 ? deadPid : 999999) + "\nVistrelFWUpdate\n"
                    + QSysInfo::machineHostName().toUtf8() + "\n");
        stale.close();

        ToolProcess first(program("window"));
        // A shown window means the start took the lock over; a start that respected it would have
        // exited with 1.
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 2")), qPrintable(first.output()));
        QVERIFY(waitForListening());
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
        QVERIFY(!QFile::exists(lockPath()));
    }

    // A runtime folder that is not ours: the lock and the socket go into a
    // private folder of our own in the cache folder, never the shared
    // temporary folder, and a second start still shows the closed window.
    void foreignRuntimeFolderTakesAPrivateFolder()
    {
#if defined(Q_OS_UNIX)
        // Only root may give a folder to another user, which the chown() calls below depend on.
        if (::geteuid() != 0)
            QSKIP("needs root to make a folder owned by another user");
        QTemporaryDir dir;
        // Stands in for the runtime folder. Its owner will differ from the user who runs the tool,
        // which makes Qt reject it.
        const QString foreign = dir.path() + QStringLiteral("/run");
        QVERIFY(QDir().mkpath(foreign));
        QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
        // Qt falls back to <temp>/runtime-<user>; another user has taken that too.
        const QString temp = dir.path() + QStringLiteral("/tmp");
        const QString fallback = temp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        QVERIFY(QDir().mkpath(fallback));
        QVERIFY(::chown(QFile::encodeName(fallback).constData(), 65534, 65534) == 0);
        QProcessEnvironment env = envWithMode(QStringLiteral("close"), dir.path());
        // Both ways to a runtime folder are now blocked: the variable names the foreign folder,
        // and the temporary folder holds the taken fallback.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), foreign);
        env.insert(QStringLiteral("TMPDIR"), temp);
        // Worked out in this process but valid for the child, because env leaves the cache
        // location unchanged.
        const QString privateFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            + QStringLiteral("/VistrelFWUpdate-instance");
        const QString privateLock = privateFolder + QStringLiteral("/VistrelFWUpdate.lock");

        ToolProcess first(program("window"), {}, env);
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 0")), qPrintable(first.output()));
        QVERIFY(QFile::exists(privateLock));
        QVERIFY(!QFile::exists(temp + QStringLiteral("/VistrelFWUpdate.lock")));
        struct stat st;
        // lstat() does not follow links, so a link to a folder placed here would fail the S_ISDIR
        // check below.
        QCOMPARE(::lstat(QFile::encodeName(privateFolder).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        // Masks out the file type and special bits, leaving the permissions: full access for the
        // owner, none for group and others.
        QCOMPARE(int(st.st_mode & 0777), 0700);
        // QDir::System is needed to list sockets; without it a socket put in the foreign folder
        // would go unnoticed.
        QVERIFY(QDir(foreign).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
        QVERIFY(QDir(fallback).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());

        // Hidden through the system: a second start shows it again.
        const int shownBefore = first.count(QStringLiteral("[TEST] visibility 2"));
        // The socket lies beside the lock in the private folder. The second start has to wait for
        // it, or it would find the lock taken and nobody to hand over to.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateFolder + QStringLiteral("/VistrelFWUpdate")).exists(), 10000);
        ToolProcess second(program("window"), {}, env);
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitCode(), 1);
        QTRY_COMPARE(first.count(QStringLiteral("[TEST] visibility 2")), shownBefore + 1);
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
        QCOMPARE(first.process.exitCode(), 0);
        QVERIFY(!QFile::exists(privateLock));
#else
        QSKIP("Unix only");
#endif
    }

    // The command line's "does the window run" probe, asked without pause
    // while windows start: it never turns a starting window away, says yes
    // while one runs and no once it has gone.
    void probingTheWindowNeverTurnsItAway()
    {
        std::atomic<bool> stop{false};
        std::atomic<int> probes{0};
        std::thread prober([&stop, &probes] {
            while (!stop) {
                SingleInstanceGuard::isRunning(QStringLiteral("VistrelFWUpdate"));
                ++probes;
            }
        });
        struct Joiner
        {
            std::atomic<bool> &stop;
            std::thread &thread;
            ~Joiner()
            {
                stop = true;
                thread.join();
            }
        } joiner{stop, prober};
        for (int i = 0; i < 5; ++i) {
            ToolProcess window(program("window"));
            QVERIFY2(window.waitFor(QStringLiteral("\\[TEST\\] visibility 2"), 20000), qPrintable(window.output()));
            QVERIFY(SingleInstanceGuard::isRunning(QStringLiteral("VistrelFWUpdate")));
            window.process.terminate();
            QVERIFY(window.process.waitForFinished(10000));
            QCOMPARE(window.process.exitCode(), 0);
            QVERIFY(!SingleInstanceGuard::isRunning(QStringLiteral("VistrelFWUpdate")));
        }
        QVERIFY2(probes > 100, qPrintable(QString::number(probes)));
    }

    // A lock file that cannot be a lock is named, not taken for a running instance.
    void unusableLockFileIsSaid_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // Needs its own row besides the link to a file: an existence check follows links and
        // reports a dangling one as absent, so the tool has to look at the link itself.
        QTest::addRow("dangling symbolic link") << "dangling" << "is a symbolic link";
        QTest::addRow("symbolic link to a file") << "link" << "is a symbolic link";
        QTest::addRow("folder") << "folder" << "is a folder";
    }

    void unusableLockFileIsSaid()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(lockPath()));
        } else {
            // Written only for the "link" row. The link is made in both cases, so without the
            // target it dangles.
            const QString target = dir.filePath(QStringLiteral("target"));
            if (kind == QLatin1String("link"))
                QVERIFY(writeFile(target, "1\nVistrelFWUpdate\nhost\n"));
            QVERIFY(QFile::link(target, lockPath()));
        }
        ToolProcess start(program("window"));
        QVERIFY(start.process.waitForFinished(10000));
        QCOMPARE(start.process.exitCode(), 1);
        const QString out = start.output();
        // Expects the whole line once, made of the text, the path and the reason, for example "...
        // lock file <path> is a folder".
        QCOMPARE(out.count(QStringLiteral("[UI] cannot start: the single-instance lock file ")
                           + lockPath() + QLatin1Char(' ') + message), 1);
        // Exit code 1 alone would also fit a hand-over to a running instance; the missing message
        // rules that out.
        QVERIFY2(!out.contains("prevent multiple application instances"), qPrintable(out));
        // Clears the "folder" row; the two link rows are cleared by the remove() that follows.
        QDir(lockPath()).removeRecursively();
        QFile::remove(lockPath());
    }

    // A local peer that opens a thousand connections and holds them: the
    // running instance keeps its descriptors, and a second start still
    // shows its window.
    void manyHeldConnectionsDoNotExhaustDescriptors()
    {
#if defined(Q_OS_LINUX)
        struct rlimit limit;
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        // A thousand client sockets need a thousand descriptors in this process, so its soft limit
        // is raised to 4096, or to the hard limit if that is lower. The child inherits the higher
        // limit, which is why the test counts descriptors and does not wait for them to run out.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        QTemporaryDir dir;
        ToolProcess first(program("window"), {}, envWithMode(QStringLiteral("close"), dir.path()));
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 0")), qPrintable(first.output()));
        QVERIFY(waitForListening());
        // The kernel keeps one entry here for each descriptor the process has open.
        const QString fds = QStringLiteral("/proc/%1/fd").arg(first.process.processId());
        // Many entries are links whose targets are no real paths, such as sockets; QDir lists
        // those only with the System filter.
        const int before = int(QDir(fds).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());

        std::vector<std::unique_ptr<QLocalSocket>> held;
        // The peak is kept, not the last value, so a short surge between samples is not hidden by
        // a later drop.
        int most = before;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 1000; ++i) {
            held.push_back(std::make_unique<QLocalSocket>());
            held.back()->connectToServer(socketPath());
            // Samples after every 50th connection, at i = 49, 99 and so on up to 999, which makes
            // 20 samples. The wait also runs the event loop for the client sockets.
            if (i % 50 == 49) {
                QTest::qWait(20);
                most = std::max(most, int(QDir(fds).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()));
            }
        }
        // Goes on sampling until three seconds after the first connection, since the server may
        // still be accepting connections that were queued.
        while (timer.elapsed() < 3000) {
            QTest::qWait(100);
            most = std::max(most, int(QDir(fds).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()));
        }
        // Leaves room for a few connections in progress: with 30 descriptors before, 93 would pass
        // and 94 would fail.
        QVERIFY2(most < before + 64, qPrintable(QStringLiteral("%1 descriptors before, %2 at most").arg(before).arg(most)));

        // Still held: a second start is heard all the same.
        const int shownBefore = first.count(QStringLiteral("[TEST] visibility 2"));
        ToolProcess second(program("window"));
        // Allows more time than the other tests, because the held connections may be ahead of this
        // one in the queue.
        QVERIFY(second.process.waitForFinished(40000));
        QCOMPARE(second.process.exitCode(), 1);
        QTRY_COMPARE(first.count(QStringLiteral("[TEST] visibility 2")), shownBefore + 1);
        held.clear();
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
#else
        QSKIP("counts the descriptors in /proc");
#endif
    }

    // Only our own user is heard: an activation from another user (here
    // root, who can reach any folder) is ignored; our own second start works.
    void activationFromAnotherUserIsIgnored()
    {
#if defined(Q_OS_LINUX)
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs root and setpriv to run the instance as another user");
        if (qEnvironmentVariable("VFU_TEST_ROOT").isEmpty())
            QSKIP("opens the test's own sandbox folder to the other user: run through isolated.sh");
        // The instance runs as nobody in folders of its own; the test's
        // sandbox folders on the way must let it pass (not read).
        for (const QString &folder : {qEnvironmentVariable("VFU_TEST_ROOT"), QDir::tempPath()})
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0711) == 0);
        QTemporaryDir dir;
        // QTemporaryDir gives access to its owner only, but the instance must get through to its
        // environment file and folders.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QProcessEnvironment env = envWithMode(QStringLiteral("close"), dir.path());
        // The folders must belong to the instance's user with mode 0700; Qt turns down a runtime
        // folder with another owner.
        for (const char *name : {"home", "config", "data", "cache", "run"}) {
            const QString folder = dir.filePath(QLatin1String(name));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        }
        // Without these the instance would inherit root's folders from the test, where it may not
        // write.
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("home")));
        // "--" ends setpriv's own options. setpriv then replaces itself with the program, so the
        // process id stays the same and terminate() reaches the tool itself.
        const QStringList asNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups"), QStringLiteral("--"), program("window")};
        // socketPath() belongs to the test's own runtime folder, so the path for this instance is
        // spelled out.
        const QString socket = dir.filePath(QStringLiteral("run/VistrelFWUpdate"));

        ToolProcess first(QStringLiteral("setpriv"), asNobody, env);
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 0")), qPrintable(first.output()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 10000);
        const int shownBefore = first.count(QStringLiteral("[TEST] visibility 2"));
        {
            QLocalSocket client;
            client.connectToServer(socket, QIODevice::WriteOnly);
            QVERIFY(client.waitForConnected(5000));
            // The very message a second start would be heard with, so a refusal can only be due to
            // who sent it.
            client.write("Show");
            client.waitForBytesWritten(5000);
            client.disconnectFromServer();
        }
        QVERIFY2(first.waitFor(QStringLiteral("activation request from another user ignored")), qPrintable(first.output()));
        QTest::qWait(300);
        QCOMPARE(first.count(QStringLiteral("[TEST] visibility 2")), shownBefore);

        // The counterpart: the same request from the instance's own user must still work, or the
        // check would be shutting out everyone.
        ToolProcess second(QStringLiteral("setpriv"), asNobody, env);
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitCode(), 1);
        QTRY_COMPARE(first.count(QStringLiteral("[TEST] visibility 2")), shownBefore + 1);
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
#else
        QSKIP("Linux only");
#endif
    }

    // The new process gets the whole command line, also the arguments Qt
    // takes out of it (here the platform plug-in and the layout direction).
    void restartStartsTheNewProcessAfterTheLockIsReleased()
    {
        QTemporaryDir dir;
        QProcessEnvironment env = envWithMode(QStringLiteral("restart"), dir.path());
        // Only the argument can choose the platform: without it the new
        // process would try a display that is not there.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
        ToolProcess first(program("window"),
                          {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-reverse"),
                           QStringLiteral("--ignored"), QStringLiteral("two words")},
                          env);
        // Only the first process is a child of this test. Its successor cannot be waited for, so
        // it is followed through the log file and, at the end, through the lock disappearing.
        QVERIFY(first.process.waitForFinished(20000));
        QCOMPARE(first.process.exitCode(), 0);
        QVERIFY2(first.output().contains("[TEST] restarting"), qPrintable(first.output()));

        // The new process logs to the data folder's log file; it must have
        // got past the single-instance guard (no hand-over to the old one).
        QElapsedTimer timer;
        timer.start();
        QByteArray content;
        // The file is read afresh each round, as the new process may not have created or filled it
        // yet.
        while (timer.elapsed() < 20000) {
            content = readFile(logPath());
            if (content.contains("[TEST] restarted"))
                break;
            QTest::qWait(100);
        }
        // "-platform offscreen" and "-reverse" are taken out by Qt and so show up as platform and
        // direction=1 (right to left), while the remaining arguments arrive under args.
        QVERIFY2(content.contains("[TEST] restarted platform=offscreen direction=1 args=--ignored two words"),
                 content.constData());
        QVERIFY(!content.contains("prevent multiple application instances"));
        // The new process quits by itself; its lock goes with it.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(lockPath()), 20000);
    }

    // A language that cannot be stored would come back unchanged after a
    // restart: the program stays and says why.
    void unstoredSettingDoesNotRestart()
    {
        QTemporaryDir dir;
        QProcessEnvironment env = envWithMode(QStringLiteral("restart"), dir.path());
        // A regular file where a folder is expected makes every path below it impossible to
        // create. This holds for root too, whom permission bits would not stop.
        const QString blocked = dir.filePath(QStringLiteral("config-is-a-file"));
        QVERIFY(writeFile(blocked, "x"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), blocked);
        ToolProcess first(program("window"), {}, env);
        const bool finished = first.process.waitForFinished(20000);
        if (finished && !first.output().contains("[TEST] stayed")) {
            // It restarted: the new process would do the same for ever. Hold
            // the lock until every start has handed over to us.
            QLockFile lock(lockPath());
            // Between one process letting go of the lock and its successor taking it there is a
            // short gap; the retries are there to catch one.
            QTRY_VERIFY_WITH_TIMEOUT(lock.tryLock(0), 20000);
            QTest::qWait(3000);
            QFAIL(qPrintable(first.output()));
        }
        QVERIFY(finished);
        const QString out = first.output();
        QVERIFY2(QRegularExpression(QStringLiteral("\\[SETTING\\] not restarting: test.restarted could not be stored"))
                     .match(out).hasMatch(), qPrintable(out));
        // The program has to carry on after the refusal, not merely log it, and then end by itself
        // with 0.
        QVERIFY2(out.contains("[TEST] stayed"), qPrintable(out));
        QCOMPARE(first.process.exitCode(), 0);
    }

    // Start-up inputs that are not regular files (or are too large to be
    // what they claim) are skipped with a line each; the window comes up.
    void unusableStartupFilesDoNotStopTheWindow_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // Opening a FIFO for reading blocks until somebody writes to it, so the tool has to check
        // the file type first or it would hang here. The messages in this table are patterns, with
        // .* standing for the path.
        QTest::addRow("override file is a FIFO") << "override" << "fifo" << "ignoring environment file .*: not a regular file";
        // Reading it never comes to an end and its reported size is 0, so a size check alone would
        // let it through.
        QTest::addRow("override file is /dev/zero") << "override" << "zero" << "ignoring environment file .*: not a regular file";
        QTest::addRow("override file is a folder") << "override" << "folder" << "ignoring environment file .*: not a regular file";
        // Here the type is right and only the size is wrong: about a million bytes against a limit
        // of 8192.
        QTest::addRow("override file is 1 MiB") << "override" << "large" << "ignoring environment file .*: larger than 8192 bytes";
        QTest::addRow("settings file is a FIFO") << "settings" << "fifo" << "settings file .*VistrelFWUpdate.conf is not a regular file";
        QTest::addRow("settings file is a folder") << "settings" << "folder" << "settings file .*VistrelFWUpdate.conf is not a regular file";
        // The "config/" in front keeps this from matching the application's file, which lies one
        // folder deeper. It relies on the test's configuration folder having that name.
        QTest::addRow("organisation settings file is a FIFO") << "organisation" << "fifo" << "settings file .*config/VistrelFWUpdate.conf is not a regular file";
    }

    void unusableStartupFilesDoNotStopTheWindow()
    {
        QFETCH(QString, which);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
        // The child gets the same configuration location, because its environment is a copy of
        // this one.
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        const QString path = which == QLatin1String("override") ? dir.filePath(QStringLiteral("override.env"))
                             : which == QLatin1String("settings")
                                 ? config + QStringLiteral("/VistrelFWUpdate/VistrelFWUpdate.conf")
                                 : config + QStringLiteral("/VistrelFWUpdate.conf");
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile::remove(path); // what earlier starts stored
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(writeFile(path, "<environment>" + QByteArray(1024 * 1024, ' ') + "</environment>"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only these rows name an override file; the others put the obstacle where the tool looks
        // for its settings anyway.
        if (which == QLatin1String("override"))
            env.insert(QStringLiteral("VISTRELFWUPDATE_ENV"), path);

        ToolProcess first(program("window"), {}, env);
        // The window must come up in spite of the obstacle; a start that hung on the file would
        // run into the time limit.
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 2")), qPrintable(first.output()));
        QVERIFY2(QRegularExpression(message).match(first.output()).hasMatch(), qPrintable(first.output()));
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
        // Settings that could not be read are not written over the file either.
        if (which != QLatin1String("override"))
            QVERIFY(!QFileInfo(path).isFile());
        QDir(dir.path()).removeRecursively();
        // The settings paths lie outside the temporary folder and would disturb later starts. A
        // link is removed itself, so /dev/zero is untouched; a folder is left to the next line.
        QFile::remove(path);
        QDir(path).removeRecursively();
    }

    // Every file the window opens at start-up, as every kind of thing a
    // user's folders may hold in its place: nothing blocks, the window
    // comes up (or, for a lock file it must not replace, refuses), and one
    // true line names the file and the cause. The "user" rows run the
    // window as an ordinary user (nobody) with root's files in its folders;
    // the "full" rows give the folder a full tmpfs of its own, in a private
    // mount namespace.
    void startupFilesOfEveryKind_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("asUser");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("message");
        const QString lockLine = QStringLiteral("\\[UI\\] cannot start: the single-instance lock file \\S+/run/VistrelFWUpdate.lock ");
        const QString logLine = QStringLiteral("\\[LOG\\] the log file \\S+/VistrelFWUpdate.log ");
        QTest::addRow("lock: FIFO") << "lock" << "fifo" << false << false << lockLine + "is a FIFO";
        QTest::addRow("lock: read-only, dead owner") << "lock" << "readonly" << true << true << "";
        QTest::addRow("lock: root's, dead owner") << "lock" << "foreign" << true << true << "";
        QTest::addRow("log: FIFO") << "log" << "fifo" << false << true << logLine + "is a FIFO";
        QTest::addRow("log: folder") << "log" << "folder" << false << true << logLine + "is a folder";
        QTest::addRow("log: dangling link") << "log" << "dangling" << false << true << logLine + "is a symbolic link";
        QTest::addRow("log: read-only") << "log" << "readonly" << true << true << logLine + "cannot be opened: Permission denied";
        QTest::addRow("log: root's") << "log" << "foreign" << true << true << logLine + "cannot be opened: Permission denied";
        QTest::addRow("log: 1 GiB") << "log" << "huge" << false << true << "";
        QTest::addRow("log: full disk") << "data" << "full" << false << true
                                        << "\\[LOG\\] cannot write the log file \\S+/VistrelFWUpdate.log: the disk is full";
        QTest::addRow("data folder: read-only") << "data" << "readonly" << true << true
                                                << "\\[ENV\\] the data folder \\S+ cannot be written";
        QTest::addRow("settings: 1 GiB") << "settings" << "huge" << false << true
                                         << "settings file \\S+/VistrelFWUpdate.conf is larger than \\d+ bytes";
        QTest::addRow("runtime folder: full disk")
            << "runtime" << "full" << false << true
            << "the single-instance lock is in \\S+/cache/VistrelFWUpdate-instance: \\S+/run cannot be used: the lock "
               "file cannot be made there \\(the disk is full\\)";
        QTest::addRow("runtime folder: socket path too long")
            << "runtime" << "long" << false << true
            << "the single-instance lock is in \\S+/cache/VistrelFWUpdate-instance: \\S+ cannot be used: its socket "
               "path \\S+ is longer than 107 bytes";
    }

    void startupFilesOfEveryKind()
    {
#if defined(Q_OS_LINUX)
        QFETCH(QString, target);
        QFETCH(QString, kind);
        QFETCH(bool, asUser);
        QFETCH(bool, starts);
        QFETCH(QString, message);
        const bool root = ::geteuid() == 0;
        if ((asUser || kind == QLatin1String("full")) && !root)
            QSKIP("needs root: to run the window as another user, or to mount a small file system");
        if (asUser && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs setpriv to run the window as another user");
        if (kind == QLatin1String("full") && QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("needs unshare for a private mount namespace");
        if (asUser) {
            if (qEnvironmentVariable("VFU_TEST_ROOT").isEmpty())
                QSKIP("opens the test's own sandbox folder to the other user: run through isolated.sh");
            for (const QString &folder : {qEnvironmentVariable("VFU_TEST_ROOT"), QDir::tempPath()})
                QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0711) == 0);
        }
        const uid_t uid = asUser ? 65534 : ::geteuid();
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QString run = dir.filePath(QStringLiteral("run"));
        if (kind == QLatin1String("long"))
            run = dir.filePath(QStringLiteral("run-") + QString(120, QLatin1Char('r')));
        for (const QString &folder : {dir.filePath(QStringLiteral("home")), dir.filePath(QStringLiteral("config")),
                                      dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("cache")), run}) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chown(QFile::encodeName(folder).constData(), uid, uid) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        }
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("home")));

        const QString dataFolder = dir.filePath(QStringLiteral("data/VistrelFWUpdate/VistrelFWUpdate"));
        const QString path = target == QLatin1String("lock")       ? run + QStringLiteral("/VistrelFWUpdate.lock")
                             : target == QLatin1String("log")      ? dataFolder + QStringLiteral("/VistrelFWUpdate.log")
                             : target == QLatin1String("data")     ? dataFolder
                             : target == QLatin1String("settings") ? dir.filePath(QStringLiteral("config/VistrelFWUpdate/VistrelFWUpdate.conf"))
                                                                   : run;
        auto own = [uid](const QString &file) {
            return ::lchown(QFile::encodeName(file).constData(), uid, uid) == 0;
        };
        for (QString folder = QFileInfo(path).path(); folder.startsWith(dir.path() + QLatin1Char('/'));
             folder = QFileInfo(folder).path()) {
            if (kind == QLatin1String("full") || kind == QLatin1String("long"))
                break;
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(own(folder));
        }
        // What a process that no longer runs left behind.
        const QByteArray deadRecord = "999999999\nVistrelFWUpdate\n" + QSysInfo::machineHostName().toUtf8() + "\n";
        const QByteArray name = QFile::encodeName(path);
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
            QVERIFY(own(path));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(own(path));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), path));
            QVERIFY(own(path));
        } else if (kind == QLatin1String("readonly") && target == QLatin1String("data")) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(own(path));
            QVERIFY(::chmod(name.constData(), 0555) == 0);
        } else if (kind == QLatin1String("readonly") || kind == QLatin1String("foreign")) {
            QVERIFY(writeFile(path, target == QLatin1String("lock") ? deadRecord : QByteArray("old line\n")));
            if (kind == QLatin1String("readonly"))
                QVERIFY(own(path));
            QVERIFY(::chmod(name.constData(), kind == QLatin1String("readonly") ? 0444 : 0600) == 0);
        } else if (kind == QLatin1String("huge")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(1) << 30)); // sparse: no disk spent
        }

        QString command = program("window");
        QStringList arguments;
        if (asUser) {
            arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                    QStringLiteral("--clear-groups"), QStringLiteral("--"), command};
            command = QStringLiteral("setpriv");
        } else if (kind == QLatin1String("full")) {
            QVERIFY(QDir().mkpath(path));
            arguments = QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                    QStringLiteral("sh"), QStringLiteral("-c"),
                                    QStringLiteral("mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$0\" || exit 97; "
                                                   "head -c 1048576 /dev/zero > \"$0/.fill\" 2>/dev/null; exec \"$1\""),
                                    path, command};
            command = QStringLiteral("unshare");
        }
        ToolProcess window(command, arguments, env);
        QString out;
        if (starts) {
            QVERIFY2(window.waitFor(QStringLiteral("\\[TEST\\] visibility 2"), 30000), qPrintable(window.output()));
            QTest::qWait(300);
            window.process.terminate();
            QVERIFY2(window.process.waitForFinished(10000), qPrintable(window.output()));
            out = window.output();
            QVERIFY2(window.process.exitCode() == 0, qPrintable(out));
            if (target == QLatin1String("lock"))
                QVERIFY2(!QFileInfo::exists(path), "the taken-over lock file outlived its instance");
            if (target == QLatin1String("log") && kind == QLatin1String("huge")) {
                // Rotated away, and the copy too large to keep is gone.
                QVERIFY(QFileInfo(path).size() < 1024 * 1024);
                QVERIFY(QFileInfo(path + QStringLiteral(".1")).size() < 1024 * 1024);
            }
        } else {
            QVERIFY2(window.process.waitForFinished(10000), qPrintable(window.output()));
            out = window.output();
            QCOMPARE(window.process.exitCode(), 1);
        }
        QVERIFY2(!out.contains(QLatin1String("prevent multiple application instances")), qPrintable(out));
        if (!message.isEmpty()) {
            QCOMPARE(int(out.count(QRegularExpression(message))), 1);
            // Without its log in the data folder the window keeps one in its
            // cache folder, and the line is there too.
            if ((target == QLatin1String("log") || target == QLatin1String("data")) && kind != QLatin1String("full")) {
                const QString fallback = dir.filePath(QStringLiteral("cache/VistrelFWUpdate/VistrelFWUpdate/VistrelFWUpdate.log"));
                QVERIFY2(QRegularExpression(message).match(QString::fromUtf8(readFile(fallback))).hasMatch(),
                         qPrintable(fallback));
                QVERIFY2(out.contains(QStringLiteral("instead")), qPrintable(out));
            }
        } else {
            QVERIFY2(!out.contains(QLatin1String("[UI] cannot start")), qPrintable(out));
        }
        if (asUser) {
            // Root's files stay root's (a lock file may be replaced: the folder is the user's).
            QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), dir.path()});
        }
#else
        QSKIP("Linux only");
#endif
    }

    // A data folder that cannot be made is named in one clear line; the
    // window comes up all the same.
    void unusableDataFolderIsSaid_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("reason");
        QTest::addRow("a file in its place") << "file" << "is not a folder";
        QTest::addRow("a dangling symbolic link") << "dangling" << "is a dangling symbolic link";
        QTest::addRow("HOME is a file") << "home" << "is not a folder";
    }

    void unusableDataFolderIsSaid()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A data folder just for this test, so the obstacle does not get in the way of the one
        // shared by the others.
        const QString data = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        if (blocker == QLatin1String("file")) {
            QVERIFY(writeFile(data + QStringLiteral("/VistrelFWUpdate"), "x"));
        } else if (blocker == QLatin1String("dangling")) {
            // The target is never created. An existence check on the link says no, yet a folder
            // cannot be made there, so the tool has to recognise this case separately.
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), data + QStringLiteral("/VistrelFWUpdate")));
        } else {
            const QString home = dir.filePath(QStringLiteral("home-file"));
            QVERIFY(writeFile(home, "x"));
            // The XDG variables take precedence over HOME, so they have to go before the bad HOME
            // has any effect.
            env.insert(QStringLiteral("HOME"), home);
            for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
                env.remove(QLatin1String(name));
        }
        ToolProcess first(program("window"), {}, env);
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 2")), qPrintable(first.output()));
        // Gives further attempts to make the folder time to log, so that the count of one below
        // means something.
        QTest::qWait(300);
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
        const QString out = first.output();
        QCOMPARE(out.count(QStringLiteral("cannot make the data folder")), 1);
        QVERIFY2(out.contains(reason), qPrintable(out));
    }
};

// A QCoreApplication is enough here: the windows belong to the child processes, and the test
// itself needs only an event loop for its waits and sockets.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
