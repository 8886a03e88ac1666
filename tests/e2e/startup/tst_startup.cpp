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

    void restartStartsTheNewProcessAfterTheLockIsReleased()
    {
        QTemporaryDir dir;
        ToolProcess first(program("window"), {}, envWithMode(QStringLiteral("restart"), dir.path()));
        QVERIFY(first.process.waitForFinished(20000));
        QCOMPARE(first.process.exitCode(), 0);
        QVERIFY2(first.output().contains("[TEST] restarting"), qPrintable(first.output()));

        // The new process logs to the data folder's log file; it must have
        // got past the single-instance guard (no hand-over to the old one).
        const QString log = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/VistrelFWUpdate/VistrelFWUpdate/VistrelFWUpdate.log");
        QElapsedTimer timer;
        timer.start();
        QByteArray content;
        while (timer.elapsed() < 20000) {
            QFile f(log);
            if (f.open(QIODevice::ReadOnly))
                content = f.readAll();
            if (content.contains("[TEST] restarted"))
                break;
            QTest::qWait(100);
        }
        QVERIFY2(content.contains("[TEST] restarted"), content.constData());
        QVERIFY(!content.contains("prevent multiple application instances"));
        // The new process quits by itself; its lock goes with it.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(lockPath()), 20000);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
