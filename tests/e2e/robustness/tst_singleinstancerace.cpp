// The single-instance guard under a crowd of real processes: many starts of
// the tool at once leave exactly one running and every other exits with 1;
// then second starts against the running, listening instance each bring
// exactly one activation, and the instance keeps its lock throughout.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "ToolProcess.h"

#include <memory>
#include <vector>

namespace {

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// Ends a running instance the way the system would (SIGTERM: it quits its
// event loop and tears down), and checks that it gives its lock back.
void stopInstance(ToolProcess &p)
{
    p.process.terminate();
    QVERIFY2(p.process.waitForFinished(15000), qPrintable(p.output()));
    QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(!QFile::exists(lockPath()), "the lock file outlived its instance");
}

} // namespace

class tst_SingleInstanceRace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY2(!runtimeDir().isEmpty(), "tests run with a private XDG_RUNTIME_DIR");
        QVERIFY(!QFile::exists(lockPath()));
    }
    void cleanup() { QFile::remove(lockPath()); }

    void crowdStartsOneInstance()
    {
        const int count = envInt("VFU_RACE_PROCESSES", 20);
        std::vector<std::unique_ptr<ToolProcess>> processes;
        for (int i = 0; i < count; ++i)
            processes.push_back(std::make_unique<ToolProcess>());
        // Started back to back, before any of them can have got far.
        for (auto &p : processes)
            p->start(QStringLiteral(VFU_TOOL_EXECUTABLE));

        // All but one exit, in bounded time; the one left keeps running.
        QElapsedTimer timer;
        timer.start();
        auto running = [&processes] {
            int n = 0;
            for (auto &p : processes) {
                p->output();
                n += p->process.state() != QProcess::NotRunning ? 1 : 0;
            }
            return n;
        };
        while (running() > 1 && timer.elapsed() < 60000)
            QTest::qWait(50);
        QCOMPARE(running(), 1);
        const qint64 settled = timer.elapsed();
        QTest::qWait(1500);
        QCOMPARE(running(), 1);

        ToolProcess *winner = nullptr;
        int exitedWithOne = 0;
        for (auto &p : processes) {
            if (p->process.state() != QProcess::NotRunning) {
                winner = p.get();
                continue;
            }
            QVERIFY2(p->process.exitStatus() == QProcess::NormalExit && p->process.exitCode() == 1,
                     qPrintable(QStringLiteral("exit %1 (status %2): %3").arg(p->process.exitCode())
                                    .arg(int(p->process.exitStatus())).arg(p->output())));
            QVERIFY2(p->output().contains(QLatin1String("[UI] prevent multiple application instances")), qPrintable(p->output()));
            ++exitedWithOne;
        }
        QVERIFY(winner);
        QCOMPARE(exitedWithOne, count - 1);
        QVERIFY(QFile::exists(lockPath()));
        QVERIFY(waitForListening());
        qInfo().noquote() << QStringLiteral("race: %1 processes started at once, 1 running after %2 ms, %3 exited with 1")
                                 .arg(count).arg(settled).arg(exitedWithOne);
        stopInstance(*winner);
    }

    void quickSecondStartsEachActivateOnce()
    {
        const int starts = envInt("VFU_RACE_SECOND_STARTS", 10);
        ToolProcess first;
        first.start(QStringLiteral(VFU_RACE_PROGRAM));
        QVERIFY2(QTest::qWaitFor([&first] { return first.count(QStringLiteral("[TEST] shown 1")) == 1; }, 15000),
                 qPrintable(first.output()));
        QVERIFY(waitForListening());
        QVERIFY2(QTest::qWaitFor([&first] { return first.output().endsWith(QLatin1String("[TEST] visibility 0\n")); }, 10000),
                 qPrintable(first.output()));

        QElapsedTimer timer;
        timer.start();
        for (int k = 1; k <= starts; ++k) {
            // The real executable as the second start.
            ToolProcess second;
            second.start(QStringLiteral(VFU_TOOL_EXECUTABLE));
            QVERIFY2(second.process.waitForFinished(40000), "a second start did not end");
            QVERIFY2(second.process.exitStatus() == QProcess::NormalExit && second.process.exitCode() == 1,
                     qPrintable(second.output()));
            const QString shown = QStringLiteral("[TEST] shown %1\n").arg(k + 1);
            QVERIFY2(QTest::qWaitFor([&first, &shown] { return first.output().contains(shown); }, 10000),
                     qPrintable(QStringLiteral("start %1 brought no activation:\n%2").arg(k).arg(first.output())));
            // Hidden again before the next one, so the next is seen too.
            QVERIFY(QTest::qWaitFor([&first] { return first.output().endsWith(QLatin1String("[TEST] visibility 0\n")); }, 10000));
        }
        const qint64 elapsed = timer.elapsed();
        // No activation more than the starts made, even a little later.
        QTest::qWait(500);
        QCOMPARE(first.count(QStringLiteral("[TEST] shown ")), starts + 1);
        QCOMPARE(first.process.state(), QProcess::Running);
        QVERIFY(QFile::exists(lockPath()));
        qInfo().noquote() << QStringLiteral("race: %1 second starts in %2 ms, %3 activations")
                                 .arg(starts).arg(elapsed).arg(first.count(QStringLiteral("[TEST] shown ")) - 1);
        stopInstance(first);
    }
};

QTEST_GUILESS_MAIN(tst_SingleInstanceRace)
#include "tst_singleinstancerace.moc"
