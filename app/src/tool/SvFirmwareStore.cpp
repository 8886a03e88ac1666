#include "SvFirmwareStore.h"

#include "SvContentDigest.h"
#include "SvPosixIo.h"

#include <HEnvironment.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>
#include <QVersionNumber>

#include <algorithm>
#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

const QString extension = QStringLiteral("bin");
const QString recordSuffix = QStringLiteral(".blake2b");
// A record is a few dozen bytes; anything larger is not one.
constexpr qint64 maxRecordSize = 256;

using RecordFormat = SvFirmwareStore::RecordFormat;

struct Record {
    bool ok = false;
    RecordFormat format = RecordFormat::Tree;
    QByteArray digest;
    qint64 size = -1;
};

// The first word names the digest: "blake2b-256" (the whole content, as
// earlier versions recorded it) or "blake2b-tree" (SvContentDigest).
QByteArray recordText(const QByteArray &digestHex, qint64 size, RecordFormat format = RecordFormat::Tree)
{
    const QByteArray kind = format == RecordFormat::Tree ? "blake2b-tree " : "blake2b-256 ";
    return kind + digestHex.toLower() + "\nsize " + QByteArray::number(size) + '\n';
}

Record parseRecord(const QByteArray &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("blake2b-(256|tree) ([0-9a-f]{64})\nsize ([0-9]{1,12})\n")));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(text));
    Record record;
    if (!match.hasMatch())
        return record;
    record.ok = true;
    record.format = match.captured(1) == QLatin1String("tree") ? RecordFormat::Tree : RecordFormat::Plain;
    record.digest = match.captured(2).toLatin1();
    record.size = match.captured(3).toLongLong();
    return record;
}

#ifdef Q_OS_UNIX
QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

// The folder itself, following a link to it (the data folder may be one).
int openFolder(const QString &path)
{
    return ::open(encoded(QDir::cleanPath(path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A regular entry of the folder, opened without following a link or
// blocking; -1 for anything else.
int openEntry(int folder, const QString &name, struct stat *st)
{
    const int fd = ::openat(folder, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Record readRecord(int folder, const QString &fileName)
{
    struct stat st;
    const int fd = openEntry(folder, SvFirmwareStore::recordName(fileName), &st);
    if (fd < 0)
        return {};
    QByteArray text;
    if (st.st_size <= maxRecordSize) {
        text.resize(maxRecordSize + 1);
        const ssize_t n = ::pread(fd, text.data(), size_t(text.size()), 0);
        text.truncate(n < 0 ? 0 : qsizetype(n));
    }
    ::close(fd);
    return parseRecord(text);
}

// Written under a temporary name, synced, then renamed: a record is either
// the old one or the whole new one.
bool writeRecord(int folder, const QString &fileName, const QByteArray &text, QString *error)
{
    const QString name = SvFirmwareStore::recordName(fileName);
    const QString temporary = name + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
    const QByteArray tmp = encoded(temporary);
    ::unlinkat(folder, tmp.constData(), 0);
    const int fd = ::openat(folder, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QStringLiteral("cannot write the record: %1").arg(qt_error_string(errno));
        return false;
    }
    const bool written = SvPosixIo::writeAll(fd, text) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    if (!written || ::renameat(folder, tmp.constData(), folder, encoded(name).constData()) != 0) {
        *error = QStringLiteral("cannot write the record: %1").arg(qt_error_string(written ? errno : writeError));
        ::unlinkat(folder, tmp.constData(), 0);
        return false;
    }
    return true;
}
#endif

} // namespace

SvFirmwareStore::SvFirmwareStore(const QString &folderPath)
    : m_folder(QDir::cleanPath(folderPath))
{
}

QString SvFirmwareStore::defaultFolder()
{
    // The context's productionFirmwareResourceFolder(), from where it takes it.
    return HEnvironment::dataDirPath();
}

bool SvFirmwareStore::isRegularFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // QFileInfo follows symlinks for exists()/isFile(); on Unix isFile() is
    // S_ISREG of the target, so FIFOs, devices and sockets are false.
    return info.exists() && info.isFile();
}

QString SvFirmwareStore::storedFileName(const QString &version)
{
    return QStringLiteral("vistrel_") + version + QLatin1Char('.') + extension;
}

bool SvFirmwareStore::isStorableVersion(const QString &version)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}\\.[0-9]{1,9}\\.[0-9]{1,9}\\.[0-9]{1,9}")));
    return pattern.match(version).hasMatch();
}

qint64 SvFirmwareStore::versionCodeOfName(const QString &fileName)
{
    // The prefix part is matched lazily: a greedy \w* would take the leading
    // digits of a two-digit major version ("12.0.0.5" read as "2.0.0.5").
    // Anchored at both ends, ASCII digits only ("\\d" takes any script's).
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("vistrel_\\w*?([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)\\.") + extension));
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return -1;
    // 64-bit: a code can reach 99999999, times 100.
    return qint64(HEnvironment::versionCode(QVersionNumber::fromString(match.captured(1)))) * 100;
}

