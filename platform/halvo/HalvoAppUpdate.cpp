#include "HalvoAppUpdate.h"

#include "HNetworkCall.h"
#include "HReplyGuard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_WIN
#include <io.h>
// Windows has no fsync(); _commit() writes the file's data to the disk.
static inline int fsync(int fd) { return ::_commit(fd); }
#  ifndef EDQUOT
#    define EDQUOT ENOSPC
#  endif
#endif

namespace {

#ifdef Q_OS_WIN
// The file a download streams into: a hidden name in the download folder
// that the store never takes for firmware (not ".bin"), made exclusively
// and removed unless the download is kept. Windows has no folder
// descriptors: the folder is named by its path (descriptor -1).
class DownloadFile
{
public:
    explicit DownloadFile(const QString &folderPath)
        : m_folderPath(QDir::cleanPath(folderPath))
    {
    }
    ~DownloadFile()
    {
        if (m_fd >= 0)
            ::_close(m_fd);
        if (!m_kept && !m_name.isEmpty())
            QFile::remove(path());
    }

    bool open()
    {
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_name = randomName();
            m_fd = ::_wopen(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path()).utf16()),
                            _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0) {
            m_name.clear();
            m_error = qt_error_string(errno);
        }
        return m_fd >= 0;
    }

    int handle() const { return m_fd; }
    QString errorString() const { return m_error; }
    qint64 size() const { return m_fd >= 0 ? qint64(::_filelengthi64(m_fd)) : 0; }

    bool keep(QString *keptPath)
    {
        m_kept = true;
        ::_close(m_fd);
        m_fd = -1;
        *keptPath = path();
        return true;
    }

private:
    QString path() const { return m_folderPath + QLatin1Char('/') + m_name; }
    static QString randomName()
    {
        return QStringLiteral(".download-%1.part")
            .arg(QString::number(QRandomGenerator::system()->generate64(), 36));
    }

    QString m_folderPath;
    QString m_name;
    QString m_error;
    int m_fd = -1;
    bool m_kept = false;
};
#else
// The file a download streams into, made relative to the download folder
// as it was opened at the start: an unnamed file (O_TMPFILE) where the file
// system has them, else a hidden name the store never takes for firmware
// (not ".bin"). Only when the download is kept does it get a name, in that
// same folder, so a folder swapped meanwhile cannot receive it.
class DownloadFile
{
public:
    explicit DownloadFile(const QString &folderPath)
        : m_folderPath(QDir::cleanPath(folderPath))
    {
    }
    ~DownloadFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_kept && !m_name.isEmpty())
            ::unlinkat(m_folder, QFile::encodeName(m_name).constData(), 0);
        if (m_folder >= 0)
            ::close(m_folder);
    }

    bool open()
    {
        m_folder = ::open(QFile::encodeName(m_folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0) {
            m_error = qt_error_string(errno);
            return false;
        }
#ifdef O_TMPFILE
        m_fd = ::openat(m_folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            return true;
#endif
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            const QString name = randomName();
            m_fd = ::openat(m_folder, QFile::encodeName(name).constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd >= 0)
                m_name = name;
            else if (errno != EEXIST)
                break;
        }
        if (m_fd < 0)
            m_error = qt_error_string(errno);
        return m_fd >= 0;
    }

    int handle() const { return m_fd; }
    QString errorString() const { return m_error; }
    qint64 size() const
    {
        struct stat st;
        return m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? qint64(st.st_size) : 0;
    }

    // Gives the file its name in the folder and keeps it.
    bool keep(QString *path)
    {
        if (m_name.isEmpty()) {
            for (int attempt = 0; attempt < 100 && m_name.isEmpty(); ++attempt) {
                const QString name = randomName();
                const QByteArray proc = "/proc/self/fd/" + QByteArray::number(m_fd);
                const QByteArray entry = QFile::encodeName(name);
                // Through /proc, or (without it) by the descriptor itself,
                // which needs a privilege an ordinary user lacks.
                if (::linkat(AT_FDCWD, proc.constData(), m_folder, entry.constData(), AT_SYMLINK_FOLLOW) == 0
                    || (errno == ENOENT && ::linkat(m_fd, "", m_folder, entry.constData(), AT_EMPTY_PATH) == 0))
                    m_name = name;
                else if (errno != EEXIST)
                    break;
            }
            if (m_name.isEmpty()) {
                m_error = qt_error_string(errno);
                return false;
            }
        }
        m_kept = true;
        ::close(m_fd);
        m_fd = -1;
        *path = m_folderPath + QLatin1Char('/') + m_name;
        return true;
    }

private:
    static QString randomName()
    {
        return QStringLiteral(".download-%1.part")
            .arg(QString::number(QRandomGenerator::system()->generate64(), 36));
    }

    QString m_folderPath;
    QString m_name;
    QString m_error;
    int m_folder = -1;
    int m_fd = -1;
    bool m_kept = false;
};
#endif

