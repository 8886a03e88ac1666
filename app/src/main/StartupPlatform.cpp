#include "StartupPlatform.h"

#include "SvCameraUpdateContext.h"
#include "SvMediaDevices.h"
#include "SvMultimediaCameras.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
    // The welcome page needs no camera: Qt's multimedia backend (its plugin,
    // the libav* libraries, their codec tables) starts one event-loop turn
    // after the frame that first shows a page, off the way to that page.
    SvMediaDevices *devices = SvMediaDevices::instance();
    SvMultimediaCameras::install(devices);
    devices->deferBackendStart();
    QObject::connect(engine, &QQmlApplicationEngine::objectCreated, devices, [devices](QObject *object) {
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (!window)
            return;
        auto *starter = new BackendStarter(window, devices);
        // The first page is usually built with the window, before this
        // signal: then the next frame is the one that shows it.
        auto *context = qobject_cast<SvCameraUpdateContext *>(HalvoContext::instance());
        if (!context || context->isPageShown()) {
            starter->startAfterNextFrame();
            return;
        }
        QObject::connect(context, &SvCameraUpdateContext::firstPageShown, starter,
                         &BackendStarter::startAfterNextFrame, Qt::SingleShotConnection);
    }, Qt::SingleShotConnection);
}

#include "StartupPlatform.moc"
