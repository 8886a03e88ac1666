// Placeholder until the simulated camera is wired in: no camera ever opens.
#include "SunplusCamera.h"

extern "C" {
int32_t SunplusCam_Init_ID(uint16_t, uint16_t) { return -1; }
int32_t SunplusCam_UnInit(int32_t) { return 0; }
int32_t GetFWVersion(int32_t, int32_t *) { return -1; }
int32_t Get_FlashType(uint8_t *flashType) { if (flashType) *flashType = 0; return 0; }
int32_t Download_FW_Verbose(const uint8_t *, int32_t, uint8_t, uint8_t *, uint8_t *, uint8_t *,
                            uint8_t *, int32_t, int32_t, SunplusProgressCallback, void *) { return -1; }
int32_t Reset(void) { return 0; }
}