// Hashes a download's chunks in order on a thread of its own, so that the
// digest costs no time of the thread that reads the network and writes the
// file (as a pipeline's md5sum runs beside curl). At most a few chunks wait:
// a network faster than the hash waits for it, so memory stays flat.
class ChunkHasher
{
public:
    explicit ChunkHasher(QCryptographicHash::Algorithm algorithm)
        : m_hash(algorithm), m_thread([this] { run(); })
    {
    }
    ~ChunkHasher() { finish(); }
    ChunkHasher(const ChunkHasher &) = delete;
    ChunkHasher &operator=(const ChunkHasher &) = delete;

    void addData(const QByteArray &chunk)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_space.wait(lock, [this] { return m_queue.size() < maxQueued; });
        m_queue.push_back(chunk);
        m_ready.notify_one();
    }
    // Waits for the chunks given so far.
    QByteArray result()
    {
        finish();
        return m_hash.result();
    }

private:
    static constexpr size_t maxQueued = 2;

    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_ready.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }
    void run()
    {
        for (;;) {
            QByteArray chunk;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_queue.empty() || m_finished; });
                if (m_queue.empty())
                    return;
                chunk = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_space.notify_one();
            m_hash.addData(chunk);
        }
    }

    QCryptographicHash m_hash;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<QByteArray> m_queue;
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace

class HalvoAppUpdatePrivate
{
public:
    // The environment is read once, here, so a later change of the variables does not reach an
    // existing object; the setters can still replace the values.
    explicit HalvoAppUpdatePrivate(HalvoAppUpdate *owner)
        : q(owner)
        , stallMs(HNetworkCall::envMilliseconds("HALVO_DOWNLOAD_STALL_MS", 30000))
        , deadlineMs(HNetworkCall::envMilliseconds("HALVO_DOWNLOAD_DEADLINE_MS", 30 * 60 * 1000))
        , rateWindowMs(HNetworkCall::envMilliseconds("HALVO_DOWNLOAD_RATE_WINDOW_MS", 30000))
    {
        bool ok = false;
        const qint64 minFree = qEnvironmentVariable("HALVO_DOWNLOAD_MIN_FREE").toLongLong(&ok);
        // An unset or malformed variable leaves ok false and keeps the default. "0" is accepted
        // and means that no reserve is asked for.
        if (ok && minFree >= 0)
            minimumFreeSpace = minFree;
        const qint64 rate = qEnvironmentVariable("HALVO_DOWNLOAD_MIN_RATE").toLongLong(&ok);
        if (ok && rate >= 0)
            minimumRate = rate;
    }

    void start();
    void sendRequest(const QUrl &target);
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void fail(int error, const QString &reason);
    void failNow(int error, const QString &reason);
    void cleanUp();
    bool hasRoomFor(qint64 bytes, QString *reason) const;
    bool write(const QByteArray &chunk);

    // Also the context object of the reply connections, so they end when it is destroyed.
    HalvoAppUpdate *q;
    HalvoAppUpdate::Status status = HalvoAppUpdate::StatusUnknown;
    HalvoAppUpdate::State state = HalvoAppUpdate::StateIdle;
    QUrl folder;
    QString version;
    QUrl url;
    QString md5;
    QString downloadedFile;
    // Number of the latest check; an answer that carries an older number is dropped.
    quint64 checkGeneration = 0;

