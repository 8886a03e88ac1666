#include "SvCameraFirmwareOTAUpdate.h"

#include "SvFirmwareStore.h"
#include "SvSecrets.h"

#include <HEnvironment.h>
#include <HS.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QPointer>
#include <QSharedPointer>
#include <QThreadPool>
#include <QTimer>

#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// The dump of the service's replies (debug level): on when the framework
// runs verbose, or by the logging rule "vistrel.update.replies.debug=true".
Q_LOGGING_CATEGORY(lcServiceReplies, "vistrel.update.replies", QtInfoMsg)

namespace {

// A link as the log may show it: no user info, query or fragment (where a
// token would travel).
QString loggableUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Result codes of the update service's reply.
constexpr int ResultNewVersion = 9906;
constexpr int ResultUpToDate = 1;
constexpr int ResultServiceErrors[] = {9901, 9902, 9903, 9999};

QString serviceToken()
{
    return HEnvironment::varChoice(QStringLiteral("appupdate.token"), QStringLiteral("target")).toString();
}

// The text with the secret masked wherever it stands, in any letter case,
// and no link's user info.
QString maskedText(QString text, const QString &secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("***"), Qt::CaseInsensitive);
    return SvSecrets::masked(text);
}

// A copy of a reply in which the secret is masked wherever it stands in a
// text, so a service that echoes the token does not put it into the log.
QJsonValue masked(const QJsonValue &value, const QString &secret)
{
    if (value.isString())
        return maskedText(value.toString(), secret);
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(masked(item, secret));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = masked(it.value(), secret);
        return object;
    }
    return value;
}

} // namespace

SvCameraFirmwareOTAUpdate::SvCameraFirmwareOTAUpdate(QObject *parent)
    : HalvoAppUpdate(parent)
{
    connect(this, &HalvoAppUpdate::downloadCompleted, this, &SvCameraFirmwareOTAUpdate::onDownloadCompleted);
    connect(this, &HalvoAppUpdate::downloadFailed, this, &SvCameraFirmwareOTAUpdate::onDownloadFailed);
    connect(this, &HalvoAppUpdate::downloadProgress, this, &SvCameraFirmwareOTAUpdate::onDownloadProgress);
    connect(this, &HalvoAppUpdate::stateChanged, this, &SvCameraFirmwareOTAUpdate::onStateChanged);
    // Every line and every text the programs print leaves the token out.
    SvSecrets::add(serviceToken());
    // The data folder, as the context's productionFirmwareResourceFolder()
    // gives it, taken where the context comes from: the command line has no
    // context (it is the window's, with its script values).
    setDownloadFolder(QUrl::fromLocalFile(HEnvironment::dataDirPath()));
}

SvCameraFirmwareOTAUpdate::~SvCameraFirmwareOTAUpdate()
{
    closeDownloadFolder();
}

QString SvCameraFirmwareOTAUpdate::downloadFile() const { return m_downloadFile; }
QString SvCameraFirmwareOTAUpdate::downloadVersion() const { return m_downloadVersion; }
float SvCameraFirmwareOTAUpdate::progress() const { return m_progress; }

QString SvCameraFirmwareOTAUpdate::storedFileName(const QString &version)
{
    return SvFirmwareStore::storedFileName(version);
}

bool SvCameraFirmwareOTAUpdate::isStorableVersion(const QString &version)
{
    return SvFirmwareStore::isStorableVersion(version);
}

void SvCameraFirmwareOTAUpdate::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // Reported for the file's own bytes only, never for an error page.
    m_wholeBodyReceived = bytesTotal > 0 && bytesReceived == bytesTotal;
    const float value = float(bytesReceived) / float(bytesTotal);
    // NaN never compares equal, so a NaN quotient is reported every time.
    if (double(value) == double(m_progress))
        return;
    m_progress = value;
    Q_EMIT progressChanged();
}

void SvCameraFirmwareOTAUpdate::closeDownloadFolder()
{
#ifdef Q_OS_UNIX
    if (m_downloadFolderFd >= 0)
        ::close(m_downloadFolderFd);
#endif
    m_downloadFolderFd = -1;
}

void SvCameraFirmwareOTAUpdate::onStateChanged()
{
    // The folder as it is when the download starts, that is the one the
    // download is written into: the adoption takes the file only from that
    // folder, so one swapped in meanwhile receives nothing.
    if (status() == StatusDownloading) {
        closeDownloadFolder();
        m_downloadFolderFd = SvFirmwareStore(downloadFolder().toLocalFile()).openFolder();
    }
}