QString SvFirmwareStore::versionTextOfName(const QString &fileName)
{
    const qint64 code = versionCodeOfName(fileName);
    return code < 0 ? QString() : QString::number(code);
}

QString SvFirmwareStore::recordName(const QString &fileName)
{
    return QLatin1Char('.') + fileName + recordSuffix;
}

QStringList SvFirmwareStore::candidates() const
{
    const QDir folder(m_folder);
    QStringList names = folder.entryList({QStringLiteral("*.%1").arg(extension)}, QDir::Files | QDir::Readable);
    // QDir lets symlinks to FIFOs and devices through; nothing of that kind
    // may be opened as firmware.
    names.removeIf([&folder](const QString &name) { return !isRegularFile(folder.filePath(name)); });
    return names;
}

bool SvFirmwareStore::hasValidRecord(const QString &fileName) const
{
#ifdef Q_OS_UNIX
    const int folder = ::openFolder(m_folder);
    if (folder < 0)
        return false;
    const Record record = readRecord(folder, fileName);
    struct stat st;
    const bool ok = record.ok && ::fstatat(folder, encoded(fileName).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(st.st_mode) && qint64(st.st_size) == record.size;
    ::close(folder);
    return ok;
#else
    QFile file(QDir(m_folder).filePath(recordName(fileName)));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const Record record = parseRecord(file.read(maxRecordSize + 1));
    const QFileInfo info(QDir(m_folder).filePath(fileName));
    return record.ok && info.isFile() && !info.isSymLink() && info.size() == record.size;
#endif
}

QString SvFirmwareStore::pick(const QString &preferred) const
{
    QStringList found = candidates();
    found.removeIf([this](const QString &name) { return !hasValidRecord(name); });
    if (!preferred.isEmpty() && found.contains(preferred))
        return preferred;
    if (found.isEmpty())
        return {};
    // By the version the name carries, not by the name's text order
    // ("1.0.0.10" is newer than "1.0.0.9"); equal codes by name.
    return *std::max_element(found.cbegin(), found.cend(), [](const QString &a, const QString &b) {
        const qint64 codeA = versionCodeOfName(a);
        const qint64 codeB = versionCodeOfName(b);
        return codeA != codeB ? codeA < codeB : a < b;
    });
}

bool SvFirmwareStore::contains(const QString &path) const
{
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')))
        return false;
    const QFileInfo info(path);
    const QString folder = QDir(info.absolutePath()).canonicalPath();
    return !folder.isEmpty() && folder == QDir(m_folder).canonicalPath();
}

SvFirmwareStore::RecordCheck SvFirmwareStore::checkRecord(const SvFirmwareImage &image) const
{
    if (!contains(image.path()))
        return RecordCheck::NotInStore;
    const QString name = QFileInfo(image.path()).fileName();
    Record record;
#ifdef Q_OS_UNIX
    const int folder = ::openFolder(m_folder);
    if (folder < 0)
        return RecordCheck::NoRecord;
    record = readRecord(folder, name);
    ::close(folder);
#else
    QFile file(QDir(m_folder).filePath(recordName(name)));
    if (file.open(QIODevice::ReadOnly))
        record = parseRecord(file.read(maxRecordSize + 1));
#endif
    if (!record.ok)
        return RecordCheck::NoRecord;
    if (record.size != image.size())
        return RecordCheck::Differs;
    const QByteArray digest =
        record.format == RecordFormat::Tree ? image.digest() : SvContentDigest::plainOf(image.bytes());
    return record.digest == digest ? RecordCheck::Matches : RecordCheck::Differs;
}

bool SvFirmwareStore::writeRecord(const QString &fileName, const QByteArray &digestHex, qint64 size, QString *error,
                                  RecordFormat format) const
{
    QString ignored;
    QString &reason = error ? *error : ignored;
#ifdef Q_OS_UNIX
    const int folder = ::openFolder(m_folder);
    if (folder < 0) {
        reason = qt_error_string(errno);
        return false;
    }
    const bool ok = ::writeRecord(folder, fileName, recordText(digestHex, size, format), &reason);
    ::close(folder);
    return ok;
#else
    QFile record(QDir(m_folder).filePath(recordName(fileName)));
    const bool ok = record.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && record.write(recordText(digestHex, size, format)) > 0;
    if (!ok)
        reason = record.errorString();
    return ok;
#endif
}

int SvFirmwareStore::openFolder() const
{
#ifdef Q_OS_UNIX
    return ::openFolder(m_folder);
#else
    return -1;
#endif
}

SvFirmwareStore::Adoption SvFirmwareStore::adopt(int folderFd, const QString &downloadedPath, const QString &version) const
{
    Adoption result;
    const QString storedName = storedFileName(version);
    const QFileInfo downloaded(downloadedPath);
#ifdef Q_OS_UNIX
    const bool ownFolder = folderFd < 0;
    const int folder = ownFolder ? ::openFolder(m_folder) : folderFd;
    auto finish = [&](const QString &error) {
        result.error = error;
        if (ownFolder && folder >= 0)
            ::close(folder);
        return result;
    };
    if (folder < 0)
        return finish(QStringLiteral("cannot open the store %1: %2").arg(m_folder, qt_error_string(errno)));

    // The download stays where it was written: in the folder opened for
    // it. If the path now leads elsewhere, the folder was swapped during
    // the download, and the swapped-in one receives nothing.
    struct stat opened;
    struct stat named;
    QString name = downloaded.fileName();
    const bool inFolder = QDir::cleanPath(downloaded.absolutePath()) == m_folder;
    if (::fstat(folder, &opened) != 0 || ::stat(encoded(m_folder).constData(), &named) != 0
        || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        if (inFolder)
            ::unlinkat(folder, encoded(name).constData(), 0);
        return finish(QStringLiteral("the store %1 was replaced during the download").arg(m_folder));
    }
    if (!isStorableVersion(version)) {
        if (inFolder)
            ::unlinkat(folder, encoded(name).constData(), 0);
        else
            QFile::remove(downloaded.absoluteFilePath());
        return finish(QStringLiteral("version name refused: \"%1\"").arg(version));
    }
    if (!inFolder) {
        // Written elsewhere: moved in under a name the scan never takes.
        name = QStringLiteral(".adopt-%1.part").arg(QCoreApplication::applicationPid());
        if (::renameat(AT_FDCWD, encoded(downloaded.absoluteFilePath()).constData(), folder,
                       encoded(name).constData()) != 0) {
            QFile::remove(downloaded.absoluteFilePath());
            return finish(QStringLiteral("cannot move the download into the store: %1").arg(qt_error_string(errno)));
        }
    }
    // From here on the download is the file opened now: its own bytes are
    // hashed and synced, and it is the one that gets the stored name.
    struct stat st;
    const int fd = openEntry(folder, name, &st);
    if (fd < 0)
        return finish(QStringLiteral("the download is no longer a regular file of the store"));
    const auto finishFile = [&](const QString &error) {
        ::close(fd);
        return finish(error);
    };
    if (st.st_size < minImageSize) {
        ::unlinkat(folder, encoded(name).constData(), 0);
        return finishFile(QStringLiteral("too short to be firmware: %1 bytes").arg(qint64(st.st_size)));
    }
    // The data must be on disk before the stored name appears (a power cut
    // must not leave a cut file under it). Writing them back and hashing
    // them use different resources, so both run at once.
    int syncError = 0;
    std::thread sync([fd, &syncError] { syncError = ::fsync(fd) == 0 ? 0 : errno; });
    const QByteArray digest = SvContentDigest::ofFile(fd, st.st_size);
    sync.join();
    QString error;
    if (syncError != 0)
        error = QStringLiteral("cannot write the download: %1").arg(qt_error_string(syncError));
    else if (digest.isEmpty())
        error = QStringLiteral("cannot hash the download: %1").arg(qt_error_string(errno));
    if (!error.isEmpty() || !::writeRecord(folder, storedName, recordText(digest, st.st_size), &error)) {
        ::unlinkat(folder, encoded(name).constData(), 0);
        return finishFile(error);
    }
    struct stat old;
    if (name != storedName && ::fstatat(folder, encoded(storedName).constData(), &old, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(old.st_mode))
        result.replacedFd = ::openat(folder, encoded(storedName).constData(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (name != storedName
        && ::renameat(folder, encoded(name).constData(), folder, encoded(storedName).constData()) != 0) {
        const QString reason = qt_error_string(errno);
        ::unlinkat(folder, encoded(name).constData(), 0);
        ::unlinkat(folder, encoded(recordName(storedName)).constData(), 0);
        if (result.replacedFd >= 0)
            ::close(result.replacedFd);
        result.replacedFd = -1;
        return finishFile(QStringLiteral("cannot store it as %1: %2").arg(storedName, reason));
    }
    ::fsync(folder); // the record and the name, durable
    result.ok = true;
    result.fileName = storedName;
    return finishFile(QString());
#else
    Q_UNUSED(folderFd);
    if (!isStorableVersion(version)) {
        QFile::remove(downloadedPath);
        result.error = QStringLiteral("version name refused: \"%1\"").arg(version);
        return result;
    }
    const QString target = QDir(m_folder).filePath(storedName);
    QFile in(downloadedPath);
    if (downloaded.size() < minImageSize) {
        QFile::remove(downloadedPath);
        result.error = QStringLiteral("too short to be firmware: %1 bytes").arg(downloaded.size());
        return result;
    }
    QByteArray digest;
    if (in.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = in.read(maxImageSize + 1);
        if (bytes.size() == downloaded.size())
            digest = SvContentDigest::of(bytes);
        in.close();
    }
    if (digest.isEmpty()) {
        QFile::remove(downloadedPath);
        result.error = QStringLiteral("cannot hash the download");
        return result;
    }
    // The data on disk before the stored name appears.
    const HANDLE handle = ::CreateFileW(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(downloaded.absoluteFilePath()).utf16()),
        GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool synced = handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle);
    if (handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
    if (!synced) {
        QFile::remove(downloadedPath);
        result.error = QStringLiteral("cannot write the download");
        return result;
    }
    QFile record(QDir(m_folder).filePath(recordName(storedName)));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || record.write(recordText(digest, downloaded.size())) < 0) {
        QFile::remove(downloadedPath);
        result.error = QStringLiteral("cannot write the record");
        return result;
    }
    record.close();
    if (downloaded.absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
        QFile::remove(target);
        if (!QFile::rename(downloadedPath, target)) {
            QFile::remove(downloadedPath);
            result.error = QStringLiteral("cannot store it as %1").arg(storedName);
            return result;
        }
    }
    result.ok = true;
    result.fileName = storedName;
    return result;
#endif
}

void SvFirmwareStore::pruneExcept(const QString &keep, int replacedFd, std::function<void()> done) const
{
    QStringList prune;
    for (const QString &name : candidates()) {
        if (name != keep)
            prune.append(name);
    }
#ifdef Q_OS_UNIX
    // Pruning stays inside the store: only when the data folder is a real
    // folder (not a link into another one), and only regular entries. No
    // trailing slash: with one, a link would be followed all the same.
    const int folder = ::open(encoded(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        prune.clear();
    // Deleting and freeing large files takes the file system a while: off
    // the interface thread. `done` follows once the store holds only the
    // kept file, so the next scan cannot find an old one.
    QThreadPool::globalInstance()->start([folder, replacedFd, prune, done = std::move(done)]() mutable {
        for (const QString &name : qAsConst(prune)) {
            for (const QString &entry : {name, recordName(name)}) {
                const QByteArray path = encoded(entry);
                struct stat st;
                if (::fstatat(folder, path.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    ::unlinkat(folder, path.constData(), 0);
            }
        }
        if (replacedFd >= 0)
            ::close(replacedFd);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        if (done)
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
    });
#else
    Q_UNUSED(replacedFd);
    const QDir dir(m_folder);
    if (!QFileInfo(m_folder).isSymLink()) {
        for (const QString &name : qAsConst(prune)) {
            for (const QString &entry : {name, recordName(name)}) {
                const QString path = dir.absoluteFilePath(entry);
                if (!QFileInfo(path).isSymLink())
                    QFile::remove(path);
            }
        }
    }
    if (done)
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
#endif
}