    int stallMs;
    int deadlineMs;
    int rateWindowMs;
    qint64 minimumRate = 1024;
    qint64 maximumSize = HalvoAppUpdate::DefaultMaximumDownloadSize;
    qint64 minimumFreeSpace = 1024 * 1024;

    // The running download.
    QPointer<QNetworkReply> reply;
    QPointer<HReplyGuard> guard;
    std::unique_ptr<DownloadFile> file;
    std::unique_ptr<ChunkHasher> hash;
    bool serviceFailure = false;
    bool skipInterim = false; // requests go by HHttpReply
};

namespace {

// Several statuses share a state: an available version counts as success because the check itself
// did its work. StatusUnknown and values outside the enum end up as idle.
HalvoAppUpdate::State stateFor(int status)
{
    switch (status) {
    case HalvoAppUpdate::StatusUpToDate:
    case HalvoAppUpdate::StatusNewVersionAvailable:
    case HalvoAppUpdate::StatusNewVersionDownloaded:
        return HalvoAppUpdate::StateSucceeded;
    case HalvoAppUpdate::StatusNetworkError:
    case HalvoAppUpdate::StatusOtherError:
        return HalvoAppUpdate::StateFailed;
    case HalvoAppUpdate::StatusDownloading:
        return HalvoAppUpdate::StateDownloading;
    default:
        return HalvoAppUpdate::StateIdle;
    }
}

bool isMd5Text(const QString &text)
{
    // Anchored at both ends: "$" alone would let a final line end through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{32}")));
    return pattern.match(text).hasMatch();
}

} // namespace

HalvoAppUpdate::HalvoAppUpdate(QObject *parent)
    : QObject(parent)
    , d(new HalvoAppUpdatePrivate(this))
{
}

HalvoAppUpdate::~HalvoAppUpdate()
{
    if (d->reply) {
        // Disconnected first, because abort() can emit finished() at once and onFinished() would
        // then send signals from a half-destroyed object.
        d->reply->disconnect(this);
        d->reply->abort();
        d->reply->deleteLater();
    }
    // A sync still running is not waited for: the worker has its own descriptor, and its QPointer
    // to this object is null by the time the result is delivered.
    d->cleanUp();
    delete d;
}

HalvoAppUpdate::Status HalvoAppUpdate::status() const { return d->status; }
HalvoAppUpdate::State HalvoAppUpdate::state() const { return d->state; }
void HalvoAppUpdate::setDownloadFolder(const QUrl &folder) { d->folder = folder; }
QUrl HalvoAppUpdate::downloadFolder() const { return d->folder; }
QString HalvoAppUpdate::version() const { return d->version; }
QString HalvoAppUpdate::downloadedFile() const { return d->downloadedFile; }
bool HalvoAppUpdate::isDownloading() const { return !d->reply.isNull(); }
bool HalvoAppUpdate::isServiceFailure() const { return d->serviceFailure; }

void HalvoAppUpdate::setDownloadTimeouts(int stallMs, int deadlineMs)
{
    // start() copies the timeouts into the guard's limits, so a change takes effect with the next
    // download.
    d->stallMs = stallMs;
    d->deadlineMs = deadlineMs;
}

void HalvoAppUpdate::setMinimumRate(qint64 bytesPerSecond, int windowMs)
{
    d->minimumRate = bytesPerSecond;
    d->rateWindowMs = windowMs;
}

void HalvoAppUpdate::setMaximumDownloadSize(qint64 bytes) { d->maximumSize = bytes; }
// Read at each space check, so unlike the other limits a change made before the headers arrive
// still counts for the running download.
void HalvoAppUpdate::setMinimumFreeSpace(qint64 bytes) { d->minimumFreeSpace = bytes; }

