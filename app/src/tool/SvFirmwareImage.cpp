/*
 * Reads firmware images in two depths. load() takes the bytes into memory and derives digest and
 * version code from that copy, while probe() on a plain Unix file fetches just the size and the
 * two version bytes. Both turn a URL into a path first and answer an empty path or an unusable
 * source with a default-constructed result. On Unix, plain files go through a descriptor that is
 * checked after opening; resources, and files on other systems, go through QFile.
 */
#include "SvFirmwareImage.h"

#include "SvContentDigest.h"

#include <HS.h>

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Qt's resource paths start with a colon and exist inside Qt alone, so POSIX calls cannot open
// them.
bool isResource(const QString &path)
{
    return path.startsWith(QLatin1Char(':'));
}

#ifdef Q_OS_UNIX
// Opens a regular file of at most the cap without blocking (a FIFO would
// block, a device never ends) and tells what was opened, not what the name
// pointed at a moment before.
int openRegular(const QString &path, qint64 *size)
{
    // O_NOCTTY keeps a terminal at this path from becoming the controlling one before fstat can
    // refuse it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > SvFirmwareImage::maxSize) {
        ::close(fd);
        return -1;
    }
    *size = st.st_size;
    // The caller owns the descriptor and must close it.
    return fd;
}

bool readAt(int fd, char *buffer, qint64 length, qint64 offset)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, buffer, size_t(length), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the requested length, which counts as failure like an
        // error.
        if (n <= 0)
            return false;
        buffer += n;
        length -= n;
        offset += n;
    }
    return true;
}
#endif

// A resource (or, off Unix, any file) through QFile, within the cap.
QByteArray readWithQFile(const QString &path)
{
    if (!isResource(path)) {
        const QFileInfo info(path);
        if (!info.exists() || !info.isFile() || info.size() > SvFirmwareImage::maxSize)
            return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One byte past the cap tells an oversized source from one exactly at the cap; a resource had
    // no size check before.
    QByteArray bytes = file.read(SvFirmwareImage::maxSize + 1);
    return bytes.size() > SvFirmwareImage::maxSize ? QByteArray() : bytes;
}

} // namespace

int SvFirmwareImage::versionCodeOf(const QByteArray &bytes)
{
    if (bytes.size() <= versionHighOffset)
        return 0;
    // The quint8 casts matter where char is signed: 0x90 would otherwise count as -112. High 0x12
    // and low 0x34 give 18 * 256 + 52 = 4660.
    return int(quint8(bytes.at(versionHighOffset))) * 256 + int(quint8(bytes.at(versionLowOffset)));
}

SvFirmwareImage SvFirmwareImage::load(const QUrl &url)
{
    if (url.isEmpty())
        return {};
    return loadPath(HS::resolveLocalFile(url));
}

SvFirmwareImage SvFirmwareImage::loadPath(const QString &path)
{
    SvFirmwareImage image;
    if (path.isEmpty())
        return image;
    QByteArray bytes;
#ifdef Q_OS_UNIX
    if (isResource(path)) {
        bytes = readWithQFile(path);
    } else {
        qint64 size = 0;
        const int fd = openRegular(path, &size);
        if (fd < 0)
            return image;
        // One read of what the descriptor holds now; a file that grows or
        // shrinks meanwhile gives what was read, never more than the cap.
        bytes.resize(qsizetype(size));
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, bytes.data() + done, size_t(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fd);
        // Cuts off the tail that was sized but not read, which would otherwise be hashed as part
        // of the image.
        bytes.truncate(qsizetype(done));
    }
#else
    bytes = readWithQFile(path);
#endif
    if (bytes.isEmpty())
        return image;
    // Digest and version code are taken before the move below empties `bytes`.
    image.m_digest = SvContentDigest::of(bytes);
    image.m_versionCode = versionCodeOf(bytes);
    image.m_bytes = std::move(bytes);
    image.m_path = path;
    return image;
}

SvFirmwareImage::Header SvFirmwareImage::probe(const QUrl &url)
{
    if (url.isEmpty())
        return {};
    return probePath(HS::resolveLocalFile(url));
}

SvFirmwareImage::Header SvFirmwareImage::probePath(const QString &path)
{
    Header header;
    if (path.isEmpty())
        return header;
#ifdef Q_OS_UNIX
    if (!isResource(path)) {
        qint64 size = 0;
        const int fd = openRegular(path, &size);
        if (fd < 0)
            return header;
        char version[2] = {0, 0};
        // The two bytes are adjacent, so one read puts the low byte in version[0] and the high one
        // in version[1]. A file too short for them still probes as ok, with code 0.
        const bool hasVersion = size > versionHighOffset && readAt(fd, version, 2, versionLowOffset);
        ::close(fd);
        header.ok = true;
        header.size = size;
        header.versionCode = hasVersion ? int(quint8(version[1])) * 256 + int(quint8(version[0])) : 0;
        return header;
    }
#endif
    // Resources are small and in memory already.
    const QByteArray bytes = readWithQFile(path);
    if (bytes.isEmpty())
        return header;
    header.ok = true;
    header.size = bytes.size();
    header.versionCode = versionCodeOf(bytes);
    return header;
}

QMap<QString, QVariant> SvFirmwareImage::toMap() const
{
    QMap<QString, QVariant> map;
    if (isNull())
        return map;
    // QByteArray is implicitly shared, so the map refers to the image's buffer without copying it.
    map.insert(QStringLiteral("data"), m_bytes);
    map.insert(QStringLiteral("size"), qint64(m_bytes.size()));
    map.insert(QStringLiteral("version"), m_versionCode);
    return map;
}
