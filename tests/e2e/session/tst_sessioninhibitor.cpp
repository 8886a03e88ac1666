// A flashing job holds off sleep, shutdown and idle through the login
// manager on the system bus, and gives the inhibitor back when it ends;
// without a bus or a willing login manager the job runs all the same.
// The bus is a private dbus-daemon with a stand-in login manager.
#include <SvActiveJob.h>
#include <SvSessionInhibitor.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeLogin1.h"

class TestSessionInhibitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("VistrelFWUpdate"));
        QCoreApplication::setOrganizationName(QStringLiteral("VistrelFWUpdate"));
        // The job lock of this test alone, not the machine's.
        QVERIFY(m_lockFolder.isValid());
        SvActiveJob::setLockFolder(m_lockFolder.path());
    }

    void cleanup() { SvActiveJob::instance()->end(); }

    void jobHoldsOffSleepWhileItRuns_data()
    {
        QTest::addColumn<QString>("login1");
        QTest::addColumn<QString>("trail");
        QTest::addColumn<QString>("warning");
        QTest::addRow("granted") << "granted" << "inhibit 1, release 1, inhibit 2, release 2" << "";
        QTest::addRow("refused") << "refused" << "inhibit 1, inhibit 2"
                                 << "not held off during the job: the login manager did not grant";
        QTest::addRow("no login manager") << "absent" << ""
                                          << "not held off during the job: no login manager on the system bus";
        QTest::addRow("no system bus") << "none" << "" << "not held off during the job: no system bus";
        QTest::addRow("bus socket that does not answer")
            << "dead" << "" << "not held off during the job: no system bus";
    }

    void jobHoldsOffSleepWhileItRuns()
    {
        QFETCH(QString, login1);
        QFETCH(QString, trail);
        QFETCH(QString, warning);
        FakeLogin1 fake;
        QTemporaryDir nowhere;
        if (login1 == QLatin1String("none")) {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(nowhere.filePath("no-bus")));
        } else if (login1 == QLatin1String("dead")) {
            // Something is there, but no bus listens on it.
            QFile dead(nowhere.filePath("dead-bus"));
            QVERIFY(dead.open(QIODevice::WriteOnly));
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dead.fileName()));
        } else {
            QVERIFY(fake.start(login1 == QLatin1String("refused")  ? QStringList{"--refuse"}
                               : login1 == QLatin1String("absent") ? QStringList{"--bus-only"}
                                                                   : QStringList{}));
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", fake.address().toUtf8());
        }

        SvActiveJob *job = SvActiveJob::instance();
        for (int round = 1; round <= 2; ++round) {
            if (!warning.isEmpty())
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
            QVERIFY(job->begin(QStringLiteral("update")));
            QVERIFY(job->isActive());
            if (login1 == QLatin1String("granted") || login1 == QLatin1String("refused"))
                QTRY_COMPARE(fake.count("inhibit"), round);
            else
                QTest::qWait(300); // for the warning
            // Held for as long as the job runs.
            QTest::qWait(300);
            QCOMPARE(fake.count("release"), login1 == QLatin1String("granted") ? round - 1 : 0);
            job->end();
            if (login1 == QLatin1String("granted"))
                QTRY_COMPARE(fake.count("release"), round);
        }
        QTest::qWait(200);
        QCOMPARE(fake.trail(), trail);
        if (trail.isEmpty())
            return;
        const QJsonObject call = fake.records().first();
        QCOMPARE(call.value("what").toString(), QStringLiteral("sleep:shutdown:idle"));
        QCOMPARE(call.value("mode").toString(), QStringLiteral("block"));
        QCOMPARE(call.value("who").toString(), QStringLiteral("VistrelFWUpdate"));
        QVERIFY2(call.value("why").toString().contains("update"), qPrintable(call.value("why").toString()));
    }

    // The job ends before the login manager has answered: the descriptor
    // that arrives late must not keep sleep blocked.
    void jobEndingBeforeTheAnswerLeavesNothingHeld()
    {
        FakeLogin1 fake;
        QVERIFY(fake.start());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", fake.address().toUtf8());
        SvActiveJob *job = SvActiveJob::instance();
        for (int i = 0; i < 5; ++i) {
            QVERIFY(job->begin(QStringLiteral("factory reset")));
            job->end();
        }
        QTest::qWait(1000);
        QCOMPARE(fake.count("release"), fake.count("inhibit"));
    }

    // A program that quits during a job closes the inhibitor with it.
    void inhibitorEndsWithItsOwner()
    {
        FakeLogin1 fake;
        QVERIFY(fake.start());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", fake.address().toUtf8());
        auto inhibitor = std::make_unique<SvSessionInhibitor>();
        QSignalSpy held(inhibitor.get(), &SvSessionInhibitor::held);
        inhibitor->acquire(QStringLiteral("test"));
        QVERIFY(held.wait(10000));
        QVERIFY(inhibitor->isHeld());
        QCOMPARE(fake.count("release"), 0);
        inhibitor.reset();
        QTRY_COMPARE(fake.count("release"), 1);
    }

private:
    QTemporaryDir m_lockFolder;
};

QTEST_GUILESS_MAIN(TestSessionInhibitor)
#include "tst_sessioninhibitor.moc"
