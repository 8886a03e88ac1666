#pragma once

#include <cstdint>

// The six calls of the camera chip vendor's library, behind one interface so
// the flash controller can be driven by something else than the real library
// (tests use a scripted camera). The process-wide instance is the vendor
// library unless replaced. Arguments and results are the vendor's own:
// 0 means success.
class SvCameraLibrary
{
public:
    // Progress of a download, 0 to 100; the library may call it on any thread.
    using ProgressCallback = void (*)(int32_t progress);

    virtual ~SvCameraLibrary();

    virtual int32_t initId(uint16_t vendorId, uint16_t productId) = 0;
    virtual int32_t unInit(int32_t reserved) = 0;
    virtual int32_t firmwareVersion(int32_t reserved, int32_t *version) = 0;
    virtual int32_t flashType(uint8_t *type) = 0;
    virtual int32_t download(const uint8_t *image, int32_t size, uint8_t flashType, uint8_t *status1,
                             uint8_t *status2, uint8_t *status3, uint8_t *progress, int32_t reserved1,
                             int32_t reserved2, ProgressCallback callback, void *reserved3) = 0;
    virtual int32_t reset() = 0;

    // False when the vendor library is not installed: every call above then
    // fails, and the programs offer no flash and say why.
    virtual bool isAvailable() const;

    // The library new controllers use. setInstance(nullptr) returns to the
    // vendor library; the object set is not owned and must outlive every
    // controller made while it was set.
    static SvCameraLibrary *instance();
    static void setInstance(SvCameraLibrary *library);

    // The vendor library itself, loaded on first use (SvSunplusCameraLibrary.cpp).
    static SvCameraLibrary *vendor();
};
