#include "HPlatform.h"
#include "HPlatformPrivate.h"

#include "HEnvironment.h"
#include "HLog.h"
#include "HalvoContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTranslator>

#if defined(Q_OS_UNIX)
#  include <QSocketNotifier>
#  include <csignal>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

namespace {
QTranslator *installedTranslator = nullptr;
QTranslator *installedQtTranslator = nullptr;

// Qt's own catalog for the language, beside ours: it names what Qt's own
// words name (such as "Close" for a screen reader) without adding entries
// to the program's catalogs. Missing (a build without Qt's translations),
// the words stay English.
void installQtTranslation(const QString &language)
{
    if (installedQtTranslator)
        return;
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return;
    }
    installedQtTranslator = translator;
    QCoreApplication::installTranslator(translator);
}

// "first frame" when the main window has shown its first frame; off unless
// QT_LOGGING_RULES="halvo.startup.info=true" (the start-up benchmark).
Q_LOGGING_CATEGORY(lcStartup, "halvo.startup", QtWarningMsg)

#if defined(Q_OS_UNIX)
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// SIGTERM (log-out, shutdown), SIGINT and SIGHUP quit the event loop, so the
// normal tear-down runs and the single-instance lock file is removed.
void quitOnTerminationSignals(QObject *application)
{
    // A caller with a QGuiApplication (Qt Quick Test's runner) hands in no
    // QApplication; the application object still owns the notifier then.
    QObject *owner = application ? application : QCoreApplication::instance();
    if (!owner || signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}
#endif
} // namespace

void HPlatform::initializePlatform(int &argc, char **argv)
{
    HPlatformPrivate::keepCommandLine(argc, argv);
    HLog::install();
#if defined(Q_OS_UNIX)
    // A restarted process inherits the old one's standard error; once its
    // reader is gone, a log line must not kill the process.
    ::signal(SIGPIPE, SIG_IGN);
#endif
}

void HPlatformPrivate::initializeCoreApplication(QObject *application, QMap<QString, QVariant> &options)
{
#if defined(Q_OS_UNIX)
    quitOnTerminationSignals(application);
#else
    Q_UNUSED(application);
#endif
    // Without a usable log in the data folder, the window keeps one in its
    // cache folder, so a user still has a log to send.
    HLog::openLogFile(HPlatform::logFilePath(), HPlatform::fallbackLogFilePath());
    const QString language = HPlatform::currentLanguage();
    options.insert(QStringLiteral("language"), language);
    HPlatform::installTranslation(language);
    installQtTranslation(language);
}

void HPlatformPrivate::logFirstFrame()
{
    qCInfo(lcStartup, "first frame");
}

bool HPlatformPrivate::firstFrameLogged()
{
    return lcStartup().isInfoEnabled();
}

QString HPlatform::applicationResPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/resources");
}

QString HPlatform::currentLanguage()
{
    QString language = HalvoContext::instance()->setting(QStringLiteral("language")).toString();
    if (language.isEmpty())
        language = HEnvironment::value(QStringLiteral("language")).toString();
    if (language.isEmpty())
        language = QLocale::system().name();
    if (language.isEmpty() || language == QLatin1String("C"))
        language = QStringLiteral("en");
    return language;
}

bool HPlatform::installTranslation(const QString &language)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    const QString base = QStringLiteral("%1_%2").arg(HEnvironment::applicationName(), language);
    // Only the language's own catalog (or its base language's) may load: the
    // search would otherwise end at the bare "<name>.qm".
    bool loaded = false;
    QString candidate = base;
    while (!loaded) {
        loaded = translator->load(candidate, QStringLiteral(":/translations"), QStringLiteral("\x01"));
        const int cut = candidate.lastIndexOf(QLatin1Char('_'));
        if (loaded || cut <= HEnvironment::applicationName().size())
            break;
        candidate.truncate(cut);
    }
    if (!loaded) {
        delete translator;
        return false;
    }
    if (installedTranslator) {
        QCoreApplication::removeTranslator(installedTranslator);
        delete installedTranslator;
    }
    installedTranslator = translator;
    QCoreApplication::installTranslator(translator);
    return true;
}

QString HPlatform::logFilePath()
{
    const QString dir = HEnvironment::dataDirPath();
    // A folder we cannot write has been named already; no second line for its log.
    if (dir.isEmpty() || !QFileInfo(dir).isWritable())
        return {};
    return dir + QLatin1Char('/') + HEnvironment::applicationName() + QStringLiteral(".log");
}

QString HPlatform::fallbackLogFilePath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return {};
    return dir + QLatin1Char('/') + HEnvironment::applicationName() + QStringLiteral(".log");
}
