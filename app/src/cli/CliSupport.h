#pragma once

// What the command units share besides CliCommand's own core: the texts of
// the catalogs they print, and the small checks of cameras, paths and files.

#include "SvCameraDevice.h"
#include "SvProductRules.h"

#include <QByteArray>
#include <QString>

namespace CliSupport {

using SvProductRules::versionText;

// A text of the catalogs, in the context of the page that shows it.
QString catalog(const char *context, const char *sourceText);

QString noCameraText();
QString vendorLibraryMissingText();
QString severalCamerasText();
QString networkText();
QString upToDateText();
QString deviceAnomalyText();
QString notProvenText();
QString deviceProblemText();
QString noVersionText(const QString &name);
extern const char *const anotherFlash;

// False when the camera vendor's library is not installed, so no camera can
// be read or flashed.
bool vendorLibraryAvailable();

// "V1.3 (8233)", or "version code N" below the base.
QString versionWords(int code);

QString nodeOf(const SvCameraDevice &camera);
bool inDownloadMode(const SvCameraDevice &camera);

// --device as a script may spell it, resolved to the node it names.
QString resolvedDevicePath(const QString &given);

// A local path for the --file argument (also for a name not valid in the
// locale's encoding); empty when no file of that name exists.
QString localFilePath(const QString &given, const QByteArray &bytes);

// Why the image at `path` is refused before its version code is read;
// empty when it may be. `name` is the path as the user gave it.
QString refusalOf(const QString &path, const QString &name);

// The version code of the image at `path`, from its two version bytes
// alone; 0 with *why set when the file is refused or holds no version code.
int checkedImageCode(const QString &path, QString *why, const QString &shownAs = {});

} // namespace CliSupport
