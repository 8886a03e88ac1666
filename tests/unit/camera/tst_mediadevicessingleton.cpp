// The camera list singleton: one instance under concurrent first calls, on
// the application thread, destroyed exactly once by the framework clean-up.
#include "SvMediaDevices.h"

#include <QCameraDevice>
#include <QMediaDevices>

#include <QGuiApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {
std::atomic<int> destroyedCount{0};
}

class TestMediaDevicesSingleton : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void concurrentFirstCalls()
    {
        // The backend (and its /dev watcher) belongs on this thread.
        QMediaDevices::videoInputs();
        constexpr int count = 8;
        QSemaphore ready, go;
        // Atomic: QThread::wait() orders the threads' writes before the
        // reads below, but inside Qt, where ThreadSanitizer cannot see it.
        std::vector<std::atomic<SvMediaDevices *>> seen(count);
        std::vector<QThread *> threads;
        for (int i = 0; i < count; ++i) {
            threads.push_back(QThread::create([&, i] {
                ready.release();
                go.acquire();
                seen[size_t(i)].store(SvMediaDevices::instance(), std::memory_order_release);
            }));
            threads.back()->start();
        }
        ready.acquire(count);
        go.release(count);
        for (QThread *t : threads) {
            QVERIFY(t->wait(10000));
            delete t;
        }
        SvMediaDevices *first = SvMediaDevices::instance();
        QVERIFY(first);
        for (const std::atomic<SvMediaDevices *> &p : seen)
            QCOMPARE(p.load(std::memory_order_acquire), first);
        QCOMPARE(first->thread(), QCoreApplication::instance()->thread());
        connect(first, &QObject::destroyed, [] { ++destroyedCount; });
    }
};

int main(int argc, char **argv)
{
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        TestMediaDevicesSingleton test;
        result = QTest::qExec(&test, argc, argv);
        if (destroyedCount != 0) {
            std::fprintf(stderr, "FAIL: the camera list was destroyed before the application object\n");
            return 1;
        }
    }
    // The application object is gone: its clean-up must have run once.
    if (destroyedCount != 1) {
        std::fprintf(stderr, "FAIL: the camera list was destroyed %d times, expected once\n", destroyedCount.load());
        return 1;
    }
    std::printf("PASS: the camera list was destroyed once, with the application object\n");
    return result;
}

#include "tst_mediadevicessingleton.moc"
