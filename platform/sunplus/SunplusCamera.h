/* Camera chip vendor library, as the flash controller calls it.
 *
 * This build carries a stand-in of our own that acts on the simulated camera
 * (tools/camera-sim); the real library exports the same six functions by name.
 * Only one thread may be inside the library at a time.
 */
#ifndef SUNPLUSCAMERA_H
#define SUNPLUSCAMERA_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(SUNPLUS_BUILD)
#    define SUNPLUS_API __declspec(dllexport)
#  else
#    define SUNPLUS_API __declspec(dllimport)
#  endif
#else
#  define SUNPLUS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Progress of a download, 0 to 100; may be called on any thread. */
typedef void (*SunplusProgressCallback)(int32_t progress);

/* Opens the camera with these USB ids; 0 on success. */
SUNPLUS_API int32_t SunplusCam_Init_ID(uint16_t vendorId, uint16_t productId);

/* Closes the open camera; the argument is always 0. */
SUNPLUS_API int32_t SunplusCam_UnInit(int32_t reserved);

/* Writes the firmware version code of the open camera; 0 on success. */
SUNPLUS_API int32_t GetFWVersion(int32_t reserved, int32_t *version);

/* Writes the flash type of the open camera into *flashType. */
SUNPLUS_API int32_t Get_FlashType(uint8_t *flashType);

/* Writes the firmware image into the open camera; 0 on success.
 * progress receives the final percentage; callback is called with the
 * progress while the download runs. */
SUNPLUS_API int32_t Download_FW_Verbose(const uint8_t *image, int32_t size, uint8_t flashType,
                                        uint8_t *status1, uint8_t *status2, uint8_t *status3,
                                        uint8_t *progress, int32_t reserved1, int32_t reserved2,
                                        SunplusProgressCallback callback, void *reserved3);

/* Restarts the open camera into its normal mode. */
SUNPLUS_API int32_t Reset(void);

#ifdef __cplusplus
}
#endif

#endif /* SUNPLUSCAMERA_H */
