#pragma once

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariant>

// One firmware image as a job sees it: the bytes read once from their file,
// with what every check needs (size, version code, digest). Checks run on
// this value and exactly its bytes are flashed, so a file changed after it
// was read cannot slip past them. Implicitly shared; cheap to copy.
class SvFirmwareImage
{
public:
    SvFirmwareImage() = default;

    // Reads the whole image (a regular file or a resource, at most the
    // store's size cap) and hashes it. Blocking: for a flash, off the
    // interface thread. Null when the source gives no bytes.
    static SvFirmwareImage load(const QUrl &url);
    static SvFirmwareImage loadPath(const QString &path);

    // What a check needs without reading the image: its size and the two
    // version bytes. `ok` is false for anything that is not a non-empty
    // regular file (or resource) within the size cap.
    struct Header {
        bool ok = false;
        qint64 size = 0;
        int versionCode = 0;
    };
    static Header probe(const QUrl &url);
    static Header probePath(const QString &path);

    // The version code held by `bytes` (0 when they are too short for it).
    static int versionCodeOf(const QByteArray &bytes);

    bool isNull() const { return m_bytes.isEmpty(); }
    const QByteArray &bytes() const { return m_bytes; }
    qint64 size() const { return m_bytes.size(); }
    int versionCode() const { return m_versionCode; }
    // The store's content digest of the bytes (SvContentDigest), lower-case hex.
    const QByteArray &digest() const { return m_digest; }
    // The local path the bytes were read from (a resource keeps its ":" path).
    const QString &path() const { return m_path; }
    // Long enough to hold its version code, and one to flash.
    bool hasVersionCode() const { return m_bytes.size() > versionHighOffset && m_versionCode > 0; }

    // The documents' view: {"data", "size", "version"}, or empty.
    QMap<QString, QVariant> toMap() const;

    // The largest image that is read or stored: the download cap.
    static constexpr qint64 maxSize = qint64(64) * 1024 * 1024;
    // Offsets of the 16-bit little-endian version code.
    static constexpr qint64 versionLowOffset = 22578;
    static constexpr qint64 versionHighOffset = 22579;
    // The smallest file that can be an image: it holds the version bytes.
    static constexpr qint64 minSize = versionHighOffset + 1;

private:
    QByteArray m_bytes;
    QByteArray m_digest;
    QString m_path;
    int m_versionCode = 0;
};

Q_DECLARE_METATYPE(SvFirmwareImage)
