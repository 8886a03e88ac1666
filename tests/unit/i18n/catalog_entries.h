/*
 * Holds the constant tables that the catalog tests compare compiled translations against: the text
 * entries, each a context paired with a source text, and the languages, each with the code in its
 * file name, its recorded language and its file size. A test walks the language table to open a
 * catalog and then looks up the entries in it. Both tables are compile-time data, and inline lets
 * several source files include the header while sharing one copy.
 */
#pragma once

#include <QtGlobal>

// The 38 marked texts of the user interface and the update tool, by
// context: what the documents and the tool write and what every catalog
// must translate. Numbered as in the catalogs' message list.

struct CatalogEntry
{
    const char *context;
    // Matched exactly during lookup, so misspellings such as "uplug" and "lastest" must stay as
    // long as the marked text has them.
    const char *source;
};

// The same source may stand under several contexts, "Close" under two pages for instance, and each
// pair is looked up on its own.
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
    {"DeviceDetectedPage", "This version is up to date."}, // 11
    {"DeviceDetectedPage", "Unable to check for the latest version due to network issues."}, // 12
    {"DeviceDetectedPage", "Unable to find the device. Please unplug and replug your camera and try again."}, // 13
    {"DeviceDetectedPage", "Update"}, // 14
    {"DeviceDetectedPage", "Updates are available."}, // 15
    {"DeviceDetectedPage", "vistrel Firmware Update"}, // 16
    {"FirmwareUpdatePage", "Checking for available updates"}, // 17
    {"FirmwareUpdatePage", "Please wait for a few minutes while checking for available updates."}, // 18
    {"ForceUpdatePage", "Cancel"}, // 19
    {"ForceUpdatePage", "Factory Reset"}, // 20
    {"ForceUpdatePage", "Reset"}, // 21
    {"ForceUpdatePage", "Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?"}, // 22
    {"UpdateFailPage", "Close"}, // 23
    {"UpdateFailPage", "Reset Failed"}, // 24
    {"UpdateFailPage", "Retry"}, // 25
    {"UpdateFailPage", "Unable to update due to device problem. Please unplug and replug your camera and try again."}, // 26
    {"UpdateFailPage", "Update Failed"}, // 27
    {"UpdatePage", "Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage."}, // 28
    {"UpdatePage", "Resetting..."}, // 29
    {"UpdatePage", "The device is updating now. Please do not uplug the device in case of any potential damage."}, // 30
    {"UpdatePage", "Updating..."}, // 31
    {"UpdateSuccessPage", "Close"}, // 32
    {"UpdateSuccessPage", "Good news, your camera is on the initial version."}, // 33
    {"UpdateSuccessPage", "Good news, your camera is on the lastest version."}, // 34
    {"UpdateSuccessPage", "Reset Successfully"}, // 35
    {"UpdateSuccessPage", "Update Successfully"}, // 36
    {"WelcomePage", "Start"}, // 37
    {"WelcomePage", "vistrel Firmware Update"}, // 38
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
    {"en", "en_US", 5466},
    {"zh_TW", "zh_TW", 3787},
    {"zh", "zh_CN", 3793},
    {"ja", "ja_JP", 4461},
    {"ko", "ko_KR", 4385},
    {"de", "de_DE", 6332},
    {"fr", "fr_FR", 6358},
};
