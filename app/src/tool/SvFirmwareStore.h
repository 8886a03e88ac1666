#pragma once

#include "SvFirmwareImage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The store of downloaded firmware: one folder (the data folder) with at
// most one firmware file, named "vistrel_" + version + ".bin", beside the
// record of its content. The store's rules live here: naming, the scan,
// the adoption of a finished download, the replacement and pruning of the
// others, and the folder's descriptor they are done through.
//
// The record is a small file beside the firmware file, ".<name>.blake2b",
// written (and made durable) before the firmware file gets its final name.
// It holds the content digest (SvContentDigest) and size of the content, so
// a file without a valid record (copied there by hand, a crash before the
// rename, a record lost) is not offered, a changed file is not flashed, and
// a `touch` changes nothing. A record only ever speaks for the file of its
// name in this folder, never for a same-named file elsewhere. Records of
// earlier versions hold plain BLAKE2b-256 instead ("blake2b-256"); they
// stay valid and are checked by that digest.
class SvFirmwareStore
{
public:
    explicit SvFirmwareStore(const QString &folderPath);

    // The data folder as the programs use it.
    static QString defaultFolder();

    QString folderPath() const { return m_folder; }

    // The largest image that is read or stored: the download cap.
    static constexpr qint64 maxImageSize = SvFirmwareImage::maxSize;
    static constexpr qint64 versionLowOffset = SvFirmwareImage::versionLowOffset;
    static constexpr qint64 versionHighOffset = SvFirmwareImage::versionHighOffset;
    static constexpr qint64 minImageSize = SvFirmwareImage::minSize;

    // True only for an existing regular file (a symlink counts by its target:
    // a FIFO, device, directory or dangling link behind it is false). Nothing
    // is opened to decide it.
    static bool isRegularFile(const QString &path);

    // The name a download of this version is stored under.
    static QString storedFileName(const QString &version);
    // Four dot-separated decimal numbers ("1.0.0.5"), nothing before or
    // after: only such a text may become part of a file name.
    static bool isStorableVersion(const QString &version);
    // The framework's version code of a stored name's version, times 100;
    // -1 when the name holds no four-part version.
    static qint64 versionCodeOfName(const QString &fileName);
    // The same as decimal text, empty for -1.
    static QString versionTextOfName(const QString &fileName);

    // The folder's regular files that the name filter takes ("*.bin", any
    // letter case), in no particular order.
    QStringList candidates() const;

    // The file to offer: among the candidates with a valid record, the one
    // with the greatest version code (a name without a version comes last).
    // `preferred`, the file the latest adoption stored, wins while it is
    // still there with a valid record. Empty when nothing may be offered.
    QString pick(const QString &preferred = QString()) const;

    // The record exists, is well formed and names the file's present size.
    bool hasValidRecord(const QString &fileName) const;

    enum class RecordCheck {
        NotInStore, // a file outside this store: no record applies
        NoRecord, // in the store without a (valid) record
        Matches, // recorded, and the image's bytes hash to it
        Differs, // recorded, but the bytes are not the recorded ones
    };
    // Checks the bytes about to be flashed against the record of the file
    // they were read from.
    RecordCheck checkRecord(const SvFirmwareImage &image) const;
    // `path` names an entry of this folder (by the folder's real location).
    bool contains(const QString &path) const;

    static QString recordName(const QString &fileName);
    enum class RecordFormat {
        Plain, // BLAKE2b-256 of the whole content, as earlier versions wrote
        Tree, // SvContentDigest, as adoptions write now
    };
    // Records `digestHex` and `size` for the folder's file `fileName`
    // (written atomically; the file itself is not looked at).
    bool writeRecord(const QString &fileName, const QByteArray &digestHex, qint64 size, QString *error = nullptr,
                     RecordFormat format = RecordFormat::Plain) const;

    // The folder, opened (a link to it followed) for a download that is
    // about to be written into it, or -1. Handed to adopt(), which then
    // takes the download only if the folder is still the same one; the
    // caller closes it.
    int openFolder() const;

    struct Adoption {
        bool ok = false;
        QString fileName; // the stored name, in the folder
        QString error;
        // A file this one replaced, held open so that the rename does not
        // free its blocks on the caller's thread; pruneExcept closes it.
        int replacedFd = -1;
    };
    // Takes a finished download into the store: makes its data durable and
    // records its digest (both at once), then gives it its stored name
    // (replacing a file of that name in one step). `folderFd` is the folder
    // as openFolder() gave it when the download started (-1: opened now);
    // the download must still be where it was written, so a folder swapped
    // meanwhile receives nothing. Blocking (it reads the whole file): off
    // the interface thread.
    Adoption adopt(int folderFd, const QString &downloadedPath, const QString &version) const;

    // Removes every other candidate and its record, on a worker thread, when
    // the folder is a real folder (never through a link into another one);
    // then `done` runs on the application's thread. May be called from any
    // thread.
    void pruneExcept(const QString &keep, int replacedFd, std::function<void()> done) const;

private:
    QString m_folder;
};
