// Downloads and verifies a 64 MiB firmware file from the local update
// service through the OTA update object, alternating with
// `curl -s URL | tee FILE | md5sum` on the same file, and reports the median
// time ratio, the process's peak memory and the longest gap of the event
// loop (the user interface thread) during the tool's downloads.
//
// Usage: bench_download [PAIRS]   (at least 7 pairs)

#include "UpdateServiceProcess.h"

#include <HEnvironment.h>
#include <SvCameraFirmwareOTAUpdate.h>
#include <SvCameraUpdateContext.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

qint64 statusKiB(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int pairs = std::max(7, argc > 1 ? QByteArray(argv[1]).toInt() : 7);

    QTemporaryDir work;
    qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath(QStringLiteral("data"))));
    HEnvironment::initialize(QStringLiteral("VistrelFWUpdate"), QStringLiteral("VistrelFWUpdate"), QStringLiteral("1.0.0.9"));
    SvCameraUpdateContext::installFactory();

    // 64 MiB of random bytes, the largest file the tool accepts.
    const QString firmwarePath = work.filePath(QStringLiteral("firmware-64MiB.img"));
    {
        QFile file(firmwarePath);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        QRandomGenerator random(42);
        for (int i = 0; i < 64; ++i) {
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block);
        }
    }

    UpdateServiceProcess service;
    QString error;
    if (!service.start(&error, {QStringLiteral("--firmware"), firmwarePath}, 1800)) {
        std::fprintf(stderr, "update service: %s\n", qPrintable(error));
        return 1;
    }
    service.setScenario(QJsonObject{{"version_name", "1.0.0.6"}, {"firmware", firmwarePath}});
    HEnvironment::setValue(QStringLiteral("server.location"), QStringLiteral("test"));
    HEnvironment::setValue(QStringLiteral("appupdate.api.test"), service.endpoint());
    const QString url = service.base() + QStringLiteral("/firmware/firmware-64MiB.img");
    const QString curlOut = work.filePath(QStringLiteral("curl.img"));

    const qint64 rssBefore = statusKiB("VmRSS:");
    QList<double> toolMs, curlMs, ratios;
    qint64 worstGapMs = 0;

    for (int i = 0; i < pairs; ++i) {
        // The tool: check (not timed), then download, MD5 check and adoption.
        SvCameraFirmwareOTAUpdate ota;
        ota.checkUpdate();
        if (!waitFor([&] { return ota.state() != HalvoAppUpdate::StateChecking; }, 10000)
            || ota.status() != HalvoAppUpdate::StatusNewVersionAvailable) {
            std::fprintf(stderr, "check failed: status %d\n", int(ota.status()));
            return 1;
        }
        QElapsedTimer gapClock;
        qint64 lastTick = 0;
        qint64 gap = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = gapClock.elapsed();
            gap = std::max(gap, now - lastTick);
            lastTick = now;
        });
        QElapsedTimer timer;
        timer.start();
        gapClock.start();
        ticker.start();
        ota.startDownload();
        const bool ok = waitFor([&] { return !ota.isDownloading(); }, 120000)
            && ota.status() == HalvoAppUpdate::StatusNewVersionDownloaded;
        const double t = timer.nsecsElapsed() / 1e6;
        ticker.stop();
        if (!ok) {
            std::fprintf(stderr, "download failed: status %d\n", int(ota.status()));
            return 1;
        }
        worstGapMs = std::max(worstGapMs, gap);
        toolMs.append(t);

        // The baseline, on the same file and the same service.
        QProcess curl;
        QElapsedTimer curlTimer;
        curlTimer.start();
        curl.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("curl -s '%1' | tee '%2' | md5sum").arg(url, curlOut)});
        curl.waitForFinished(120000);
        const double c = curlTimer.nsecsElapsed() / 1e6;
        if (curl.exitCode() != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        curlMs.append(c);
        ratios.append(t / c);
        std::printf("pair %d: tool %.1f ms, curl %.1f ms, ratio %.2f, longest event-loop gap %lld ms\n", i + 1, t, c, t / c,
                    static_cast<long long>(gap));
        std::fflush(stdout);
    }

    const qint64 peak = statusKiB("VmHWM:");
    std::printf("\n64 MiB download + MD5 + store, %d pairs:\n", pairs);
    std::printf("  tool median %.1f ms (%.0f MiB/s), curl|tee|md5sum median %.1f ms\n", median(toolMs),
                64.0 / (median(toolMs) / 1000.0), median(curlMs));
    std::printf("  median ratio tool/curl: %.2f\n", median(ratios));
    std::printf("  peak RSS %lld KiB (before the downloads %lld KiB, +%lld KiB)\n", static_cast<long long>(peak),
                static_cast<long long>(rssBefore), static_cast<long long>(peak - rssBefore));
    std::printf("  longest event-loop gap during the tool's downloads: %lld ms\n", static_cast<long long>(worstGapMs));
    return 0;
}
