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
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace {
const QString applicationName = QStringLiteral("VistrelFWUpdate");
const QString applicationVersion = QStringLiteral("1.0.0.9");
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

int vfuRunApplication(int &argc, char **argv)
{
    // Destroyed last: releasing the lock is the final step of the tear-down.
    SingleInstanceGuard guard(applicationName);
    if (!guard.tryLock()) {
        guard.requestActivation();
        return 1;
    }

    // A restart must get every argument, also those the application
    // object is about to take out.
    HalvoContext::keepCommandLine(argc, argv);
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
                startActivationServer(&application, window, context, guard.location());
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