void HalvoAppUpdate::setStatus(int status)
{
    // Status and state are set together so that they agree. checkUpdate() sets them by hand, since
    // no status maps to StateChecking.
    d->status = Status(status);
    d->state = stateFor(status);
    // Emitted for every report, also a repeated one: each ends a step the
    // user interface waits for.
    Q_EMIT stateChanged();
}

void HalvoAppUpdate::setOffer(const QString &version, const QUrl &url, const QString &md5)
{
    d->version = version;
    d->url = url;
    d->md5 = md5;
}


// The default hook answers at once and never makes an offer; a subclass has to override it to find
// updates.
void HalvoAppUpdate::onCheckUpdate(NewVersionCallback, StatusCallback status)
{
    status(StatusUpToDate);
}

// The default hook installs nothing and reports failure, tolerating an empty callback.
void HalvoAppUpdate::onInstallUpdate(const QString &, const QStringList &, InstallCallback done)
{
    if (done)
        done(StateFailed);
}

void HalvoAppUpdate::checkUpdate()
{
    // A new offer during a download would replace the MD5 that onFinished() compares the received
    // data with.
    if (isDownloading())
        return;
    // Set and announced before the hook runs, because the hook may answer before it returns, as
    // the default one does.
    d->status = StatusUnknown;
    d->state = StateChecking;
    Q_EMIT stateChanged();

    // Only the answer of the latest check counts, and only once.
    const quint64 generation = ++d->checkGeneration;
    QPointer<HalvoAppUpdate> self(this);
    // Both callbacks hold their own copy of accept, so the flag is shared on the heap; an answer
    // through one then closes the other too.
    auto answered = std::make_shared<bool>(false);
    // Example: check 1 is still open when checkUpdate() runs again and raises checkGeneration to
    // 2. A late answer to check 1 compares 2 with its own 1 and is dropped. The answer is dropped
    // as well when the object is gone.
    auto accept = [self, generation, answered] {
        if (!self || *answered || self->d->checkGeneration != generation)
            return false;
        *answered = true;
        return true;
    };
    NewVersionCallback newVersion = [self, accept](const QString &version, const QUrl &url, const QString &md5) {
        if (!accept())
            return;
        // The offer is stored before the status is announced, so a slot on stateChanged already
        // reads the new version and URL.
        self->setOffer(version, url, md5);
        self->setStatus(StatusNewVersionAvailable);
    };
    StatusCallback statusCallback = [self, accept](Status status) {
        if (!accept())
            return;
        self->setStatus(status);
    };
    onCheckUpdate(std::move(newVersion), std::move(statusCallback));
}

void HalvoAppUpdate::startDownload()
{
    if (isDownloading())
        return;
    d->start();
}

void HalvoAppUpdate::abortDownload()
{
    if (isDownloading())
        d->fail(HNetworkCall::ErrorAborted, QStringLiteral("download aborted"));
}

// Tells whether `bytes` more would still leave the reserve free; `reason` is written only when the
// answer is no.
bool HalvoAppUpdatePrivate::hasRoomFor(qint64 bytes, QString *reason) const
{
    const QStorageInfo storage(folder.toLocalFile());
    if (!storage.isValid())
        return true; // cannot tell; the writes will report a full disk
    const qint64 available = storage.bytesAvailable();
    // With 5 MiB available, a 4.5 MiB file and a 1 MiB reserve, 0.5 MiB would remain, so it is
    // refused and the message asks for 5.5 MiB. A negative figure means unknown and passes.
    if (available >= 0 && available - bytes < minimumFreeSpace) {
        *reason = QStringLiteral("not enough free space: %1 bytes available, %2 needed")
                      .arg(available).arg(bytes + minimumFreeSpace);
        return false;
    }
    return true;
}

