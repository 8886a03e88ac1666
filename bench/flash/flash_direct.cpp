// The baseline of the window's flash: the vendor library called directly,
// as a program of its own would call it (open, flash type, write, reset,
// close), then the same wait the window makes for the camera to come back:
// its node gone and back with the normal-mode ids, read through the
// program's identity rules (sysfs). Prints "direct-ms=<wall>" from the open
// to the camera's return.
//
//   bench_flash_direct IMAGE [NODE]      (NODE default /dev/video0)
#include "SvCameraId.h"
#include "SvMediaDevices.h"

#include <SunplusCamera.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void progress(int32_t)
{
}

bool normalModeAt(const QByteArray &node)
{
    if (!QFile::exists(QString::fromLocal8Bit(node)))
        return false;
    const QString id = SvCameraId::identityText(node);
    return id.contains(QStringLiteral("vid_") + SvMediaDevices::normalModeVid())
        && id.contains(QStringLiteral("pid_") + SvMediaDevices::normalModePid());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_flash_direct IMAGE [NODE]\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray image = file.readAll();
    const QByteArray node = argc > 2 ? QByteArray(argv[2]) : QByteArray("/dev/video0");

    QElapsedTimer clock;
    clock.start();
    if (SunplusCam_Init_ID(0x7e51, 0xb000) != 0) {
        std::fprintf(stderr, "no camera\n");
        return 1;
    }
    uint8_t type = 0, s1 = 0, s2 = 0, s3 = 0, percent = 0;
    Get_FlashType(&type);
    const int32_t result = Download_FW_Verbose(reinterpret_cast<const uint8_t *>(image.constData()),
                                               int32_t(image.size()), type, &s1, &s2, &s3, &percent, 0, 0,
                                               progress, nullptr);
    if (result != 0) {
        std::fprintf(stderr, "write failed: %d\n", int(result));
        return 1;
    }
    Reset();
    SunplusCam_UnInit(0);
    // Gone, then back in normal mode; 1 ms steps, at most 20 s.
    bool gone = false;
    while (clock.elapsed() < 20000) {
        const bool present = normalModeAt(node);
        if (!present)
            gone = true;
        else if (gone)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!gone || !normalModeAt(node)) {
        std::fprintf(stderr, "the camera did not come back\n");
        return 1;
    }
    std::printf("direct-ms=%.1f\n", clock.nsecsElapsed() / 1e6);
    return 0;
}