void SvCameraFirmwareOTAUpdate::onDownloadFailed(int errorCode, const QString &reason)
{
    closeDownloadFolder();
    // The reason may quote the service (an HTTP reason phrase).
    qWarning() << "[FAIL] download new version software errorCode: " << errorCode << ", reason: " << maskedText(reason, serviceToken());
    m_refusedWholeFile = errorCode == DownloadErrorInvalid && m_wholeBodyReceived;
    m_wholeBodyReceived = false;
    setStatus(HNetworkCall::toNetworkError(errorCode) != 0 ? StatusNetworkError : StatusOtherError);
}

void SvCameraFirmwareOTAUpdate::setCheckTimeout(int milliseconds)
{
    m_checkTimeout = qMax(0, milliseconds);
}

void SvCameraFirmwareOTAUpdate::onCheckUpdate(NewVersionCallback newVersion, StatusCallback status)
{
    m_offersStoredFile = false;
    const quint64 generation = ++m_checkGeneration;
    const QString token = serviceToken();
    SvSecrets::add(token);
    const QString endpoint = HEnvironment::varChoice(QStringLiteral("appupdate.api"), QStringLiteral("server.location")).toString();

    auto call = QSharedPointer<HNetworkCall>::create(QUrl(endpoint, QUrl::TolerantMode), this);
    call->setHeader(QStringLiteral("Action"), QStringLiteral("CheckAndroidVerInfo"));
    call->setHeader(QStringLiteral("APIVersion"), QStringLiteral("1.0"));
    call->setOption(QStringLiteral("packageName"), token);
    bool ok = false;
    const qint64 versionCode = m_downloadVersion.toLongLong(&ok, 10);
    call->setOption(QStringLiteral("versionCode"), ok ? versionCode : qint64(0));

    if (m_checkTimeout > 0) {
        QTimer::singleShot(m_checkTimeout, this, [this, generation, newVersion, status, timeout = m_checkTimeout] {
            if (generation != m_checkGeneration)
                return; // answered, or a later check runs
            ++m_checkGeneration;
            qWarning() << "[FAIL] fail to check update, error:" << 0 << ":"
                       << QStringLiteral("no answer within %1 ms").arg(timeout);
            onServiceUnreachable(newVersion, status);
        });
    }

    call->execute([this, generation, newVersion = std::move(newVersion), status = std::move(status), token](
                      int error, const QString &message, const QJsonObject &response) {
        if (generation != m_checkGeneration)
            return; // the check has ended without this answer
        ++m_checkGeneration;
        // The reply's texts may be logged (the dump, the failure line's
        // message, the call's text with the HTTP reason phrase); none of
        // them may carry the token.
        const QJsonObject reply = masked(response, token).toObject();
        if (HNetworkCall::isVerbose() || lcServiceReplies().isDebugEnabled())
            qDebug().noquote() << HS::toString(reply, true);
        onCheckResponse(error, maskedText(message, token), reply, newVersion, status);
    });
}

