// Stand-in for the camera chip vendor's library on Windows: the same six
// exported functions, for a machine with no simulated camera (the simulator
// is a Linux sandbox). No camera ever opens, so the programs run their "no
// camera" and "cannot open" paths; every call answers a failure, never 0.
#include "SunplusCamera.h"

namespace {

enum Result : int32_t {
    ErrorNotOpen = -1,
    ErrorNoCamera = -2,
};

} // namespace

extern "C" {

int32_t SunplusCam_Init_ID(uint16_t, uint16_t)
{
    return ErrorNoCamera;
}

int32_t SunplusCam_UnInit(int32_t)
{
    return ErrorNotOpen;
}

int32_t GetFWVersion(int32_t, int32_t *version)
{
    if (version)
        *version = 0;
    return ErrorNotOpen;
}

int32_t Get_FlashType(uint8_t *flashType)
{
    if (flashType)
        *flashType = 0;
    return ErrorNotOpen;
}

int32_t Download_FW_Verbose(const uint8_t *, int32_t, uint8_t, uint8_t *, uint8_t *, uint8_t *, uint8_t *progress,
                            int32_t, int32_t, SunplusProgressCallback, void *)
{
    if (progress)
        *progress = 0;
    return ErrorNotOpen;
}

int32_t Reset(void)
{
    return ErrorNotOpen;
}

} // extern "C"
