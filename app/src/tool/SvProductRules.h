// The product's own rules, in one place for the C++ side: the camera list
// filters by them and the command line names, shows and compares versions
// with them. The documents keep the same values in their two lookup models
// (tests/unit/camera/tst_productrules holds the two equal).
#pragma once

#include <QString>
#include <QUrl>

namespace SvProductRules {

// The one product this tool updates, as the camera list names it.
QString productName();

// USB ids of the camera (lower-case hex): in normal mode, and in the
// download mode that a half-written camera is left in.
QString normalModeVid();
QString normalModePid();
QString downloadModeVid();
QString downloadModePid();

// The factory image carried in the resources (a factory reset flashes it).
QUrl factoryImageUrl();

// The firmware code shown as "V1.0"; every two codes are one minor step.
constexpr int baseVersionCode = 8227;

// "V1." + (code - baseVersionCode) / 2 in its shortest decimal form
// ("V1.3", "V1.3.5"); empty below the base.
QString versionText(int code);

// Whether an image of `imageCode` is offered for a camera at `cameraCode`:
// only a newer image is.
constexpr bool isNewer(int imageCode, int cameraCode)
{
    return imageCode > cameraCode;
}

} // namespace SvProductRules
