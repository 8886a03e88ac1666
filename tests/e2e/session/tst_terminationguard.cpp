// Termination signals quit at once outside a flashing job; during one they
// wait for it to end and for its result to be shown.
#include <HEnvironment.h>
#include <HPlatform.h>
#include <SvActiveJob.h>
#include <TerminationGuard.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

class TestTerminationGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // As the program starts: the framework's platform start-up (with its
    // handlers for these signals), then the guard.
    void initTestCase()
    {
        HEnvironment::initialize(QStringLiteral("VistrelFWUpdate"), QStringLiteral("VistrelFWUpdate"),
                                 QStringLiteral("1.0.0.9"));
        QMap<QString, QVariant> options;
        HPlatform::initializeApplication(qobject_cast<QApplication *>(QCoreApplication::instance()), options);
        QCOMPARE(::sigaction(SIGQUIT, nullptr, &m_quitBefore), 0);
        installTerminationGuard(QCoreApplication::instance());
        QVERIFY(m_lockFolder.isValid());
        SvActiveJob::setLockFolder(m_lockFolder.path());
    }

    // The job object is shared by the rows, so a row that failed halfway must not leave it active
    // for the next begin().
    void cleanup() { SvActiveJob::instance()->end(); }

    void signalQuits_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("duringJob");
        for (const auto &[sig, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
            QTest::addRow("%s outside a job", name) << sig << false;
            QTest::addRow("%s during a job", name) << sig << true;
        }
        // Ctrl+\ must not kill a flash; outside one its default stays
        // (checked below, since it would end this test).
        QTest::addRow("SIGQUIT during a job") << int(SIGQUIT) << true;
    }

    void signalQuits()
    {
        QFETCH(int, sig);
        QFETCH(bool, duringJob);
        SvActiveJob *job = SvActiveJob::instance();
        constexpr int jobMs = 1000;
        if (duringJob) {
            QVERIFY(job->begin(QStringLiteral("update")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the running update goes on; quitting once it has ended"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("still waiting for the running update"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the job has ended; quitting in"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("quitting after the job"));
            QTimer::singleShot(jobMs, job, [job] {
                QVERIFY(job->isActive());
                job->end();
            });
        }
        QTimer::singleShot(50, [sig, duringJob] {
            std::raise(sig);
            // A second request while waiting changes nothing.
            if (duringJob)
                QTimer::singleShot(200, [sig] { std::raise(sig); });
        });
        bool timedOut = false;
        QTimer::singleShot(20000, qApp, [&timedOut] {
            timedOut = true;
            QCoreApplication::exit(3);
        });
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!timedOut);
        if (duringJob) {
            QVERIFY(!job->isActive());
            // Coarse timers may fire up to 5 % early.
            QVERIFY2(elapsed.elapsed() >= jobMs + terminationResultShownMs * 9 / 10, qPrintable(QString::number(elapsed.elapsed())));
        } else {
            QVERIFY2(elapsed.elapsed() < jobMs, qPrintable(QString::number(elapsed.elapsed())));
        }
        struct sigaction quit = {};
        QCOMPARE(::sigaction(SIGQUIT, nullptr, &quit), 0);
        // Given back once the job is over: the default, or ignored when
        // this test was started with it ignored.
        QVERIFY(quit.sa_handler == m_quitBefore.sa_handler);
    }

private:
    QTemporaryDir m_lockFolder;
    struct sigaction m_quitBefore = {};
};

// Creates a QApplication, which the cast in initTestCase() needs.
QTEST_MAIN(TestTerminationGuard)
#include "tst_terminationguard.moc"
