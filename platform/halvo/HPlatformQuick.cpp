// The part of HPlatform that needs Qt Quick; the rest is in the core library.
#include "HPlatform.h"
#include "HPlatformPrivate.h"

#include "HalvoContext.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

void HPlatform::initializeApplication(QApplication *application, QMap<QString, QVariant> &options)
{
    HPlatformPrivate::initializeCoreApplication(application, options);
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
    if (!window)
        return;
    window->installEventFilter(HalvoContext::instance());
    if (HPlatformPrivate::firstFrameLogged()) {
        // Direct: frameSwapped comes from the render thread, and the
        // message handler is thread-safe.
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
            HPlatformPrivate::logFirstFrame();
        }, Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    }
}
