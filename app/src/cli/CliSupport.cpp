#include "CliSupport.h"

#include "SvCameraLibrary.h"
#include "SvFirmwareImage.h"
#include "SvFirmwareStore.h"
#include "SvMediaDevices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_LINUX)
#  include <fcntl.h>
#endif

namespace CliSupport {

// A text of the catalogs, in the context of the page that shows it.
QString catalog(const char *context, const char *sourceText)
{
    return QCoreApplication::translate(context, sourceText);
}

QString noCameraText()
{
    return catalog("DeviceDetectedPage", "Unable to find the device. Please unplug and replug your camera and try again.");
}

QString vendorLibraryMissingText()
{
    return catalog("DeviceDetectedPage",
                   "The camera vendor's library is not installed: updating and resetting the camera are unavailable.");
}

// False when the camera vendor's library is not installed, so no camera can
// be read or flashed.
bool vendorLibraryAvailable()
{
    return SvCameraLibrary::instance()->isAvailable();
}

QString severalCamerasText()
{
    return catalog("DeviceDetectedPage", "More than one device detected. Please make sure only one device is plugged in.");
}

QString networkText()
{
    return catalog("DeviceDetectedPage", "Unable to check for the latest version due to network issues.");
}

QString upToDateText()
{
    return catalog("DeviceDetectedPage", "This version is up to date.");
}

QString deviceAnomalyText()
{
    return catalog("DeviceDetectedPage", "Device anomaly detected, please reset the camera to factory settings first.");
}

QString notProvenText()
{
    return catalog("UpdateFailPage",
                   "Another camera was plugged in, so the result of the update cannot be confirmed. Please "
                   "unplug the other camera and check this camera's version.");
}

QString deviceProblemText()
{
    return catalog("UpdateFailPage",
                   "Unable to update due to device problem. Please unplug and replug your camera and try again.");
}

QString versionWords(int code)
{
    const QString text = versionText(code);
    return text.isEmpty() ? QStringLiteral("version code %1").arg(code)
                          : QStringLiteral("%1 (%2)").arg(text).arg(code);
}

QString nodeOf(const SvCameraDevice &camera)
{
    return QString::fromUtf8(camera.id());
}

bool inDownloadMode(const SvCameraDevice &camera)
{
    SvMediaDevices *devices = SvMediaDevices::instance();
    const QString id = SvMediaDevices::deviceIdString(camera);
    return devices->isDownloadMode(devices->vid(id), devices->pid(id));
}

// --device as a script may spell it: a bare name is one under /dev; any
// other path is resolved (symlinks such as /dev/v4l/by-id/..., ".", "..",
// repeated slashes, relative to the working folder) to the node it names.
QString resolvedDevicePath(const QString &given)
{
    const QFileInfo info(given.contains(QLatin1Char('/')) ? given : QStringLiteral("/dev/") + given);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// A local path for the --file argument. A name whose bytes are not valid in
// the locale's encoding cannot be carried in a QString: it is opened by its
// bytes (a path-only handle, which neither reads nor blocks on a FIFO) and
// reached through the handle's /proc entry, which opens the same file.
// Empty when no file of that name exists.
QString localFilePath(const QString &given, const QByteArray &bytes)
{
    if (bytes.isEmpty() || QFile::encodeName(given) == bytes)
        return QFileInfo(given).absoluteFilePath();
#if defined(Q_OS_LINUX)
    const int fd = ::open(bytes.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return {};
    // Kept open for the rest of the run: the tool opens the path later.
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
#else
    return QFileInfo(given).absoluteFilePath();
#endif
}

// Why the image at `path` is refused before its version code is read (a
// regular file, no larger than a download may be); empty when it may be.
// `name` is the path as the user gave it.
QString refusalOf(const QString &path, const QString &name)
{
    if (!SvFirmwareStore::isRegularFile(path))
        return QStringLiteral("%1 is not a regular file.").arg(name);
    if (QFileInfo(path).size() > SvFirmwareStore::maxImageSize)
        return QStringLiteral("%1 is larger than %2 MiB.").arg(name).arg(SvFirmwareStore::maxImageSize / (1024 * 1024));
    return {};
}

QString noVersionText(const QString &name)
{
    return QStringLiteral("%1 is not a firmware image: it holds no version code.").arg(name);
}

// The version code of the image at `path`, from its two version bytes
// alone; 0 with *why set when the file is refused or holds no version code.
int checkedImageCode(const QString &path, QString *why, const QString &shownAs)
{
    const QString name = shownAs.isEmpty() ? path : shownAs;
    *why = refusalOf(path, name);
    if (!why->isEmpty())
        return 0;
    const SvFirmwareImage::Header header = SvFirmwareImage::probePath(path);
    const int code = header.ok && header.size >= SvFirmwareImage::minSize ? header.versionCode : 0;
    if (code <= 0)
        *why = noVersionText(name);
    return code;
}

const char *const anotherFlash = "Another program is flashing a camera; try again when it has finished.";

} // namespace CliSupport
