// The languages in the real executable, under Xvfb and with a simulated
// camera: the welcome page's choice restarts the tool in that language, and
// the device detected page shows each of the seven catalogs. Screenshots go
// to <build>/screenshots/i18n for review.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLockFile>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTcpServer>
#include <QtTest>

#include <unistd.h>

#include <csignal>
#include <functional>
#include <sys/types.h>

namespace {

constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 404;

// Regions of the window, in window coordinates (layout of the main window,
// the tool item and the welcome page).
const QRect kTitleLine(41, 41, 398, 30);
const QRect kStartButton(56, 276, 368, 40);
const QPoint kStartCentre(240, 296);
const QPoint kLanguageCentre(240, 346);
// The button column at the bottom of a page: primary above, secondary below.
const QPoint kSecondaryButtonCentre(240, 346);

QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// A tool process: one we started, or the one a restart started for us.
struct Tool
{
    qint64 pid = 0;
    QString window;
    QRect geometry;
    QProcess *process = nullptr;   // null for a restarted tool (not our child)
    QByteArray output;

    // Waits (bounded) until the tool's merged output holds text.
    bool waitForOutput(const QByteArray &text, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (process && !output.contains(text) && timer.elapsed() < timeoutMs) {
            process->waitForReadyRead(100);
            output += process->readAll();
        }
        return output.contains(text);
    }

    // Waits (bounded) for the process's visible 480 × 404 window.
    bool findWindow(int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs && alive(pid)) {
            const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(pid)})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (const QString &id : ids) {
                QMap<QString, int> g;
                const QStringList lines = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
                                              .split(QLatin1Char('\n'));
                for (const QString &line : lines) {
                    const int eq = line.indexOf(QLatin1Char('='));
                    if (eq > 0)
                        g.insert(line.left(eq), line.mid(eq + 1).toInt());
                }
                if (g.value(QStringLiteral("WIDTH")) == kWindowWidth && g.value(QStringLiteral("HEIGHT")) == kWindowHeight) {
                    window = id;
                    geometry = QRect(g.value(QStringLiteral("X")), g.value(QStringLiteral("Y")), kWindowWidth, kWindowHeight);
                    return true;
                }
            }
            QTest::qWait(100);
        }
        return false;
    }

    QImage grab() const
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, geometry.x(), geometry.y(), geometry.width(), geometry.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The window's picture once it shows a page (text in the title line,
    // and whatever else the caller asks) and has stopped changing for quietMs.
    QImage settled(const std::function<bool(const QImage &)> &ready = {}, int quietMs = 800,
                   int timeoutMs = 20000) const
    {
        QElapsedTimer timer;
        timer.start();
        QImage last = grab();
        QElapsedTimer quiet;
        quiet.start();
        while (timer.elapsed() < timeoutMs) {
            QTest::qWait(100);
            const QImage now = grab();
            if (now != last || !showsPage(now) || (ready && !ready(now))) {
                last = now;
                quiet.restart();
            } else if (quiet.elapsed() >= quietMs) {
                break;
            }
        }
        return last;
    }

    // The title line is shown only while a page is.
    static bool showsPage(const QImage &window)
    {
        const QImage title = window.copy(kTitleLine);
        const QRgb first = title.pixel(0, 0);
        for (int y = 0; y < title.height(); ++y) {
            for (int x = 0; x < title.width(); ++x) {
                if (title.pixel(x, y) != first)
                    return true;
            }
        }
        return false;
    }

    void click(const QPoint &at) const
    {
        const QPoint p = geometry.topLeft() + at;
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
        // Away again, so no hover colour stays in the next picture.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("1000"), QStringLiteral("760")});
    }

    void key(const QString &name) const
    {
        xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, name});
    }

    // Ends the process by its pid (it may not be our child) and waits for it.
    bool stop()
    {
        if (!alive(pid))
            return true;
        ::kill(pid_t(pid), SIGTERM);
        QElapsedTimer timer;
        timer.start();
        while (alive(pid) && timer.elapsed() < 10000)
            QTest::qWait(50);
        if (alive(pid))
            ::kill(pid_t(pid), SIGKILL);
        return !alive(pid);
    }
};

QImage region(const QImage &window, const QRect &r)
{
    return window.copy(r);
}

// Equal but for antialiasing: two runs of the same text may differ by a
// few levels at single edge pixels.
bool looksSame(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (qAbs(qRed(p) - qRed(q)) > 16 || qAbs(qGreen(p) - qGreen(q)) > 16 || qAbs(qBlue(p) - qBlue(q)) > 16)
                return false;
        }
    }
    return true;
}

} // namespace

class TestLanguages : public QObject
{
    Q_OBJECT

private:
    QString m_program = QStringLiteral(VFU_PROGRAM);
    QString m_shots;
    QString m_envFile;
    QList<QProcess *> m_started;