void HalvoAppUpdatePrivate::start()
{
    serviceFailure = false;
    skipInterim = false;
    // The offline offer names the stored file (or its folder): it is already
    // where the application keeps it, so there is nothing to fetch or move.
    if (url.isLocalFile()) {
        if (QFileInfo::exists(url.toLocalFile())) {
            q->setStatus(HalvoAppUpdate::StatusNewVersionDownloaded);
        } else {
            Q_EMIT q->downloadFailed(HNetworkCall::ErrorInvalid,
                                     QStringLiteral("offered local file does not exist"));
        }
        return;
    }

    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        Q_EMIT q->downloadFailed(HNetworkCall::ErrorInvalid,
                                 QStringLiteral("no downloadable URL offered: \"%1\"").arg(HNetworkCall::loggableUrl(url)));
        return;
    }
    if (!md5.isEmpty() && !isMd5Text(md5)) {
        Q_EMIT q->downloadFailed(HNetworkCall::ErrorInvalid, QStringLiteral("offered MD5 is not an MD5 digest"));
        return;
    }
    // Without TLS the digest is the only proof that the file is the one offered.
    if (scheme == QLatin1String("http") && md5.isEmpty()) {
        Q_EMIT q->downloadFailed(HNetworkCall::ErrorInvalid,
                                 QStringLiteral("plain http download without MD5 refused"));
        return;
    }

    const QString folderPath = folder.toLocalFile();
    if (folderPath.isEmpty() || !QDir().mkpath(folderPath)) {
        Q_EMIT q->downloadFailed(HNetworkCall::ErrorIODevice,
                                 QStringLiteral("download folder cannot be created: %1").arg(folderPath));
        return;
    }
    // The folder is opened once, here; the file is made in it and later
    // named in it. Made before the space is looked at: a read-only folder
    // (which may also report no free space) is a write error.
    file = std::make_unique<DownloadFile>(folderPath);
    if (!file->open()) {
        const QString reason = QStringLiteral("cannot write into the download folder: %1").arg(file->errorString());
        file.reset();
        Q_EMIT q->downloadFailed(HNetworkCall::ErrorIODevice, reason);
        return;
    }
    QString reason;
    if (!hasRoomFor(0, &reason)) {
        file.reset();
        Q_EMIT q->downloadFailed(HNetworkCall::ErrorStorageSpace, reason);
        return;
    }
    if (!md5.isEmpty())
        hash = std::make_unique<ChunkHasher>(QCryptographicHash::Md5);

    sendRequest(url);
    q->setStatus(HalvoAppUpdate::StatusDownloading);
}

void HalvoAppUpdatePrivate::sendRequest(const QUrl &target)
{
    QNetworkRequest request(target);
    HReplyGuard::prepare(request);
    reply = skipInterim ? HReplyGuard::resend(request, QNetworkAccessManager::GetOperation, {}, q)
                        : HNetworkCall::networkAccessManager()->get(request);
    // Bounded buffering: the file streams to disk as it arrives.
    reply->setReadBufferSize(1024 * 1024);
    if (!guard) {
        HReplyGuard::Limits limits;
        limits.stallMs = stallMs;
        limits.deadlineMs = deadlineMs;
        limits.maximumSize = maximumSize;
        limits.minimumRate = minimumRate;
        limits.rateWindowMs = rateWindowMs;
        // Content hosts are normal for a download; the offer's MD5 or TLS
        // vouches for the bytes, so only plain http to another origin is out.
        limits.redirects = HReplyGuard::Redirects::HttpsOrSameOrigin;
        guard = new HReplyGuard(reply, target, limits, QStringLiteral("download"), q);
    } else {
        guard->follow(reply);
    }
    QNetworkReply *r = reply;
    QObject::connect(r, &QNetworkReply::metaDataChanged, q, [this] { onMetaData(); });
    QObject::connect(r, &QNetworkReply::readyRead, q, [this] { onReadyRead(); });
    QObject::connect(r, &QNetworkReply::downloadProgress, q, [this](qint64 done, qint64 total) {
        // Only the file's own bytes count: an error page or a redirect is no progress.
        if (guard && !guard->hasFailed() && guard->isAnswer())
            Q_EMIT q->downloadProgress(done, total);
    });
    QObject::connect(r, &QNetworkReply::finished, q, [this] { onFinished(); });
}

