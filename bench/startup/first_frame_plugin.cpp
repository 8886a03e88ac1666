// Loaded into the measured program by Qt itself (QT_QPA_GENERIC_PLUGINS,
// QT_PLUGIN_PATH), so the tool and the bare window are measured the same way
// and neither carries benchmark code. It reports the first frame of the
// first Qt Quick window on standard error and ends the process there
// (VFU_BENCH_END=frame), or goes on and reports the peak memory at a given
// time after the start (VFU_BENCH_END=<milliseconds>), or reports and ends
// at the first frame that shows the item whose objectName is in
// VFU_BENCH_CONTENT (VFU_BENCH_END=content): a window whose content is
// built after its first frame shows it only then. By pixels: with
// VFU_BENCH_END=reference the frame drawn VFU_BENCH_SETTLE_MS after the
// start (the settled page) is written to VFU_BENCH_IMAGE; with
// VFU_BENCH_END=page every frame is read back before its swap and
// compared with that image, and the first frame that matches it (the frame
// in which a user first sees the settled page) is reported with its number
// and ends the process. The read-back and the comparison are left out of
// callgrind's count. Times are counted
// from VFU_BENCH_T0_NS, the CLOCK_MONOTONIC time at which the benchmark
// started the process. The process ends with _exit: no tear-down is
// measured, and callgrind's count ends at the frame.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGenericPlugin>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#if __has_include(<valgrind/callgrind.h>)
#  include <valgrind/callgrind.h>
#else
#  define CALLGRIND_TOGGLE_COLLECT
#endif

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
        pixels = end == "reference" || end == "page";
        if (pixels) {
            imagePath = QString::fromLocal8Bit(qgetenv("VFU_BENCH_IMAGE"));
            writeReference = end == "reference";
            if (!writeReference && !reference.load(imagePath)) {
                report("error=no-reference");
                ::_exit(3);
            }
            reference = reference.convertToFormat(QImage::Format_RGBA8888);
        } else if (!endAtFrame && content.isEmpty()) {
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
            if (pixels) {
                watchPixels(window);
                return false;
            }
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

    // The frame as it is about to be swapped (render thread, context current).
    static QImage readFrame(QQuickWindow *window)
    {
        QOpenGLContext *context = QOpenGLContext::currentContext();
        if (!context)
            return {};
        const QSize size = window->size() * window->effectiveDevicePixelRatio();
        QImage image(size, QImage::Format_RGBA8888);
        context->functions()->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                                           image.bits());
        return image.mirrored();
    }

    // At most 0.1 % of the pixels differ by more than a rounding step: the
    // same page, whatever the scheduler did.
    static bool samePage(const QImage &frame, const QImage &reference)
    {
        if (frame.size() != reference.size())
            return false;
        const qsizetype limit = qsizetype(frame.width()) * frame.height() / 1000;
        qsizetype differing = 0;
        for (int y = 0; y < frame.height(); ++y) {
            const uchar *a = frame.constScanLine(y);
            const uchar *b = reference.constScanLine(y);
            for (int x = 0; x < frame.width() * 4; x += 4) {
                for (int c = 0; c < 3; ++c) {
                    if (qAbs(int(a[x + c]) - int(b[x + c])) > 8) {
                        if (++differing > limit)
                            return false;
                        break;
                    }
                }
            }
        }
        return true;
    }

    void watchPixels(QQuickWindow *window)
    {
        const qint64 start = t0;
        auto frames = std::make_shared<std::atomic_int>(0);
        auto matched = std::make_shared<std::atomic_bool>(false);
        auto wanted = std::make_shared<std::atomic_bool>(!writeReference);
        const QImage wantedImage = reference;
        const QString path = imagePath;
        const bool write = writeReference;
        connect(window, &QQuickWindow::afterRendering, window, [start, window, frames, matched, wanted, wantedImage, path, write] {
            ++*frames;
            if (!*wanted)
                return;
            CALLGRIND_TOGGLE_COLLECT;
            const QImage frame = readFrame(window);
            // VFU_BENCH_DUMP=<folder>: every frame read, for a look at what a start draws.
            static const QString dump = QString::fromLocal8Bit(qgetenv("VFU_BENCH_DUMP"));
            if (!dump.isEmpty()) {
                frame.save(dump + QStringLiteral("/frame-%1.png").arg(frames->load()));
                report("frame-" + QByteArray::number(frames->load()) + "-ns=" + QByteArray::number(nowNs() - start));
            }
            if (write) {
                frame.save(path);
                *matched = true;
            } else {
                *matched = samePage(frame, wantedImage);
            }
            CALLGRIND_TOGGLE_COLLECT;
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, window, [start, frames, matched] {
            if (!*matched)
                return;
            report("page-frame-ns=" + QByteArray::number(nowNs() - start));
            report("page-frame-number=" + QByteArray::number(frames->load()));
            ::_exit(0);
        }, Qt::DirectConnection);
        if (write) {
            // The page has settled by then; one more frame to read it.
            const qint64 settleMs = qEnvironmentVariableIntValue("VFU_BENCH_SETTLE_MS") > 0
                ? qEnvironmentVariableIntValue("VFU_BENCH_SETTLE_MS") : 3000;
            QTimer::singleShot(qMax<qint64>(0, settleMs - (nowNs() - t0) / 1000000), window, [window, wanted] {
                *wanted = true;
                window->update();
            });
        }
    }

    qint64 t0 = 0;
    bool endAtFrame = true;
    bool pixels = false;
    bool writeReference = false;
    QString imagePath;
    QImage reference;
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
