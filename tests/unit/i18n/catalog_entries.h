#pragma once

#include <QtGlobal>

// The 44 marked texts of the user interface and the update tool, by
// context: what the documents and the tool write and what every catalog
// must translate. Numbered as in the catalogs' message list.

struct CatalogEntry
{
    const char *context;
    // Matched exactly during lookup, so misspellings such as "uplug" and "lastest" must stay as
    // long as the marked text has them.
    const char *source;
};

inline constexpr CatalogEntry kCatalogEntries[] = {
    {"SvCameraFirmwareUpdateToolPrivate", "device busy"}, // 1
    {"SvCameraFirmwareUpdateToolPrivate", "device missing"}, // 2
    {"SvCameraFirmwareUpdateToolPrivate", "device not found"}, // 3
    {"SvCameraFirmwareUpdateToolPrivate", "more than one device"}, // 4
    {"SvCameraFirmwareUpdateToolPrivate", "update bin file error"}, // 5
    {"SvCameraFirmwareUpdateToolPrivate", "update completed"}, // 6
    {"SvCameraFirmwareUpdateToolPrivate", "update fail"}, // 7
    {"SvCameraFirmwareUpdateToolPrivate", "update not proven"}, // 8
    {"DeviceDetectedPage", "Device"}, // 9
    {"DeviceDetectedPage", "Device anomaly detected, please reset the camera to factory settings first."}, // 10
    {"DeviceDetectedPage", "Factory Reset"}, // 11
    {"DeviceDetectedPage", "Firmware"}, // 12
    {"DeviceDetectedPage", "More than one device detected. Please make sure only one device is plugged in."}, // 13
    {"DeviceDetectedPage", "The camera vendor's library is not installed: updating and resetting the camera are unavailable."}, // 14
    {"DeviceDetectedPage", "This version is up to date."}, // 15
    {"DeviceDetectedPage", "Unable to check for the latest version due to network issues."}, // 16
    {"DeviceDetectedPage", "Unable to find the device. Please unplug and replug your camera and try again."}, // 17
    {"DeviceDetectedPage", "Update"}, // 18
    {"DeviceDetectedPage", "Updates are available."}, // 19
    {"DeviceDetectedPage", "vistrel Firmware Update"}, // 20
    {"FirmwareUpdatePage", "Checking for available updates"}, // 21
    {"FirmwareUpdatePage", "Please wait for a few minutes while checking for available updates."}, // 22
    {"ForceUpdatePage", "Cancel"}, // 23
    {"ForceUpdatePage", "Factory Reset"}, // 24
    {"ForceUpdatePage", "Reset"}, // 25
    {"ForceUpdatePage", "Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?"}, // 26
    {"UpdateFailPage", "Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version."}, // 27
    {"UpdateFailPage", "Another program is updating the camera. Please wait until it has finished."}, // 28
    {"UpdateFailPage", "Close"}, // 29
    {"UpdateFailPage", "Reset Failed"}, // 30
    {"UpdateFailPage", "Retry"}, // 31
    {"UpdateFailPage", "Unable to update due to device problem. Please unplug and replug your camera and try again."}, // 32
    {"UpdateFailPage", "Update Failed"}, // 33
    {"UpdatePage", "Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage."}, // 34
    {"UpdatePage", "Resetting..."}, // 35
    {"UpdatePage", "The device is updating now. Please do not uplug the device in case of any potential damage."}, // 36
    {"UpdatePage", "Updating..."}, // 37
    {"UpdateSuccessPage", "Close"}, // 38
    {"UpdateSuccessPage", "Good news, your camera is on the initial version."}, // 39
    {"UpdateSuccessPage", "Good news, your camera is on the lastest version."}, // 40
    {"UpdateSuccessPage", "Reset Successfully"}, // 41
    {"UpdateSuccessPage", "Update Successfully"}, // 42
    {"WelcomePage", "Start"}, // 43
    {"WelcomePage", "vistrel Firmware Update"}, // 44
};

// Derived from the array, so it follows the table when entries are added or removed.
inline constexpr int kCatalogEntryCount = int(sizeof(kCatalogEntries) / sizeof(kCatalogEntries[0]));

// The language codes of the welcome page, the catalogs' recorded languages
// and the compiled sizes in bytes.
struct CatalogLanguage
{
    const char *code;
    // Compared with QTranslator::language(). It can differ from the code: "zh" is recorded as
    // zh_CN.
    const char *language;
    // Exact byte count of the .qm file: an intended change to a translation that alters the size
    // needs a new number here.
    qint64 size;
};

inline constexpr CatalogLanguage kCatalogLanguages[] = {
    {"en", "en_US", 6868},
    {"zh_TW", "zh_TW", 4663},
    {"zh", "zh_CN", 4661},
    {"ja", "ja_JP", 5487},
    {"ko", "ko_KR", 5447},
    {"de", "de_DE", 7896},
    {"fr", "fr_FR", 7952},
};
