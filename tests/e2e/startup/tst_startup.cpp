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
#include <QtTest>

#include "ToolProcess.h"

#if defined(Q_OS_UNIX)
#  include <pwd.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace {

QString program(const char *variant)
{
    return QStringLiteral(VFU_STARTUP_PROGRAMS "/%1/VistrelFWUpdate").arg(QLatin1String(variant));
}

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

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    void init()
    {
        QVERIFY2(!runtimeDir().isEmpty(), "tests run with a private XDG_RUNTIME_DIR");
        QVERIFY(!QFile::exists(lockPath()));
    }

    // A failed test may leave a killed instance's lock behind.
    void cleanup() { QFile::remove(lockPath()); }

    void failedStartExitCodes_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::addRow("document does not compile") << "broken" << 1 << "[UI] fail to load main page";
        QTest::addRow("root is not a window") << "item" << 2 << "[UI] fail to get main window";
    }

    void failedStartExitCodes()
    {
        QFETCH(QString, variant);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        ToolProcess instance(program(qPrintable(variant)), {QStringLiteral("--unknown-option"), QStringLiteral("x")});
        QVERIFY(instance.process.waitForFinished(20000));
        const QString out = instance.output();
        QCOMPARE(instance.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(instance.process.exitCode(), exitCode);
        QVERIFY2(out.contains(message), qPrintable(out));
        // The log line carries the source file's base name, the line and the function.
        QVERIFY2(QRegularExpression(QStringLiteral("VistrelFWUpdateApp\\.cpp:\\d+ .*vfuRunApplication.*: \\Q%1\\E")
                                        .arg(message)).match(out).hasMatch(), qPrintable(out));
        QVERIFY(!QFile::exists(lockPath()));
    }

    void secondStartShowsTheClosedWindow()
    {
        QTemporaryDir dir;
        ToolProcess first(program("window"), {QStringLiteral("--ignored"), QStringLiteral("argument")},
                       envWithMode(QStringLiteral("close"), dir.path()));
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] closing")), qPrintable(first.output()));
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 0")), qPrintable(first.output()));
        QVERIFY(waitForListening());
        // Closed through the system, the process lives on with its lock.
        QTest::qWait(200);
        QCOMPARE(first.process.state(), QProcess::Running);
        QVERIFY(QFile::exists(lockPath()));
        const int shownBefore = first.count(QStringLiteral("[TEST] visibility 2"));

        // Wrong messages: no reaction.
        for (const QList<QByteArray> &writes : QList<QList<QByteArray>>{
                 {"show"}, {"Show\n"}, {"SHOW"}, {"Sh", "ow"}, {"ShowShow"}}) {
            QLocalSocket client;
            client.connectToServer(socketPath(), QIODevice::WriteOnly);
            QVERIFY(client.waitForConnected(2000));
            for (const QByteArray &bytes : writes) {
                client.write(bytes);
                QVERIFY(client.waitForBytesWritten(2000));
                QTest::qWait(150);
            }
            client.disconnectFromServer();
        }
        QTest::qWait(300);
        QCOMPARE(first.count(QStringLiteral("[TEST] visibility 2")), shownBefore);

        QElapsedTimer elapsed;
        elapsed.start();
        ToolProcess second(program("window"));
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitCode(), 1);
        QVERIFY2(second.output().contains("[UI] prevent multiple application instances"), qPrintable(second.output()));
        QTRY_COMPARE(first.count(QStringLiteral("[TEST] visibility 2")), shownBefore + 1);
        QVERIFY(elapsed.elapsed() < 10000);

        // Several quick second starts: each exits 1, the first keeps running.
        for (int i = 0; i < 5; ++i) {
            ToolProcess again(program("window"));
            QVERIFY(again.process.waitForFinished(10000));
            QCOMPARE(again.process.exitCode(), 1);
        }
        QCOMPARE(first.process.state(), QProcess::Running);
        QCOMPARE(first.count(QStringLiteral("[TEST] visibility 2")), shownBefore + 1);

        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
        QVERIFY(!QFile::exists(lockPath()));
    }

    void secondStartBeforeTheServerListensExitsQuickly()
    {
        // Hold the lock the way a first instance that is still loading does.
        QLockFile lock(lockPath());
        QVERIFY(lock.tryLock(0));
        QElapsedTimer elapsed;
        elapsed.start();
        ToolProcess second(program("window"));
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitCode(), 1);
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
        stale.write(QByteArray::number(deadPid > 0 ? deadPid : 999999) + "\nVistrelFWUpdate\n"
                    + QSysInfo::machineHostName().toUtf8() + "\n");
        stale.close();

        ToolProcess first(program("window"));
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 2")), qPrintable(first.output()));
        QVERIFY(waitForListening());
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
        QVERIFY(!QFile::exists(lockPath()));
    }

    // A runtime folder that is not ours: the lock still guards, but no
    // activation socket is offered or contacted.
    void foreignRuntimeFolderFailsClosed()
    {
#if defined(Q_OS_UNIX)
        if (::geteuid() != 0)
            QSKIP("needs root to make a folder owned by another user");
        QTemporaryDir dir;
        const QString foreign = dir.path() + QStringLiteral("/run");
        QVERIFY(QDir().mkpath(foreign));
        QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
        // Qt falls back to <temp>/runtime-<user>; another user has taken that too.
        const QString temp = dir.path() + QStringLiteral("/tmp");
        const QString fallback = temp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        QVERIFY(QDir().mkpath(fallback));
        QVERIFY(::chown(QFile::encodeName(fallback).constData(), 65534, 65534) == 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), foreign);
        env.insert(QStringLiteral("TMPDIR"), temp);
        const QString tempLock = temp + QStringLiteral("/VistrelFWUpdate.lock");

        ToolProcess first(program("window"), {}, env);
        QVERIFY2(first.waitFor(QStringLiteral("no private runtime folder")), qPrintable(first.output()));
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 2")), qPrintable(first.output()));
        QVERIFY(QFile::exists(tempLock));
        QVERIFY(QDir(foreign).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
        QVERIFY(QDir(fallback).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());

        ToolProcess second(program("window"), {}, env);
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitCode(), 1);
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
        QCOMPARE(first.process.exitCode(), 0);
        QVERIFY(!QFile::exists(tempLock));
