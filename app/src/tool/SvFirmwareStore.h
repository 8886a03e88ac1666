#pragma once

#include <QByteArray>
#include <QString>

// Rules for the files of the downloaded-firmware store that both the online
// update and the flashing side rely on: which entries may be opened at all,
// and the record of the MD5 a download was verified against, kept in the
// settings (keyed by the stored file's name) so the folder's content and
// names stay as they are.
namespace SvFirmwareStore {

// The largest image that is read or stored: the download cap.
constexpr qint64 maxImageSize = qint64(64) * 1024 * 1024;

// Offsets of an image's 16-bit little-endian version code.
constexpr qint64 versionLowOffset = 22578;
constexpr qint64 versionHighOffset = 22579;

// The smallest file that can be an image: it holds the version bytes.
constexpr qint64 minImageSize = versionHighOffset + 1;

// True only for an existing regular file (a symlink counts by its target:
// a FIFO, device, directory or dangling link behind it is false). Nothing
// is opened to decide it.
bool isRegularFile(const QString &path);

// Records that `filePath`, as it is on disk now (size and modification
// time), was verified against `md5Hex` (32 hex digits, any case).
void recordVerified(const QString &filePath, const QByteArray &md5Hex);

// Drops the record of `filePath` (a pruned or replaced file).
void forgetRecord(const QString &filePath);

enum class RecordCheck {
    NoRecord, // never recorded (put there by hand, or by an earlier build)
    Matches, // recorded for this size and time, and `contents` hash to it
    Differs, // recorded, but size, time or content no longer match
};

// Checks `contents` (the bytes about to be flashed, read from `filePath`)
// against the record of that file.
RecordCheck checkRecord(const QString &filePath, const QByteArray &contents);

} // namespace SvFirmwareStore
