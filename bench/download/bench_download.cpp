// Download benchmark: the OTA update object downloads, verifies and stores a
// firmware file from the local update service, alternating with
// `curl -s URL | tee FILE | md5sum` on the same file. For each file size and
// each state of the store (empty, or holding a 64 MiB file that the new one
// replaces or that is pruned) it reports the median times, their ratio, the
// peak memory of both sides and the longest gap of the interface thread's
// event loop from startDownload() until the status says the file is stored.
//
// Usage: bench_download [PAIRS] [SIZES_MIB]   (default 5 pairs, "1,16,64,256")
// Each configuration runs in a process of its own, so its peak memory is its own.

#include "UpdateServiceProcess.h"

#include <HEnvironment.h>
#include <SvCameraFirmwareOTAUpdate.h>
#include <SvCameraUpdateContext.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 existingSize = 64 * MiB;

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

// Random bytes, synced, as a file that has been on disk for a while.
bool writeRandomFile(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(MiB, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (qint64 done = 0; done < size; done += block.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - done)) < 0)
            return false;
    }
    return file.flush() && ::fsync(file.handle()) == 0;
}

// One configuration; prints one "RESULT ..." line.
int runOne(qint64 sizeMiB, bool existing, int pairs)
{
    QTemporaryDir work;
    qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath(QStringLiteral("data"))));
    HEnvironment::initialize(QStringLiteral("VistrelFWUpdate"), QStringLiteral("VistrelFWUpdate"), QStringLiteral(VFU_PROJECT_VERSION));
    SvCameraUpdateContext::installFactory();
    const QString store = HEnvironment::dataDirPath();

    const QString firmwarePath = work.filePath(QStringLiteral("firmware.img"));
    if (!writeRandomFile(firmwarePath, sizeMiB * MiB, 42))
        return 1;
    UpdateServiceProcess service;
    QString error;
    if (!service.start(&error, {QStringLiteral("--firmware"), firmwarePath}, 3600)) {
        std::fprintf(stderr, "update service: %s\n", qPrintable(error));
        return 1;
    }
    service.setScenario(QJsonObject{{"version_name", "1.0.0.6"}, {"firmware", firmwarePath}});
    HEnvironment::setValue(QStringLiteral("server.location"), QStringLiteral("test"));
    HEnvironment::setValue(QStringLiteral("appupdate.api.test"), service.endpoint());
    const QString url = service.base() + QStringLiteral("/firmware/firmware.img");
    const QString curlOut = work.filePath(QStringLiteral("curl.img"));

    const qint64 rssBefore = statusKiB("VmRSS:");
    QList<double> toolMs, curlMs, ratios;
    qint64 worstGapMs = 0;
    qint64 curlPeakKiB = 0;

    for (int i = 0; i < pairs; ++i) {
        QDir(store).removeRecursively();
        QDir().mkpath(store);
        if (existing) {
            // Alternately the same version (replaced by the rename) and an
            // older one (pruned).
            const QString name = i % 2 ? QStringLiteral("vistrel_1.0.0.5.bin") : QStringLiteral("vistrel_1.0.0.6.bin");
            if (!writeRandomFile(store + QLatin1Char('/') + name, existingSize, 7 + i))
                return 1;
        }

        SvCameraFirmwareOTAUpdate ota;
        ota.setMaximumDownloadSize(std::max(sizeMiB * MiB, HalvoAppUpdate::DefaultMaximumDownloadSize));
        ota.checkDownloadfile();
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
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(2);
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
        // Until the store holds the file: the status comes after the
        // completion's work, wherever that runs.
        const bool ok = waitFor([&] { return ota.status() == HalvoAppUpdate::StatusNewVersionDownloaded
                                             || ota.state() == HalvoAppUpdate::StateFailed; },
                                300000)
            && ota.status() == HalvoAppUpdate::StatusNewVersionDownloaded;
        const double t = timer.nsecsElapsed() / 1e6;
        ticker.stop();
        if (!ok) {
            std::fprintf(stderr, "download failed: status %d\n", int(ota.status()));
            return 1;
        }
        ota.checkDownloadfile();
        if (ota.downloadFile() != QLatin1String("vistrel_1.0.0.6.bin")
            || QFileInfo(store + QStringLiteral("/vistrel_1.0.0.6.bin")).size() != sizeMiB * MiB
            || QDir(store).entryList(QDir::Files | QDir::Hidden)
                != QStringList{QStringLiteral(".vistrel_1.0.0.6.bin.blake2b"), QStringLiteral("vistrel_1.0.0.6.bin")}) {
            std::fprintf(stderr, "the store does not hold exactly the new file\n");
            return 1;
        }
        worstGapMs = std::max(worstGapMs, gap);
        toolMs.append(t);

        // The baseline, timed and measured by a small Python parent (vfork,
        // so no copy of this process's memory counts): its children's
        // largest RSS is the largest of sh, curl, tee and md5sum.
        QProcess curl;
        curl.start(QStringLiteral("python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import resource, subprocess, sys, time\n"
                                   "t = time.monotonic()\n"
                                   "r = subprocess.run(['sh', '-c', sys.argv[1]], stdout=subprocess.DEVNULL)\n"
                                   "print((time.monotonic() - t) * 1000, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                                   "sys.exit(r.returncode)\n"),
                    QStringLiteral("curl -sf '%1' | tee '%2' | md5sum").arg(url, curlOut)});
        curl.waitForFinished(300000);
        QFile::remove(curlOut);
        const QList<QByteArray> measured = curl.readAllStandardOutput().trimmed().split(' ');
        if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0 || measured.size() != 2) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        const double c = measured.at(0).toDouble();
        curlPeakKiB = std::max(curlPeakKiB, measured.at(1).toLongLong());
        curlMs.append(c);
        ratios.append(t / c);
    }

    std::printf("RESULT %lld %d %.1f %.1f %.2f %lld %lld %lld %lld\n", static_cast<long long>(sizeMiB), existing ? 1 : 0,
                median(toolMs), median(curlMs), median(ratios), static_cast<long long>(statusKiB("VmHWM:")),
                static_cast<long long>(statusKiB("VmHWM:") - rssBefore), static_cast<long long>(curlPeakKiB),
                static_cast<long long>(worstGapMs));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String("--one"))
        return runOne(args.at(2).toLongLong(), args.at(3) == QLatin1String("1"), args.at(4).toInt());

    const int pairs = std::max(3, args.size() > 1 ? args.at(1).toInt() : 5);
    const QStringList sizes = (args.size() > 2 ? args.at(2) : QStringLiteral("1,16,64,256")).split(QLatin1Char(','));
    std::printf("%d pairs per row; times are medians; the tool's peak RSS is the whole process (Qt included),\n"
                "+ is its growth during the downloads; curl's is the largest process of the pipeline\n\n",
                pairs);
    std::printf("| size | store before | tool ms | curl baseline ms | tool / curl | tool peak RSS KiB (+growth) | curl peak RSS KiB | longest UI gap ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int failures = 0;
    for (const QString &size : sizes) {
        for (const bool existing : {false, true}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--one"), size, existing ? QStringLiteral("1") : QStringLiteral("0"), QString::number(pairs)});
            child.waitForFinished(-1);
            const QByteArray out = child.readAllStandardOutput();
            const qsizetype at = out.indexOf("RESULT ");
            if (child.exitCode() != 0 || at < 0) {
                std::printf("| %s MiB | %s | failed |\n", qPrintable(size), existing ? "64 MiB file" : "empty");
                ++failures;
                continue;
            }
            const QList<QByteArray> f = out.mid(at).trimmed().split(' ');
            std::printf("| %s MiB | %s | %s | %s | %s | %s (+%s) | %s | %s |\n", f.at(1).constData(),
                        existing ? "64 MiB file" : "empty", f.at(3).constData(), f.at(4).constData(), f.at(5).constData(),
                        f.at(6).constData(), f.at(7).constData(), f.at(8).constData(), f.at(9).constData());
            std::fflush(stdout);
        }
    }
    return failures ? 1 : 0;
}