void SvCameraFirmwareOTAUpdate::onCheckResponse(int error, const QString &networkMessage, const QJsonObject &response,
                                                const NewVersionCallback &newVersion, const StatusCallback &status)
{
    int resultCode = 0;
    if (response.contains(QLatin1String("result_code")))
        resultCode = HS::optInt(response.value(QLatin1String("result_code")), -1);
    else if (response.contains(QLatin1String("ResultCode")))
        resultCode = HS::optInt(response.value(QLatin1String("ResultCode")), -1);

    QString message = response.value(QLatin1String("message")).toString();
    if (message.isEmpty())
        message = networkMessage;

    if (resultCode == ResultNewVersion) {
        const QJsonObject offer = response.value(QLatin1String("getUpdateList")).toObject();
        const QByteArray link = offer.value(QLatin1String("downloadLink")).toString().toUtf8();
        const QUrl url(QString::fromUtf8(QByteArray::fromPercentEncoding(link)), QUrl::TolerantMode);
        const QString versionName = offer.value(QLatin1String("versionName")).toString();
        const QString md5 = offer.value(QLatin1String("fileMd5")).toString();
        // The version becomes part of the stored file's name, and the scan
        // reads it back from there: anything else could point that name
        // elsewhere or be fetched again on every run.
        if (!isStorableVersion(versionName)) {
            qWarning() << "[FAIL] fail to check update, offered version name refused:" << versionName;
            status(StatusOtherError);
            return;
        }
        // The only local offer is the program's own (the stored file, below);
        // one from the service would be taken as already downloaded.
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            qWarning() << "[FAIL] fail to check update, offered link refused:" << loggableUrl(url);
            status(StatusOtherError);
            return;
        }
        newVersion(versionName, url, md5);
        return;
    }
    if (resultCode == ResultUpToDate) {
        status(StatusUpToDate);
        return;
    }
    if (std::find(std::begin(ResultServiceErrors), std::end(ResultServiceErrors), resultCode) != std::end(ResultServiceErrors)) {
        status(StatusOtherError);
        return;
    }

    qWarning() << "[FAIL] fail to check update, error:" << resultCode << ":" << message;
    if (HNetworkCall::toNetworkError(error) != 0) {
        onServiceUnreachable(newVersion, status);
        return;
    }
    // Not StatusUnknown: the user interface has no way on from that one and
    // would stay on the checking page.
    status(StatusOtherError);
}

void SvCameraFirmwareOTAUpdate::onServiceUnreachable(const NewVersionCallback &newVersion, const StatusCallback &status)
{
    checkDownloadfile();
    if (!m_downloadFile.isEmpty()) {
        m_offersStoredFile = true;
        newVersion(m_downloadVersion, downloadFolder(), QString());
        return;
    }
    status(StatusNetworkError);
}

void SvCameraFirmwareOTAUpdate::checkDownloadfile()
{
    // The file the latest download stored stays the one offered while it
    // is there with its record: a rescan never trades it for another.
    const QString fileName = SvFirmwareStore(downloadFolder().toLocalFile()).pick(m_adoptedFile);
    const QString version = fileName.isEmpty() ? QString() : SvFirmwareStore::versionTextOfName(fileName);
    if (fileName != m_downloadFile) {
        m_downloadFile = fileName;
        Q_EMIT downloadFileChanged();
    }
    if (version != m_downloadVersion) {
        m_downloadVersion = version;
        Q_EMIT downloadVersionChanged();
    }
}

QString SvCameraFirmwareOTAUpdate::adoptedFilePath() const
{
    return m_adoptedFile.isEmpty() ? QString()
                                   : SvFirmwareStore(downloadFolder().toLocalFile()).folderPath() + QLatin1Char('/')
            + m_adoptedFile;
}

void SvCameraFirmwareOTAUpdate::onDownloadCompleted()
{
    m_wholeBodyReceived = false;
    m_refusedWholeFile = false;
    adoptDownload(downloadedFile(), version());
}

void SvCameraFirmwareOTAUpdate::adoptDownload(const QString &path, const QString &offered)
{
    const SvFirmwareStore store(downloadFolder().toLocalFile());
    const int folder = std::exchange(m_downloadFolderFd, -1);
    QPointer<SvCameraFirmwareOTAUpdate> self(this);
    // The adoption reads the whole file (its digest) and waits for the disk:
    // off the interface thread. The status follows once the store holds the
    // new file and no other.
    const auto adopt = [store, folder, path, offered, self] {
        // Refused before the store is touched: the stored file stays.
        const SvFirmwareStore::Adoption adopted = store.adopt(folder, path, offered);
#ifdef Q_OS_UNIX
        if (folder >= 0)
            ::close(folder);
#endif
        if (!adopted.ok) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self, error = adopted.error] {
                    if (!self)
                        return;
                    qWarning() << "[FAIL] download new version software:" << error;
                    self->setStatus(StatusOtherError);
                },
                Qt::QueuedConnection);
            return;
        }
        store.pruneExcept(adopted.fileName, adopted.replacedFd, [self, name = adopted.fileName] {
            if (!self)
                return;
            self->m_adoptedFile = name;
            self->setStatus(StatusNewVersionDownloaded);
        });
    };
#ifdef Q_OS_WIN
    // On the calling thread: under Wine, a command-line download whose
    // adoption had run on a pool thread hung at exit in about half of the
    // runs (one thread left, not attachable); not seen this way in 10 runs.
    adopt();
#else
    QThreadPool::globalInstance()->start(adopt);
#endif
}
