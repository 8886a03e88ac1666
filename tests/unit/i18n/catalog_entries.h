#pragma once

#include <QtGlobal>

// The 39 marked texts of the user interface and the update tool, by
// context: what the documents and the tool write and what every catalog
// must translate. Numbered as in the catalogs' message list.

struct CatalogEntry
{
    const char *context;
    const char *source;
};

inline constexpr CatalogEntry kCatalogEntries[] = {
    {"SvCameraFirmwareUpdateToolPrivate", "device missing"}, // 1
    {"SvCameraFirmwareUpdateToolPrivate", "device not found"}, // 2
    {"SvCameraFirmwareUpdateToolPrivate", "update bin file error"}, // 3
    {"SvCameraFirmwareUpdateToolPrivate", "update completed"}, // 4
    {"SvCameraFirmwareUpdateToolPrivate", "update fail"}, // 5
    {"DeviceDetectedPage", "Device"}, // 6
    {"DeviceDetectedPage", "Device anomaly detected, please reset the camera to factory settings first."}, // 7
    {"DeviceDetectedPage", "Factory Reset"}, // 8
    {"DeviceDetectedPage", "Firmware"}, // 9
    {"DeviceDetectedPage", "More than one device detected. Please make sure only one device is plugged in."}, // 10
    {"DeviceDetectedPage", "The camera vendor's library is not installed: updating and resetting the camera are unavailable."}, // 11
    {"DeviceDetectedPage", "This version is up to date."}, // 12
    {"DeviceDetectedPage", "Unable to check for the latest version due to network issues."}, // 13
    {"DeviceDetectedPage", "Unable to find the device. Please unplug and replug your camera and try again."}, // 14
    {"DeviceDetectedPage", "Update"}, // 15
    {"DeviceDetectedPage", "Updates are available."}, // 16
    {"DeviceDetectedPage", "vistrel Firmware Update"}, // 17
    {"FirmwareUpdatePage", "Checking for available updates"}, // 18
    {"FirmwareUpdatePage", "Please wait for a few minutes while checking for available updates."}, // 19
    {"ForceUpdatePage", "Cancel"}, // 20
    {"ForceUpdatePage", "Factory Reset"}, // 21
    {"ForceUpdatePage", "Reset"}, // 22
    {"ForceUpdatePage", "Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?"}, // 23
    {"UpdateFailPage", "Close"}, // 24
    {"UpdateFailPage", "Reset Failed"}, // 25
    {"UpdateFailPage", "Retry"}, // 26
    {"UpdateFailPage", "Unable to update due to device problem. Please unplug and replug your camera and try again."}, // 27
    {"UpdateFailPage", "Update Failed"}, // 28
    {"UpdatePage", "Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage."}, // 29
    {"UpdatePage", "Resetting..."}, // 30
    {"UpdatePage", "The device is updating now. Please do not uplug the device in case of any potential damage."}, // 31
    {"UpdatePage", "Updating..."}, // 32
    {"UpdateSuccessPage", "Close"}, // 33
    {"UpdateSuccessPage", "Good news, your camera is on the initial version."}, // 34
    {"UpdateSuccessPage", "Good news, your camera is on the lastest version."}, // 35
    {"UpdateSuccessPage", "Reset Successfully"}, // 36
    {"UpdateSuccessPage", "Update Successfully"}, // 37
    {"WelcomePage", "Start"}, // 38
    {"WelcomePage", "vistrel Firmware Update"}, // 39
};

inline constexpr int kCatalogEntryCount = int(sizeof(kCatalogEntries) / sizeof(kCatalogEntries[0]));

// The language codes of the welcome page, the catalogs' recorded languages
// and the compiled sizes in bytes.
struct CatalogLanguage
{
    const char *code;
    const char *language;
    qint64 size;
};

inline constexpr CatalogLanguage kCatalogLanguages[] = {
    {"en", "en_US", 5801},
    {"zh_TW", "zh_TW", 3978},
    {"zh", "zh_CN", 3980},
    {"ja", "ja_JP", 4702},
    {"ko", "ko_KR", 4636},
    {"de", "de_DE", 6721},
    {"fr", "fr_FR", 6769},
};