void HalvoAppUpdatePrivate::onMetaData()
{
    if (!reply || !guard || guard->hasFailed())
        return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A chunked body announces no length; a disk that is too small is then noticed by write().
    if (!length.isValid())
        return;
    QString reason;
    if (!hasRoomFor(length.toLongLong(), &reason))
        fail(HNetworkCall::ErrorStorageSpace, reason);
}

bool HalvoAppUpdatePrivate::write(const QByteArray &chunk)
{
    // Unbuffered, so a full disk is seen at the write that meets it, with
    // the system's own reason.
    const char *data = chunk.constData();
    qint64 left = chunk.size();
    while (left > 0) {
        const ssize_t n = ::write(file->handle(), data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
            fail(full ? HNetworkCall::ErrorStorageSpace : HNetworkCall::ErrorIODevice,
                 QStringLiteral("cannot write the download: %1").arg(qt_error_string(error)));
            return false;
        }
        data += n;
        left -= n;
    }
    if (hash)
        hash->addData(chunk);
    return true;
}

void HalvoAppUpdatePrivate::onReadyRead()
{
    if (!guard)
        return;
    // Reads until nothing is left, since readyRead() announces only new data and the bounded
    // buffer would otherwise stay full. A full 1 MiB buffer takes four rounds.
    for (;;) {
        const QByteArray chunk = guard->read(256 * 1024);
        if (chunk.isEmpty() || !write(chunk))
            return;
    }
}

void HalvoAppUpdatePrivate::onFinished()
{
    QNetworkReply *r = reply;
    if (!r || !guard)
        return;
    r->deleteLater();
    // The rest of the body is read before the reply is let go.
    onReadyRead();
    const QUrl next = guard->nextRedirect();
    if (next.isValid()) {
        sendRequest(next);
        return;
    }
    if (!skipInterim && guard->isInterim()) {
        // Once a host sends interim replies, it sends them again.
        skipInterim = true;
        sendRequest(guard->url());
        return;
    }
    QString reason;
    const int error = guard->finish(&reason);
    const bool framed = guard->isFramed();
    guard->deleteLater();
    guard = nullptr;
    reply = nullptr;

    if (error != HNetworkCall::ErrorNone) {
        // The guard refuses with ErrorInvalid only what the service sent.
        serviceFailure = error == HNetworkCall::ErrorInvalid;
        failNow(error, reason);
        return;
    }
    if (md5.isEmpty()) {
        // Without a digest only the framing proves the body complete: a body
        // that ends with the connection may have been cut anywhere.
        if (!framed) {
            serviceFailure = true;
            failNow(HNetworkCall::ErrorInvalid,
                    QStringLiteral("end of the body not framed (no length, not chunked) and no MD5 to prove it complete"));
            return;
        }
    } else {
        const QByteArray actual = hash->result().toHex();
        if (actual != md5.toLatin1().toLower()) {
            failNow(HNetworkCall::ErrorInvalid,
                    QStringLiteral("MD5 mismatch: expected %1, received %2 bytes with %3")
                        .arg(md5.toLower()).arg(file->size()).arg(QString::fromLatin1(actual)));
            return;
        }
    }

    // Not synced here: making the data durable is the business of whoever
    // keeps the file, and it can overlap that with its own work on it.
    QString path;
    if (!file->keep(&path)) {
        failNow(HNetworkCall::ErrorIODevice, QStringLiteral("cannot keep the download: %1").arg(file->errorString()));
        return;
    }
    downloadedFile = path;
    file.reset();
    hash.reset();
    Q_EMIT q->downloadCompleted();
}

void HalvoAppUpdatePrivate::fail(int error, const QString &reason)
{
    // The guard aborts the reply; finished() follows (possibly at once) and
    // reports the flagged reason.
    if (guard)
        guard->fail(error, reason);
}

void HalvoAppUpdatePrivate::failNow(int error, const QString &reason)
{
    // Cleaned before the signal: a slot may start the next download at once, and its new file and
    // hash must not be wiped.
    cleanUp();
    Q_EMIT q->downloadFailed(error, reason);
}

void HalvoAppUpdatePrivate::cleanUp()
{
    // The temporary file removes itself; nothing partial stays behind.
    file.reset();
    hash.reset();
}
