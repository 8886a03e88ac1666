// A flashing job holds off sleep, shutdown and idle through the login
// manager on the system bus, and gives the inhibitor back when it ends;
// without a bus or a willing login manager the job runs all the same.
// The bus is a private dbus-daemon with a stand-in login manager.
#include <SvActiveJob.h>
#include <SvSessionInhibitor.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeLogin1.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A bus socket that takes connections and never says a word: a hung or
// stopped bus daemon (the kernel completes the connections on its own).
class MuteBus
{
public:
    explicit MuteBus(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
        m_listening = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
            && ::listen(m_fd, 16) == 0;
    }
    ~MuteBus()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isListening() const { return m_listening; }

private:
    int m_fd = -1;
    bool m_listening = false;
};

// A bus that lets us in and then answers as scripted: the program must
// give up with one line, never crash or wait on, whatever a bus sends.
class ScriptedBus : public QObject
{
public:
    // With `closeAfter`, the bus goes away right after its answer.
    explicit ScriptedBus(const QString &path, const QByteArray &afterAuth, const QByteArray &afterBegin,
                         bool closeAfter = false)
        : m_afterAuth(afterAuth), m_afterBegin(afterBegin), m_closeAfter(closeAfter)
    {
        m_server.listen(path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            QLocalSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                m_in += socket->readAll();
                if (!m_authed && m_in.contains("\r\n")) {
                    m_authed = true;
                    socket->write(m_afterAuth);
                    if (m_afterAuth.isEmpty())
                        socket->disconnectFromServer();
                }
                if (!m_begun && m_in.contains("BEGIN\r\n")) {
                    m_begun = true;
                    socket->write(m_afterBegin);
                    if (m_closeAfter)
                        socket->disconnectFromServer();
                }
            });
        });
    }
    bool isListening() const { return m_server.isListening(); }

    // A method return to `serial` with the given signature, header fields
    // and body, little-endian.
    static QByteArray reply(quint32 serial, const QByteArray &signature, quint32 fds, const QByteArray &body,
                            quint32 bodyLength, const QByteArray &errorName = {})
    {
        QByteArray m(errorName.isEmpty() ? "l\x02\x00\x01" : "l\x03\x00\x01", 4);
        auto u32 = [&m](quint32 v) {
            while (m.size() % 4)
                m.append('\0');
            for (int i = 0; i < 4; ++i)
                m.append(char((v >> (8 * i)) & 0xff));
        };
        auto field = [&m](char code, char type) {
            while (m.size() % 8)
                m.append('\0');
            m.append(code);
            m.append('\x01');
            m.append(type);
            m.append('\0');
        };
        u32(bodyLength);
        u32(7);
        u32(0);
        field(5, 'u');
        u32(serial);
        if (!errorName.isEmpty()) {
            field(4, 's');
            u32(quint32(errorName.size()));
            m += errorName;
            m.append('\0');
        }
        if (!signature.isEmpty()) {
            field(8, 'g');
            m.append(char(signature.size()));
            m += signature;
            m.append('\0');
        }
        if (fds) {
            field(9, 'u');
            u32(fds);
        }
        const quint32 fieldsLength = quint32(m.size() - 16);
        for (int i = 0; i < 4; ++i)
            m[12 + i] = char((fieldsLength >> (8 * i)) & 0xff);
        while (m.size() % 8)
            m.append('\0');
        return m + body;
    }

private:
    QLocalServer m_server;
    QByteArray m_afterAuth;
    QByteArray m_afterBegin;
    QByteArray m_in;
    bool m_closeAfter = false;
    bool m_authed = false;
    bool m_begun = false;
};

