// The one place that includes the vendor's header: each call goes straight
// to the library's function of the same meaning.
#include "SvCameraLibrary.h"

#include <SunplusCamera.h>

namespace {

// Adds no checks and no state: arguments and results pass unchanged, so their meaning is the
// library's.
class SunplusCameraLibrary final : public SvCameraLibrary
{
public:
    int32_t initId(uint16_t vendorId, uint16_t productId) override
    {
        return SunplusCam_Init_ID(vendorId, productId);
    }
    int32_t unInit(int32_t reserved) override { return SunplusCam_UnInit(reserved); }
    int32_t firmwareVersion(int32_t reserved, int32_t *version) override { return GetFWVersion(reserved, version); }
    int32_t flashType(uint8_t *type) override { return Get_FlashType(type); }
    // The three status pointers and progress share one type, so swapping two of them would still
    // compile; keep their order the same in both lists.
    int32_t download(const uint8_t *image, int32_t size, uint8_t type, uint8_t *status1, uint8_t *status2,
                     uint8_t *status3, uint8_t *progress, int32_t reserved1, int32_t reserved2,
                     ProgressCallback callback, void *reserved3) override
    {
        return Download_FW_Verbose(image, size, type, status1, status2, status3, progress, reserved1, reserved2,
                                   callback, reserved3);
    }
    int32_t reset() override { return Reset(); }
};

} // namespace

SvCameraLibrary *SvCameraLibrary::vendor()
{
    // Built on the first call and kept until the program ends. Callers share this one object and
    // must not delete it.
    static SunplusCameraLibrary library;
    return &library;
}