#else
        QSKIP("Unix only");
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
        QVERIFY(first.process.waitForFinished(20000));
        QCOMPARE(first.process.exitCode(), 0);
        QVERIFY2(first.output().contains("[TEST] restarting"), qPrintable(first.output()));

        // The new process logs to the data folder's log file; it must have
        // got past the single-instance guard (no hand-over to the old one).
        QElapsedTimer timer;
        timer.start();
        QByteArray content;
        while (timer.elapsed() < 20000) {
            content = readFile(logPath());
            if (content.contains("[TEST] restarted"))
                break;
            QTest::qWait(100);
        }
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
        const QString blocked = dir.filePath(QStringLiteral("config-is-a-file"));
        QVERIFY(writeFile(blocked, "x"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), blocked);
        ToolProcess first(program("window"), {}, env);
        const bool finished = first.process.waitForFinished(20000);
        if (finished && !first.output().contains("[TEST] stayed")) {
            // It restarted: the new process would do the same for ever. Hold
            // the lock until every start has handed over to us.
            QLockFile lock(lockPath());
            QTRY_VERIFY_WITH_TIMEOUT(lock.tryLock(0), 20000);
            QTest::qWait(3000);
            QFAIL(qPrintable(first.output()));
        }
        QVERIFY(finished);
        const QString out = first.output();
        QVERIFY2(QRegularExpression(QStringLiteral("\\[SETTING\\] not restarting: test.restarted could not be stored"))
                     .match(out).hasMatch(), qPrintable(out));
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
        QTest::addRow("override file is a FIFO") << "override" << "fifo" << "ignoring environment file .*: not a regular file";
        QTest::addRow("override file is /dev/zero") << "override" << "zero" << "ignoring environment file .*: not a regular file";
        QTest::addRow("override file is a folder") << "override" << "folder" << "ignoring environment file .*: not a regular file";
        QTest::addRow("override file is 1 MiB") << "override" << "large" << "ignoring environment file .*: larger than 8192 bytes";
        QTest::addRow("settings file is a FIFO") << "settings" << "fifo" << "settings file .*VistrelFWUpdate.conf is not a regular file";
        QTest::addRow("settings file is a folder") << "settings" << "folder" << "settings file .*VistrelFWUpdate.conf is not a regular file";
        QTest::addRow("organisation settings file is a FIFO") << "organisation" << "fifo" << "settings file .*config/VistrelFWUpdate.conf is not a regular file";
    }

    void unusableStartupFilesDoNotStopTheWindow()
    {
        QFETCH(QString, which);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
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
        if (which == QLatin1String("override"))
            env.insert(QStringLiteral("VISTRELFWUPDATE_ENV"), path);

        ToolProcess first(program("window"), {}, env);
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 2")), qPrintable(first.output()));
        QVERIFY2(QRegularExpression(message).match(first.output()).hasMatch(), qPrintable(first.output()));
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
        // Settings that could not be read are not written over the file either.
        if (which != QLatin1String("override"))
            QVERIFY(!QFileInfo(path).isFile());
        QDir(dir.path()).removeRecursively();
        QFile::remove(path);
        QDir(path).removeRecursively();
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
        const QString data = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        if (blocker == QLatin1String("file")) {
            QVERIFY(writeFile(data + QStringLiteral("/VistrelFWUpdate"), "x"));
        } else if (blocker == QLatin1String("dangling")) {
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), data + QStringLiteral("/VistrelFWUpdate")));
        } else {
            const QString home = dir.filePath(QStringLiteral("home-file"));
            QVERIFY(writeFile(home, "x"));
            env.insert(QStringLiteral("HOME"), home);
            for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
                env.remove(QLatin1String(name));
        }
        ToolProcess first(program("window"), {}, env);
        QVERIFY2(first.waitFor(QStringLiteral("\\[TEST\\] visibility 2")), qPrintable(first.output()));
        QTest::qWait(300);
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(10000));
        const QString out = first.output();
        QCOMPARE(out.count(QStringLiteral("cannot make the data folder")), 1);
        QVERIFY2(out.contains(reason), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
