#include "HalvoAppUpdate.h"

#include "HNetworkCall.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QTimer>

#include <memory>

class HalvoAppUpdatePrivate
{
public:
    explicit HalvoAppUpdatePrivate(HalvoAppUpdate *owner)
        : q(owner)
        , stallMs(HNetworkCall::envMilliseconds("HALVO_DOWNLOAD_STALL_MS", 30000))
        , deadlineMs(HNetworkCall::envMilliseconds("HALVO_DOWNLOAD_DEADLINE_MS", 30 * 60 * 1000))
    {
        bool ok = false;
        const qint64 minFree = qEnvironmentVariable("HALVO_DOWNLOAD_MIN_FREE").toLongLong(&ok);
        if (ok && minFree >= 0)
            minimumFreeSpace = minFree;
    }

    void start();
    void onMetaData();
    void onReadyRead(QNetworkReply *r);
    void onFinished();
    void fail(int error, const QString &reason);
    void cleanUp();
    bool hasRoomFor(qint64 bytes, QString *reason) const;

    HalvoAppUpdate *q;
    HalvoAppUpdate::Status status = HalvoAppUpdate::StatusUnknown;
    HalvoAppUpdate::State state = HalvoAppUpdate::StateIdle;
    QUrl folder;
    QString version;
    QUrl url;
    QString md5;
    QString downloadedFile;
    quint64 checkGeneration = 0;

    int stallMs;
    int deadlineMs;
    qint64 maximumSize = HalvoAppUpdate::DefaultMaximumDownloadSize;
    qint64 minimumFreeSpace = 1024 * 1024;

    // The running download.
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QTemporaryFile> file;
    std::unique_ptr<QCryptographicHash> hash;
    QTimer *stallTimer = nullptr;
    QTimer *deadlineTimer = nullptr;
    qint64 received = 0;
    int redirects = 0;
    int abortReason = HNetworkCall::ErrorNone;
    QString abortMessage;
};

