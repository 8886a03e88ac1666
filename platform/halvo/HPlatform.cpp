#include "HPlatform.h"

#include "HEnvironment.h"
#include "HLog.h"
#include "HalvoContext.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>

namespace {
QTranslator *installedTranslator = nullptr;
}

void HPlatform::initializePlatform(int &argc, char **argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    HLog::install();
#if defined(Q_OS_LINUX)
    // Qt 6.4's GStreamer backend numbers cameras ("0", "1", …) and so hides
    // their USB ids; the FFmpeg backend lists /dev/video nodes, which sysfs
    // maps to the ids. A user's own choice stays in force.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
}

void HPlatform::initializeApplication(QApplication *application, QMap<QString, QVariant> &options)
{
    Q_UNUSED(application);
    HLog::openLogFile(logFilePath());
    const QString language = currentLanguage();
    options.insert(QStringLiteral("language"), language);
    installTranslation(language);
    if (!qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
}

void HPlatform::initializeQmlEngine(QQmlApplicationEngine *engine, QMap<QString, QVariant> &options)
{
    Q_UNUSED(engine);
    QList<QString> features;
    HalvoContext::instance()->onQmlFeatures(features);
    options.insert(QStringLiteral("qmlFeatures"), QVariant(features));
}

void HPlatform::initializeWindow(QQuickWindow *window, QMap<QString, QVariant> &options)
{
    Q_UNUSED(options);
    if (window)
        window->installEventFilter(HalvoContext::instance());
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
    if (dir.isEmpty())
        return {};
    return dir + QLatin1Char('/') + HEnvironment::applicationName() + QStringLiteral(".log");
}