SvSessionInhibitor *inhibitorOf(SvActiveJob *job)
{
    return job->findChild<SvSessionInhibitor *>();
}

} // namespace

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

    // A bus that accepts and never answers: the job starts and ends at
    // once, and one line says that nothing holds off sleep, and why.
    void hungBusDoesNotHoldUpTheJob()
    {
        QTemporaryDir dir;
        MuteBus bus(dir.filePath(QStringLiteral("hung-bus")));
        QVERIFY(bus.isListening());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath(QStringLiteral("hung-bus"))));
        SvActiveJob *job = SvActiveJob::instance();
        for (int round = 1; round <= 2; ++round) {
            QSignalSpy unavailable(inhibitorOf(job), &SvSessionInhibitor::unavailable);
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("not held off during the job: the system bus .*hung-bus "
                                                                   "did not answer within \\d+ s")));
            QElapsedTimer timer;
            timer.start();
            QVERIFY(job->begin(QStringLiteral("update")));
            QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
            // The event loop keeps running meanwhile, and the wait ends.
            QVERIFY(unavailable.wait(15000));
            QCOMPARE(unavailable.count(), 1);
            QVERIFY(!inhibitorOf(job)->isHeld());
            timer.restart();
            job->end();
            QVERIFY(timer.elapsed() < 1000);
        }
    }

    // Whatever a bus sends back: the job runs, one line says why nothing
    // is held, and the wait ends.
    void strangeBusAnswersAreSaid_data()
    {
        const QByteArray agree = "OK 0123456789abcdef\r\nAGREE_UNIX_FD\r\n";
        const QByteArray hello = ScriptedBus::reply(1, "s", 0, QByteArray("\x04\0\0\0:1.1\0", 9), 9);
        QTest::addColumn<QByteArray>("afterAuth");
        QTest::addColumn<QByteArray>("afterBegin");
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("closeAfter");
        QTest::addRow("closes at once") << QByteArray() << QByteArray() << "closed the connection" << false;
        QTest::addRow("not D-Bus") << QByteArray("HTTP/1.1 400 Bad Request\r\n") << QByteArray() << "did not let us in" << false;
        QTest::addRow("endless line") << QByteArray(4096, 'x') << QByteArray() << "does not speak D-Bus" << false;
        QTest::addRow("no descriptors") << QByteArray("OK 0123456789abcdef\r\nERROR\r\n") << QByteArray()
                                        << "cannot pass the inhibitor's descriptor" << false;
        QTest::addRow("garbage message") << agree << QByteArray(64, 'X') << "not a D-Bus message" << false;
        QTest::addRow("4 GiB body") << agree << ScriptedBus::reply(1, "", 0, {}, 0xffffffffu) << "not a D-Bus message" << false;
        QTest::addRow("grant without its descriptor")
            << agree << hello + ScriptedBus::reply(2, "h", 1, QByteArray(4, '\0'), 4) << "lost a descriptor" << false;
        QTest::addRow("grant naming no descriptor")
            << agree << hello + ScriptedBus::reply(2, "h", 0, QByteArray(4, '\0'), 4)
            << "answered without a descriptor" << false;
        const QByteArray refusal("\x10\0\0\0not allowed here\0", 21);
        QTest::addRow("refuses, then goes away")
            << agree << hello + ScriptedBus::reply(2, "s", 0, refusal, 21, "org.freedesktop.DBus.Error.AccessDenied")
            << "did not grant an inhibitor (org.freedesktop.DBus.Error.AccessDenied: not allowed here)" << true;
    }

    void strangeBusAnswersAreSaid()
    {
        QFETCH(QByteArray, afterAuth);
        QFETCH(QByteArray, afterBegin);
        QFETCH(QString, why);
        QFETCH(bool, closeAfter);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("strange-bus"));
        ScriptedBus bus(path, afterAuth, afterBegin, closeAfter);
        QVERIFY(bus.isListening());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(path));
        SvActiveJob *job = SvActiveJob::instance();
        QSignalSpy unavailable(inhibitorOf(job), &SvSessionInhibitor::unavailable);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not held off during the job: .*")
                                                              + QRegularExpression::escape(why)));
        QVERIFY(job->begin(QStringLiteral("update")));
        QVERIFY(unavailable.wait(10000));
        QCOMPARE(unavailable.count(), 1);
        QVERIFY(!inhibitorOf(job)->isHeld());
        job->end();
    }

    // A login manager that answers after the old call time-out, during a
    // longer job: the grant is kept until the job ends.
    void lateGrantIsKeptUntilTheJobEnds()
    {
        FakeLogin1 fake;
        QVERIFY(fake.start({QStringLiteral("--answer-after"), QStringLiteral("6")}));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", fake.address().toUtf8());
        SvActiveJob *job = SvActiveJob::instance();
        QSignalSpy held(inhibitorOf(job), &SvSessionInhibitor::held);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("the login manager has not answered within \\d+ s; "
                                                               "sleep and shutdown are not held off until it does")));
        QVERIFY(job->begin(QStringLiteral("update")));
        QTRY_COMPARE_WITH_TIMEOUT(fake.count("inhibit"), 1, 10000);
        QVERIFY(held.wait(15000));
        QVERIFY(inhibitorOf(job)->isHeld());
        // Still held a while later, while the job runs.
        QTest::qWait(1500);
        QCOMPARE(fake.count("grant"), 1);
        QCOMPARE(fake.count("release"), 0);
        job->end();
        QTRY_COMPARE(fake.count("release"), 1);
    }

    // A login manager that never answers a short job: nothing was held,
    // and the job's end says so in one line.
    void silentLoginManagerIsSaidAtTheJobsEnd()
    {
        FakeLogin1 fake;
        QVERIFY(fake.start({QStringLiteral("--answer-after"), QStringLiteral("60")}));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", fake.address().toUtf8());
        SvActiveJob *job = SvActiveJob::instance();
        QVERIFY(job->begin(QStringLiteral("factory reset")));
        QTRY_COMPARE_WITH_TIMEOUT(fake.count("inhibit"), 1, 10000);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("not held off during the job: the login manager did not "
                                                               "answer before the job ended")));
        job->end();
        QTest::qWait(300);
        QCOMPARE(fake.count("release"), 0);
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
