/* A library with the camera vendor's six functions and no camera behind
 * them, for the package checks: the installed programs must load it from
 * their private folder. Built by the checks themselves with cc. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int32_t SunplusCam_Init_ID(uint16_t vendorId, uint16_t productId)
{
    (void)vendorId;
    (void)productId;
    return -1;
}
EXPORT int32_t SunplusCam_UnInit(int32_t reserved) { return reserved; }
EXPORT int32_t GetFWVersion(int32_t reserved, int32_t *version)
{
    (void)reserved;
    *version = 0;
    return -1;
}
EXPORT int32_t Get_FlashType(uint8_t *flashType)
{
    *flashType = 0;
    return -1;
}
EXPORT int32_t Download_FW_Verbose(const uint8_t *image, int32_t size, uint8_t flashType, uint8_t *status1,
                                   uint8_t *status2, uint8_t *status3, uint8_t *progress, int32_t reserved1,
                                   int32_t reserved2, void (*callback)(int32_t), void *reserved3)
{
    (void)image; (void)size; (void)flashType; (void)status1; (void)status2; (void)status3;
    (void)progress; (void)reserved1; (void)reserved2; (void)callback; (void)reserved3;
    return -1;
}
#ifndef FAKE_VENDOR_INCOMPLETE
EXPORT int32_t Reset(void) { return -1; }
#endif
