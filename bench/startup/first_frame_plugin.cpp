// Loaded into the measured program by Qt itself (QT_QPA_GENERIC_PLUGINS,
// QT_PLUGIN_PATH), so the tool and the bare window are measured the same way
// and neither carries benchmark code. It reports the first frame of the
// first Qt Quick window on standard error and ends the process there
// (VFU_BENCH_END=frame), or goes on and reports the peak memory at a given
// time after the start (VFU_BENCH_END=<milliseconds>), or reports and ends
// at the first frame that shows the item whose objectName is in
// VFU_BENCH_CONTENT (VFU_BENCH_END=content): a window whose content is
// built after its first frame shows it only then. Times are counted
// from VFU_BENCH_T0_NS, the CLOCK_MONOTONIC time at which the benchmark
// started the process. The process ends with _exit: no tear-down is
// measured, and callgrind's count ends at the frame.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGenericPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <memory>

#include <ctime>
#include <unistd.h>

namespace {

qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Async-signal-safe enough for the render thread: one write, no Qt.
void report(const QByteArray &line)
{
    const QByteArray text = "vfu-bench " + line + '\n';
    [[maybe_unused]] const ssize_t written = ::write(2, text.constData(), size_t(text.size()));
}

QByteArray peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return "0";
    // /proc files report size 0: read them to the end, not up to atEnd().
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0);
    }
    return "0";
}

class FirstFrameWatch : public QObject
{
public:
    FirstFrameWatch()
    {
        t0 = qEnvironmentVariableIsSet("VFU_BENCH_T0_NS") ? qgetenv("VFU_BENCH_T0_NS").toLongLong() : nowNs();
        const QByteArray end = qgetenv("VFU_BENCH_END");
        endAtFrame = end.isEmpty() || end == "frame";
        content = end == "content" ? QString::fromUtf8(qgetenv("VFU_BENCH_CONTENT")) : QString();
        if (!endAtFrame && content.isEmpty()) {
            const qint64 remainingMs = qMax<qint64>(0, end.toLongLong() - (nowNs() - t0) / 1000000);
            QTimer::singleShot(remainingMs, [] {
                report("peak-kib=" + peakKib());
                ::_exit(0);
            });
        }
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        Q_UNUSED(event);
        if (auto *window = qobject_cast<QQuickWindow *>(watched)) {
            QCoreApplication::instance()->removeEventFilter(this);
            const qint64 start = t0;
            const bool end = endAtFrame;
            // Direct: frameSwapped comes from the render thread, right after the swap.
            connect(window, &QQuickWindow::frameSwapped, window, [start, end] {
                report("first-frame-ns=" + QByteArray::number(nowNs() - start));
                if (end)
                    ::_exit(0);
            }, Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
            if (!content.isEmpty())
                watchContent(window);
        }
        return false;
    }

private:
    // Both on the render thread, in this order for every frame; during
    // beforeSynchronizing the interface thread waits, so its items can be
    // read. The frame synchronised after the item exists is the first to
    // show it.
    void watchContent(QQuickWindow *window)
    {
        const qint64 start = t0;
        const QString name = content;
        auto shown = std::make_shared<std::atomic_bool>(false);
        connect(window, &QQuickWindow::beforeSynchronizing, window, [window, name, shown] {
            if (!*shown && window->findChild<QQuickItem *>(name))
                *shown = true;
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, window, [start, shown] {
            if (!*shown)
                return;
            report("content-frame-ns=" + QByteArray::number(nowNs() - start));
            ::_exit(0);
        }, Qt::DirectConnection);
    }

    qint64 t0 = 0;
    bool endAtFrame = true;
    QString content;
};

} // namespace

class FirstFramePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "first_frame.json")

public:
    QObject *create(const QString &key, const QString &parameters) override
    {
        Q_UNUSED(parameters);
        if (key.compare(QLatin1String("vfubenchframe"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new FirstFrameWatch;
    }
};

#include "first_frame_plugin.moc"
