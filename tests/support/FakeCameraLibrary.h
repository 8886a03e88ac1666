// A scripted camera behind the camera library interface, so the flash
// controller and the update tool run without the camera sandbox. One camera
// with the product's two id pairs; a download reports its progress in steps
// and can fail, lose the camera or wait at a given percentage; a reset takes
// the camera away for a while and brings it back in normal mode with the
// image's version. Error results are those of the vendor stand-in. Any
// thread may script it; every call is also checked for a second thread
// inside.
#pragma once

#include "SvCameraLibrary.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

class FakeCameraLibrary final : public SvCameraLibrary
{
public:
    enum Result : int32_t {
        Ok = 0,
        ErrorNotOpen = -1,
        ErrorNoCamera = -2,
        ErrorOpenRefused = -3,
        ErrorGone = -4,
        ErrorBadImage = -5,
        ErrorWrite = -6,
    };

    struct Camera
    {
        bool attached = false;
        bool downloadMode = false;
        int32_t version = 0;
        int flashCount = 0; // successful downloads
    };

    // A fresh camera: attached, no faults, nothing queued, released.
    void plug(int32_t version = 8231, bool downloadMode = false);
    // The camera leaves; a handle opened before is dead from now on.
    void unplug();
    // In one step the camera is back in another mode (and version); a
    // handle opened before is dead.
    void reenumerate(bool downloadMode, int32_t version);

    // The next call of `function` (the vendor's name, e.g. "GetFWVersion")
    // returns `result` without acting; several queue up.
    void queueResult(const std::string &function, int32_t result);
    void failOpen(bool on);
    // The write fails at this percentage; the camera is left in download mode.
    void failWriteAt(int percent);
    // The camera is unplugged when the write reaches this percentage.
    void vanishAt(int percent);
    // The write waits at this percentage until release() (5 s at most).
    void holdAt(int percent);
    void release();
    // Until the write is held; this thread's event loop runs meanwhile, since
    // a job reaches the library only once its image was read.
    bool waitUntilHeld(int timeoutMs);

    void setProgressSteps(int steps);
    void setStepDelayMs(int ms);
    // After a reset the camera is away for `ms` (50 unless set), then back
    // in normal mode (or download mode) with `version` (-1: the image's
    // version code).
    void setReturnAfterReset(int ms, int32_t version = -1, bool downloadMode = false);

    Camera camera() const;
    // The most threads that were inside at one time since plug().
    int maxInside() const { return insideMax.load(); }

    int32_t initId(uint16_t vendorId, uint16_t productId) override;
    int32_t unInit(int32_t reserved) override;
    int32_t firmwareVersion(int32_t reserved, int32_t *version) override;
    int32_t flashType(uint8_t *type) override;
    int32_t download(const uint8_t *image, int32_t size, uint8_t flashType, uint8_t *status1, uint8_t *status2,
                     uint8_t *status3, uint8_t *progress, int32_t reserved1, int32_t reserved2,
                     ProgressCallback callback, void *reserved3) override;
    int32_t reset() override;

private:
    class Inside;
    bool takeQueued(const std::string &function, int32_t *result);
    bool handleValid() const;
    void takeAway();
    void comeBackIfDue();

    mutable std::mutex mutex;
    std::condition_variable changed;
    Camera state;
    int generation = 0;     // bumped whenever the camera leaves or changes mode
    bool opened = false;
    int openedGeneration = -1;
    bool refuseOpen = false;
    int failAt = -1;
    int vanishPercent = -1;
    int holdPercent = -1;
    bool held = false;
    int steps = 20;
    int stepDelayMs = 5;
    int awayMs = 50;
    int32_t versionAfterReset = -1;
    bool downloadModeAfterReset = false;
    bool away = false; // reset, not back yet
    std::chrono::steady_clock::time_point backAt;
    int32_t pendingVersion = 0;
    std::map<std::string, std::deque<int32_t>> queued;

    std::atomic<int> inside{0};
    std::atomic<int> insideMax{0};
};