    QString lockPath() const
    {
        return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/VistrelFWUpdate.lock");
    }

    static void storeLanguage(const QString &code)
    {
        QSettings settings;
        if (code.isEmpty())
            settings.remove(QStringLiteral("language"));
        else
            settings.setValue(QStringLiteral("language"), code);
        settings.sync();
    }

    static QString storedLanguage()
    {
        QSettings settings;
        return settings.value(QStringLiteral("language")).toString();
    }

    // Starts the tool with the C locale (so "en" unless a language is
    // stored) and the update service pointed at a closed local port; with
    // `wrapper`, through that command (the tool's path is its last argument).
    Tool start(const QStringList &wrapper = {})
    {
        auto *process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        env.remove(QStringLiteral("LANGUAGE"));
        env.insert(QStringLiteral("VISTRELFWUPDATE_ENV"), m_envFile);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        if (wrapper.isEmpty())
            process->start(m_program, {});
        else
            process->start(wrapper.first(), wrapper.mid(1) << m_program);
        process->waitForStarted(10000);
        m_started << process;
        Tool tool;
        tool.pid = process->processId();
        tool.process = process;
        return tool;
    }

    // Opens the language selector (on English) and goes three entries
    // down, to 日本語.
    static void pickJapanese(const Tool &tool)
    {
        tool.click(kLanguageCentre);
        QTest::qWait(300);
        for (int i = 0; i < 3; ++i)
            tool.key(QStringLiteral("Down"));
        tool.key(QStringLiteral("Return"));
    }