namespace {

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
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

HalvoAppUpdate::HalvoAppUpdate(QObject *parent)
    : QObject(parent)
    , d(new HalvoAppUpdatePrivate(this))
{
    d->stallTimer = new QTimer(this);
    d->stallTimer->setSingleShot(true);
    connect(d->stallTimer, &QTimer::timeout, this, [this] {
        d->fail(HNetworkCall::ErrorTimeout, QStringLiteral("download stalled: no data for %1 ms").arg(d->stallMs));
    });
    d->deadlineTimer = new QTimer(this);
    d->deadlineTimer->setSingleShot(true);
    connect(d->deadlineTimer, &QTimer::timeout, this, [this] {
        d->fail(HNetworkCall::ErrorTimeout, QStringLiteral("download not complete within %1 ms").arg(d->deadlineMs));
    });
}

HalvoAppUpdate::~HalvoAppUpdate()
{
    if (d->reply) {
        d->reply->disconnect(this);
        d->reply->abort();
        d->reply->deleteLater();
    }
    d->cleanUp();
    delete d;
}

HalvoAppUpdate::Status HalvoAppUpdate::status() const { return d->status; }
HalvoAppUpdate::State HalvoAppUpdate::state() const { return d->state; }
void HalvoAppUpdate::setDownloadFolder(const QUrl &folder) { d->folder = folder; }
QUrl HalvoAppUpdate::downloadFolder() const { return d->folder; }
QString HalvoAppUpdate::version() const { return d->version; }
QUrl HalvoAppUpdate::downloadUrl() const { return d->url; }
QString HalvoAppUpdate::md5() const { return d->md5; }
QString HalvoAppUpdate::downloadedFile() const { return d->downloadedFile; }
bool HalvoAppUpdate::isDownloading() const { return !d->reply.isNull(); }

void HalvoAppUpdate::setDownloadTimeouts(int stallMs, int deadlineMs)
{
    d->stallMs = stallMs;
    d->deadlineMs = deadlineMs;
}

void HalvoAppUpdate::setMaximumDownloadSize(qint64 bytes) { d->maximumSize = bytes; }
void HalvoAppUpdate::setMinimumFreeSpace(qint64 bytes) { d->minimumFreeSpace = bytes; }

void HalvoAppUpdate::setStatus(int status)
{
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

void HalvoAppUpdate::setDownloadedFile(const QString &path) { d->downloadedFile = path; }

void HalvoAppUpdate::onCheckUpdate(NewVersionCallback, StatusCallback status)
{
    status(StatusUpToDate);
}

void HalvoAppUpdate::onInstallUpdate(const QString &, const QStringList &, InstallCallback done)
{
    if (done)
        done(StateFailed);
}

void HalvoAppUpdate::checkUpdate()
{
    if (isDownloading())
        return;
    d->status = StatusUnknown;
    d->state = StateChecking;
    Q_EMIT stateChanged();

    // Only the answer of the latest check counts, and only once.
    const quint64 generation = ++d->checkGeneration;
    QPointer<HalvoAppUpdate> self(this);
    auto answered = std::make_shared<bool>(false);
    auto accept = [self, generation, answered] {
        if (!self || *answered || self->d->checkGeneration != generation)
            return false;
        *answered = true;
        return true;
    };
    NewVersionCallback newVersion = [self, accept](const QString &version, const QUrl &url, const QString &md5) {
        if (!accept())
            return;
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

bool HalvoAppUpdatePrivate::hasRoomFor(qint64 bytes, QString *reason) const
{
    const QStorageInfo storage(folder.toLocalFile());
    if (!storage.isValid())
        return true; // cannot tell; the writes will report a full disk
    const qint64 available = storage.bytesAvailable();
    if (available >= 0 && available - bytes < minimumFreeSpace) {
        *reason = QStringLiteral("not enough free space: %1 bytes available, %2 needed")
                      .arg(available).arg(bytes + minimumFreeSpace);
        return false;
    }
    return true;
}

void HalvoAppUpdatePrivate::start()
{
    abortReason = HNetworkCall::ErrorNone;
    abortMessage.clear();
    received = 0;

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
    QString reason;
    if (!hasRoomFor(0, &reason)) {
        Q_EMIT q->downloadFailed(HNetworkCall::ErrorStorageSpace, reason);
        return;
    }
    // A name the store never takes for firmware: hidden and not ".bin".
    file = std::make_unique<QTemporaryFile>(folderPath + QStringLiteral("/.download-XXXXXX.part"));
    if (!file->open()) {
        reason = QStringLiteral("cannot write into the download folder: %1").arg(file->errorString());
        file.reset();
        Q_EMIT q->downloadFailed(HNetworkCall::ErrorIODevice, reason);
        return;
    }
    hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);

    QNetworkRequest request(url);
    request.setRawHeader("Accept-Encoding", "identity");
    // Counted in the redirected() handler; see HNetworkCall::execute.
    request.setMaximumRedirectsAllowed(HNetworkCall::MaximumRedirects + 10);
    reply = HNetworkCall::networkAccessManager()->get(request);
    // Bounded buffering: the file streams to disk as it arrives.
    reply->setReadBufferSize(1024 * 1024);
    QNetworkReply *r = reply;
    redirects = 0;
    QObject::connect(r, &QNetworkReply::redirected, q, [this, r](const QUrl &target) {
        if (++redirects > HNetworkCall::MaximumRedirects) {
            fail(HNetworkCall::ErrorInvalid, QStringLiteral("too many redirects (more than %1)").arg(HNetworkCall::MaximumRedirects));
            return;
        }
        if (!HNetworkCall::isRedirectAllowed(r->url(), target)) {
            fail(HNetworkCall::ErrorInvalid, QStringLiteral("redirect refused: %1").arg(HNetworkCall::loggableUrl(target)));
            return;
        }
        Q_EMIT r->redirectAllowed();
    });
    QObject::connect(r, &QNetworkReply::metaDataChanged, q, [this] { onMetaData(); });
    QObject::connect(r, &QNetworkReply::readyRead, q, [this, r] { onReadyRead(r); });
    QObject::connect(r, &QNetworkReply::downloadProgress, q, [this](qint64 done, qint64 total) {
        if (abortReason == HNetworkCall::ErrorNone)
            Q_EMIT q->downloadProgress(done, total);
    });
    QObject::connect(r, &QNetworkReply::finished, q, [this] { onFinished(); });
    stallTimer->start(stallMs);
    deadlineTimer->start(deadlineMs);
    q->setStatus(HalvoAppUpdate::StatusDownloading);
}

void HalvoAppUpdatePrivate::onMetaData()
{
    if (!reply || abortReason != HNetworkCall::ErrorNone)
        return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid())
        return;
    const qint64 bytes = length.toLongLong();
    if (bytes > maximumSize) {
        fail(HNetworkCall::ErrorLimit, QStringLiteral("file of %1 bytes exceeds the limit of %2").arg(bytes).arg(maximumSize));
        return;
    }
    QString reason;
    if (!hasRoomFor(bytes, &reason))
        fail(HNetworkCall::ErrorStorageSpace, reason);
}

void HalvoAppUpdatePrivate::onReadyRead(QNetworkReply *r)
{
    if (r != reply || abortReason != HNetworkCall::ErrorNone)
        return;
    stallTimer->start(stallMs);
    // Redirect and error bodies are not part of the file.
    const int httpStatus = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus != 200) {
        r->readAll();
        return;
    }
    while (r->bytesAvailable() > 0) {
        const QByteArray chunk = r->read(256 * 1024);
        received += chunk.size();
        if (received > maximumSize) {
            fail(HNetworkCall::ErrorLimit, QStringLiteral("file exceeds the limit of %1 bytes").arg(maximumSize));
            return;
        }
        if (file->write(chunk) != chunk.size()) {
            const bool full = file->error() == QFileDevice::ResourceError;
            fail(full ? HNetworkCall::ErrorStorageSpace : HNetworkCall::ErrorIODevice,
                 QStringLiteral("cannot write the download: %1").arg(file->errorString()));
            return;
        }
        hash->addData(chunk);
    }
}

void HalvoAppUpdatePrivate::onFinished()
{
    stallTimer->stop();
    deadlineTimer->stop();
    QNetworkReply *r = reply;
    if (!r)
        return;
    r->deleteLater();
    // The rest of the body is read before the reply is let go.
    onReadyRead(r);
    reply = nullptr;

    auto failNow = [this](int error, const QString &reason) {
        cleanUp();
        Q_EMIT q->downloadFailed(error, reason);
    };

    if (abortReason != HNetworkCall::ErrorNone) {
        failNow(abortReason, abortMessage);
        return;
    }
    const int httpStatus = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (r->error() != QNetworkReply::NoError) {
        int code = HNetworkCall::classifyReplyError(r->error());
        // Every abort of ours is flagged above; an unflagged cancel is Qt's
        // own transfer time-out.
        if (code == HNetworkCall::ErrorAborted)
            code = HNetworkCall::ErrorTimeout;
        QString reason = r->errorString();
        if (redirects > 0 && code == HNetworkCall::ErrorNetwork) {
            // The server answered with redirects, so it was reachable; Qt 6.4
            // ends some redirect chains with an "unknown network error".
            code = HNetworkCall::ErrorInvalid;
            reason = QStringLiteral("failed after %1 redirects: %2").arg(redirects).arg(reason);
        } else if (httpStatus >= 300 && httpStatus < 400) {
            // Qt itself stops redirects to schemes it cannot follow.
            reason = QStringLiteral("redirect refused (%1): %2")
                         .arg(reason, HNetworkCall::loggableUrl(r->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl()));
            code = HNetworkCall::ErrorInvalid;
        } else if (httpStatus != 0 && httpStatus != 200) {
            reason = QStringLiteral("HTTP %1 %2").arg(httpStatus).arg(r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        }
        failNow(code, reason);
        return;
    }
    if (httpStatus != 200) {
        failNow(HNetworkCall::ErrorInvalid,
                redirects > 0 ? QStringLiteral("redirect chain broken off after %1 redirects (HTTP %2)").arg(redirects).arg(httpStatus)
                              : QStringLiteral("HTTP %1 instead of the file").arg(httpStatus));
        return;
    }
    const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != received) {
        failNow(HNetworkCall::ErrorNetwork,
                QStringLiteral("download cut short: %1 of %2 bytes").arg(received).arg(length.toLongLong()));
        return;
    }
    if (!file->flush()) {
        const bool full = file->error() == QFileDevice::ResourceError;
        failNow(full ? HNetworkCall::ErrorStorageSpace : HNetworkCall::ErrorIODevice,
                QStringLiteral("cannot write the download: %1").arg(file->errorString()));
        return;
    }
    if (!md5.isEmpty()) {
        const QByteArray actual = hash->result().toHex();
        if (actual != md5.toLatin1().toLower()) {
            failNow(HNetworkCall::ErrorInvalid,
                    QStringLiteral("MD5 mismatch: expected %1, received %2 bytes with %3")
                        .arg(md5.toLower()).arg(received).arg(QString::fromLatin1(actual)));
            return;
        }
    }
    file->close();
    file->setAutoRemove(false);
    downloadedFile = file->fileName();
    file.reset();
    hash.reset();
    Q_EMIT q->downloadCompleted();
}

void HalvoAppUpdatePrivate::fail(int error, const QString &reason)
{
    if (abortReason != HNetworkCall::ErrorNone || !reply)
        return;
    abortReason = error;
    abortMessage = reason;
    // finished() follows (possibly at once) and reports the flagged reason.
    reply->abort();
}

void HalvoAppUpdatePrivate::cleanUp()
{
    // The temporary file removes itself; nothing partial stays behind.
    file.reset();
    hash.reset();
}
