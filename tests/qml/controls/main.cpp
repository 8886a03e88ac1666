#include "HalvoRectShape.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

// The controls as the application sees them: the Material style, the shape
// item under its document name, and the module from the embedded resources.
class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        qmlRegisterType<HalvoRectShape>("SvCameraUpdate.Controls", 1, 0, "VFURectShape");
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:///qml"));
        // Where the gallery test saves its pictures for review.
        engine->rootContext()->setContextProperty(
                QStringLiteral("galleryFolder"),
                qEnvironmentVariable("VFU_GALLERY_DIR", QDir::currentPath()));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(controls, Setup)

#include "main.moc"
