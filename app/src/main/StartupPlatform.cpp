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

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

// Hands what the start-up has freed back to the system: the shader builds
// of the first frames and the documents' compilation leave it free in the
// allocator's arenas of threads that then allocate little.
void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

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

// Starts the camera list's backend one turn after the next frame, once.
// Called on the interface thread: the next frame synchronised after the
// call shows what the interface thread has built so far.
class BackendStarter : public QObject
{
    Q_OBJECT

public:
    BackendStarter(QQuickWindow *window, SvMediaDevices *devices)
        : QObject(window), m_window(window), m_devices(devices)
    {
    }

public Q_SLOTS:
    void startAfterNextFrame()
    {
        QQuickWindow *window = m_window;
        SvMediaDevices *devices = m_devices;
        // Both signals come from the render thread, in this order for each
        // frame; frameSwapped, queued to the interface thread, runs on the
        // turn after that frame.
        connect(window, &QQuickWindow::beforeSynchronizing, devices, [window, devices] {
            connect(window, &QQuickWindow::frameSwapped, devices, [devices] {
                releaseFreedMemory();
                devices->startBackend();
            }, Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        }, Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        window->update();
        // Armed once: the pages loaded later find no receiver.
        deleteLater();
    }

private:
    QQuickWindow *m_window;
    SvMediaDevices *m_devices;
};

} // namespace

void vfuInitializeDocuments(QQmlApplicationEngine *engine)
{
    useCacheFolderOfThisBuild();

    // The welcome page needs no camera: Qt's multimedia backend (its plugin,
    // the libav* libraries, their codec tables) starts one event-loop turn
    // after the frame that first shows a page, off the way to that page.
    SvMediaDevices *devices = SvMediaDevices::instance();
    devices->deferBackendStart();
    QObject::connect(engine, &QQmlApplicationEngine::objectCreated, devices, [devices](QObject *object) {
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (!window)
            return;
        auto *starter = new BackendStarter(window, devices);
        QObject *pageLoader = window->findChild<QObject *>(QStringLiteral("pageLoader"));
        if (!pageLoader || !QObject::connect(pageLoader, SIGNAL(loaded()), starter, SLOT(startAfterNextFrame())))
            starter->startAfterNextFrame();
    }, Qt::SingleShotConnection);
}

#include "StartupPlatform.moc"
