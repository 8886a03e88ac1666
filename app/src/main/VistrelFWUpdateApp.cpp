#include "VistrelFWUpdateApp.h"

#include "RegisterQmlTypes.h"
#include "SingleInstance.h"
#include "StartupPlatform.h"
#include "TerminationGuard.h"
#include "SvCameraUpdateContext.h"

#include <HEnvironment.h>
#include <HPlatform.h>
#include <HalvoContext.h>

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <QMap>
#include <QQmlApplicationEngine>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>

#include <cstdio>

#include <memory>

namespace {
const QString applicationName = QStringLiteral("VistrelFWUpdate");
const QString applicationVersion = QStringLiteral(VFU_VERSION);
const QString mainDocument = QStringLiteral("qrc:///qml/VistrelFWUpdate/main.qml");
// The desktop entry's id: the window system matches the window to it.
const QString desktopFileName = QStringLiteral("com.vistrel.vistrelfwupdate");

// Every size of the program's icon carried in the resources.
QIcon programIcon()
{
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/resources/linux/icons"), {QStringLiteral("*.png")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (sizes.hasNext())
        icon.addFile(sizes.next());
    return icon;
}
} // namespace

namespace {

// --help and --version, answered before anything needs a display or the
// instance lock; -1 when neither is asked for.
int answerInformationOption(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--version" || argument == "-v") {
            std::printf("%s %s\n", qPrintable(applicationName), VFU_VERSION);
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            std::printf("Usage: %s [Qt options]\n"
                        "Updates the firmware of the Vistrel web camera: the desktop window.\n\n"
                        "Options:\n"
                        "  -h, --help     Show this help and exit.\n"
                        "  -v, --version  Show the version and exit.\n\n"
                        "Other arguments go to Qt, for example -platform NAME.\n"
                        "From a terminal or a script: vistrel-fwupdate --help.\n",
                        qPrintable(applicationName));
            return 0;
        }
    }
    return -1;
}

} // namespace

int vfuRunApplication(int &argc, char **argv)
{
    const int answered = answerInformationOption(argc, argv);
    if (answered >= 0)
        return answered;

    // Destroyed last: releasing the lock is the final step of the tear-down.
    SingleInstanceGuard guard(applicationName);
    if (!guard.tryLock()) {
        guard.requestActivation();
        return 1;
    }

    // Before the application object: the framework keeps the whole command
    // line for a restart, also the arguments Qt is about to take out.
    HPlatform::initializePlatform(argc, argv);
    vfuInitializeProcess();
    int exitCode = 0;
    {
        QApplication application(argc, argv);
        QGuiApplication::setDesktopFileName(desktopFileName);
        QGuiApplication::setWindowIcon(programIcon());
        HEnvironment::initialize(applicationName, applicationName, applicationVersion);
        SvCameraUpdateContext::installFactory();

        auto options = std::make_unique<QMap<QString, QVariant>>();
        HPlatform::initializeApplication(&application, *options);
        installTerminationGuard(&application);

        auto engine = std::make_unique<QQmlApplicationEngine>();
        HPlatform::initializeQmlEngine(engine.get(), *options);
        HalvoContext *context = HalvoContext::instance();

        registerQmlTypes();
        vfuInitializeDocuments(engine.get());
        engine->addImportPath(QStringLiteral("qrc:///qml"));
        engine->addImportPath(HPlatform::applicationResPath() + QStringLiteral("/imports"));
        engine->load(QUrl(mainDocument, QUrl::TolerantMode));

        {
            const QList<QObject *> roots = engine->rootObjects();
            QQuickWindow *window = nullptr;
            if (roots.isEmpty()) {
                qWarning("[UI] fail to load main page");
                exitCode = 1;
            } else if (!(window = qobject_cast<QQuickWindow *>(roots.first()))) {
                qWarning("[UI] fail to get main window");
                exitCode = 2;
            } else {
                HPlatform::initializeWindow(window, *options);
                QGuiApplication::setQuitOnLastWindowClosed(false);
                // A later start asks to see this window: shown if hidden or
                // minimised, else raised and focused.
                startActivationServer(&application, [windowRef = QPointer<QQuickWindow>(window), context] {
                    QQuickWindow *shown = windowRef.data();
                    if (!shown)
                        return;
                    const QWindow::Visibility visibility = shown->visibility();
                    if (visibility == QWindow::Hidden || visibility == QWindow::Minimized)
                        shown->show();
                    else if (context)
                        context->requestActivate(shown);
                }, guard.location());
                exitCode = QApplication::exec();
            }
        }

        // Tear-down: the engine (and every document object), the options,
        // then the application object with the activation server.
        engine.reset();
        options.reset();
    }
    return exitCode;
}