    void save(const QImage &image, const QString &name) const
    {
        image.save(m_shots + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("VistrelFWUpdate"));
        QCoreApplication::setApplicationName(QStringLiteral("VistrelFWUpdate"));
        // Both are part of the install step: missing, they are a fault.
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X display (run through xvfb-run.sh)");
        QVERIFY2(!xdotool({QStringLiteral("getdisplaygeometry")}).isEmpty(), "xdotool is missing or cannot reach the display");
        QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));

        m_shots = qEnvironmentVariable("VFU_BINARY_DIR") + QStringLiteral("/screenshots/i18n");
        QVERIFY(QDir().mkpath(m_shots));

        // A port that was free a moment ago: the check fails at once with a
        // refused connection, as when the service cannot be reached.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        m_envFile = qEnvironmentVariable("VFU_TEST_ROOT") + QStringLiteral("/i18n.env");
        QFile env(m_envFile);
        QVERIFY(env.open(QIODevice::WriteOnly));
        env.write(QStringLiteral("<environment>"
                                 "<option key=\"server.location\">test</option>"
                                 "<option key=\"appupdate.api.test\">http://127.0.0.1:%1/tvservice_api/api/response.php</option>"
                                 "</environment>")
                      .arg(port)
                      .toUtf8());
        env.close();
    }

    void cleanup()
    {
        for (QProcess *p : std::as_const(m_started)) {
            if (QTest::currentTestFailed())
                qWarning().noquote() << "tool output:\n" << QString::fromUtf8(p->readAll());
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
        m_started.clear();
        // A restarted tool is not our child: end it by the pid in its lock.
        QLockFile lock(lockPath());
        qint64 pid = 0;
        QString host, app;
        if (lock.getLockInfo(&pid, &host, &app) && app == QLatin1String("VistrelFWUpdate")) {
            Tool left;
            left.pid = pid;
            left.stop();
        }
    }

    // Picking a language stores it and restarts the tool; the new process
    // gets the lock only once the old one has let it go, and speaks the
    // new language from its first page on.
    void pickingALanguageRestartsInIt()
    {
        storeLanguage(QStringLiteral("en"));
        Tool first = start();
        QVERIFY2(first.findWindow(), "the tool showed no window");
        const QImage english = first.settled();
        save(english, QStringLiteral("restart_1_welcome_en"));

        pickJapanese(first);

        QProcess *firstProcess = m_started.constFirst();
        QVERIFY2(firstProcess->waitForFinished(15000), "the tool did not quit for the restart");
        QCOMPARE(firstProcess->exitStatus(), QProcess::NormalExit);
        QCOMPARE(firstProcess->exitCode(), 0);
        QCOMPARE(storedLanguage(), QStringLiteral("ja"));

        // The restarted process holds the lock under its own pid: had the
        // old one still held it, the new one would have exited with 1.
        Tool second;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            QLockFile lock(lockPath());
            qint64 pid = 0;
            QString host, app;
            if (lock.getLockInfo(&pid, &host, &app) && pid != first.pid && alive(pid)) {
                second.pid = pid;
                break;
            }
            QTest::qWait(100);
        }
        QVERIFY2(second.pid, "no restarted tool took the lock");
        QVERIFY(!alive(first.pid));
        QVERIFY2(second.findWindow(), "the restarted tool showed no window");
        const QImage japanese = second.settled([&](const QImage &now) { return !looksSame(now, english); });
        save(japanese, QStringLiteral("restart_2_welcome_ja"));
        QVERIFY2(alive(second.pid), "the restarted tool exited");
        QVERIFY2(!looksSame(region(japanese, kTitleLine), region(english, kTitleLine)), "the title line did not change language");
        QVERIFY2(!looksSame(region(japanese, kStartButton), region(english, kStartButton)), "the Start button did not change language");

        // The next page speaks it too.
        second.click(kStartCentre);
        const QImage detected = second.settled([&](const QImage &now) { return !looksSame(now, japanese); }, 1500);
        save(detected, QStringLiteral("restart_3_device_ja"));
        QVERIFY(!looksSame(detected, japanese));
        QVERIFY(second.stop());

        // A tool started with "ja" stored shows exactly the same welcome page.
        Tool direct = start();
        QVERIFY(direct.findWindow());
        const QImage directJapanese = direct.settled([&](const QImage &now) { return !looksSame(now, english); });
        save(directJapanese, QStringLiteral("restart_4_direct_ja"));
        QVERIFY2(looksSame(directJapanese, japanese), "a restart and a start with the setting look different");
    }

    // A language that cannot be stored (the settings file on a read-only
    // mount, which holds for root too): no restart, the selector still
    // shows the language in use, and one line says why.
    void unstoredLanguageKeepsTheWindowAsItIs()
    {
        if (::geteuid() != 0)
            QSKIP("needs root for a read-only mount in a private mount namespace");
        storeLanguage(QStringLiteral("en"));
        const QString settings = QSettings().fileName();
        QVERIFY(QFileInfo(settings).isFile());
        Tool tool = start({QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("--propagation"),
                           QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" || exit 97; "
                                          "exec \"$1\""),
                           settings});
        QVERIFY2(tool.findWindow(), "the tool showed no window");
        const QImage english = tool.settled();
        pickJapanese(tool);

        QProcess *process = m_started.constLast();
        QVERIFY2(!process->waitForFinished(3000), "the tool quit for a restart that would come back in English");
        const QImage after = tool.settled();
        save(after, QStringLiteral("unstored_language_en"));
        QVERIFY2(looksSame(after, english), "the window no longer shows the language in use");
        QCOMPARE(storedLanguage(), QStringLiteral("en"));
        QVERIFY(tool.stop());
        process->waitForFinished(10000);
        const QString out = QString::fromUtf8(process->readAll());
        QVERIFY2(out.count(QStringLiteral("[SETTING]")) == 1, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("language could not be stored in ") + settings), qPrintable(out));
    }

    void deviceDetectedPage_data()
    {
        QTest::addColumn<QString>("code");
        for (const char *code : {"en", "zh_TW", "zh", "ja", "ko", "de", "fr"})
            QTest::newRow(code) << QString::fromLatin1(code);
    }

    // One camera is plugged in and the update service is unreachable, so the
    // device page shows the camera, its firmware and the network warning;
    // its Factory Reset leads to the confirmation with the longest text.
    void deviceDetectedPage()
    {
        QFETCH(QString, code);
        storeLanguage(code);
        Tool tool = start();
        QVERIFY2(tool.findWindow(), "the tool showed no window");
        const QImage welcome = tool.settled();
        save(welcome, QStringLiteral("welcome_") + code);

        tool.click(kStartCentre);
        // Through the checking page and back; settle on the final picture.
        QVERIFY2(tool.waitForOutput("[FAIL] "), "the online check did not fail as expected");
        const QImage detected = tool.settled([&](const QImage &now) { return !looksSame(now, welcome); });
        save(detected, QStringLiteral("deviceDetected_") + code);
        QVERIFY(!looksSame(detected, welcome));
        QVERIFY2(alive(tool.pid), "the tool exited");

        // Every language's title line differs from every other one's.
        static QMap<QString, QImage> titles;
        const QImage title = region(detected, kTitleLine);
        for (auto it = titles.cbegin(); it != titles.cend(); ++it)
            QVERIFY2(!looksSame(it.value(), title), qPrintable(code + QStringLiteral(" shows the title of ") + it.key()));
        titles.insert(code, title);

        tool.click(kSecondaryButtonCentre);
        const QImage confirmation = tool.settled([&](const QImage &now) { return !looksSame(now, detected); });
        save(confirmation, QStringLiteral("forceUpdate_") + code);
        QVERIFY(!looksSame(confirmation, detected));
        // Cancel: back to the device page, nothing flashed.
        tool.click(kSecondaryButtonCentre);
        QVERIFY(looksSame(tool.settled([&](const QImage &now) { return !looksSame(now, confirmation); }), detected));
    }
};

QTEST_MAIN(TestLanguages)
#include "tst_languages.moc"
