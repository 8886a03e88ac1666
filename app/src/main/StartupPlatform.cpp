#include "StartupPlatform.h"

#include "SvMediaDevices.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>

void vfuInitializeProcess()
{
#if defined(Q_OS_LINUX)
    // Qt 6.4's GStreamer backend numbers cameras ("0", "1", …) and so hides
    // their USB ids; the FFmpeg backend lists /dev/video nodes, which sysfs
    // maps to the ids (SvCameraId). A user's own choice stays in force.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
}

namespace {

// The engine caches a compiled document under a name made from its path
// alone and checks only the source's time stamp, so two programs with the
// same name (one cache folder) and a document at the same qrc: path from
// files of the same time stamp would hand each other their compiled
// documents. A cache folder per executable file (path, size, time) keeps
// each build to its own. QML_DISABLE_DISK_CACHE would avoid that too, but
// it also turns off the compiled documents that Qt's own Controls and
// Material style carry inside Qt's libraries: those would then be compiled
// from source on every start (about 16 documents, some 30 M instructions).
void useCacheFolderOfThisBuild()
{
    if (qEnvironmentVariableIsSet("QML_DISK_CACHE_PATH"))
        return;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty())
        return;
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    const QByteArray identity = executable.absoluteFilePath().toUtf8() + '\n'
        + QByteArray::number(executable.size()) + '\n'
        + QByteArray::number(executable.lastModified().toMSecsSinceEpoch());
    const QByteArray key = QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16);
    // The engine appends the file name to this text as it stands.
    qputenv("QML_DISK_CACHE_PATH", QFile::encodeName(base + QStringLiteral("/qmlcache/") + QString::fromLatin1(key) + QLatin1Char('/')));
}

} // namespace

void vfuInitializeDocuments(QQmlApplicationEngine *engine)
{
    useCacheFolderOfThisBuild();

    // The welcome page needs no camera: Qt's multimedia backend (its plugin,
    // the libav* libraries, their codec tables) starts one event-loop turn
    // after the main window's first frame, off the way to that frame.
    SvMediaDevices *devices = SvMediaDevices::instance();
    devices->deferBackendStart();
    QObject::connect(engine, &QQmlApplicationEngine::objectCreated, devices, [devices](QObject *object) {
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (!window)
            return;
        // frameSwapped comes from the render thread; queued to the camera
        // list's (the user interface) thread, it runs on the next turn.
        QObject::connect(window, &QQuickWindow::frameSwapped, devices, [devices] { devices->startBackend(); },
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }, Qt::SingleShotConnection);
}
