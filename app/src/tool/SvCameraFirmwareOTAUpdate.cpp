#include "SvCameraFirmwareOTAUpdate.h"

#include "SvCameraUpdateContext.h"
#include "SvFirmwareStore.h"

#include <HEnvironment.h>
#include <HLog.h>
#include <HS.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QCoreApplication>
#include <QPointer>
#include <QSharedPointer>
#include <QThreadPool>
#include <QVersionNumber>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString extension = QStringLiteral("bin");

// Result codes of the update service's reply.
constexpr int ResultNewVersion = 9906;
constexpr int ResultUpToDate = 1;
constexpr int ResultServiceErrors[] = {9901, 9902, 9903, 9999};

QString serviceToken()
{
    return HEnvironment::varChoice(QStringLiteral("appupdate.token"), QStringLiteral("target")).toString();
}

// The stored version text: the version code of the name's four-part
// version times 100. 64-bit, since a code can reach 99999999. The prefix
// part is matched lazily: a greedy \w* would take the leading digits of a
// two-digit major version ("12.0.0.5" read as "2.0.0.5").
QString storedVersionText(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("vistrel_\\w*?(\\d+\\.\\d+\\.\\d+\\.\\d+)\\.") + extension);
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return {};
    const qint64 code = HEnvironment::versionCode(QVersionNumber::fromString(match.captured(1)));
    return QString::number(code * 100);
}

// The text with the secret masked wherever it stands, in any letter case,
// and no link's user info.
QString maskedText(QString text, const QString &secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("***"), Qt::CaseInsensitive);
    return HLog::masked(text);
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

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

SvCameraFirmwareOTAUpdate::SvCameraFirmwareOTAUpdate(QObject *parent)
    : HalvoAppUpdate(parent)
{
    connect(this, &HalvoAppUpdate::downloadCompleted, this, &SvCameraFirmwareOTAUpdate::onDownloadCompleted);
    connect(this, &HalvoAppUpdate::downloadFailed, this, &SvCameraFirmwareOTAUpdate::onDownloadFailed);
    connect(this, &HalvoAppUpdate::downloadProgress, this, &SvCameraFirmwareOTAUpdate::onDownloadProgress);
    // Every line and every text the programs print leaves the token out.
    HLog::addSecret(serviceToken());
    auto *context = qobject_cast<SvCameraUpdateContext *>(HalvoContext::instance());
    setDownloadFolder(context ? context->productionFirmwareResourceFolder()
                              : QUrl::fromLocalFile(HEnvironment::dataDirPath()));
}

QString SvCameraFirmwareOTAUpdate::downloadFile() const { return m_downloadFile; }
QString SvCameraFirmwareOTAUpdate::downloadVersion() const { return m_downloadVersion; }
float SvCameraFirmwareOTAUpdate::progress() const { return m_progress; }

QString SvCameraFirmwareOTAUpdate::storedFileName(const QString &version)
{
    return QStringLiteral("vistrel_") + version + QLatin1Char('.') + extension;
}

bool SvCameraFirmwareOTAUpdate::isStorableVersion(const QString &version)
{
    // Anchored at both ends: "$" alone would let a final line end through.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}\\.[0-9]{1,9}\\.[0-9]{1,9}\\.[0-9]{1,9}")));
    return pattern.match(version).hasMatch();
}

void SvCameraFirmwareOTAUpdate::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    const float value = float(bytesReceived) / float(bytesTotal);
    // NaN never compares equal, so a NaN quotient is reported every time.
    if (double(value) == double(m_progress))
        return;
    m_progress = value;
    Q_EMIT progressChanged();
}

void SvCameraFirmwareOTAUpdate::onDownloadFailed(int errorCode, const QString &reason)
{
    // The reason may quote the service (an HTTP reason phrase).
    qWarning() << "[FAIL] download new version software errorCode: " << errorCode << ", reason: " << maskedText(reason, serviceToken());
    setStatus(HNetworkCall::toNetworkError(errorCode) != 0 ? StatusNetworkError : StatusOtherError);
}

void SvCameraFirmwareOTAUpdate::onCheckUpdate(NewVersionCallback newVersion, StatusCallback status)
{
    const QString token = serviceToken();
    HLog::addSecret(token);
    const QString endpoint = HEnvironment::varChoice(QStringLiteral("appupdate.api"), QStringLiteral("server.location")).toString();

    auto call = QSharedPointer<HNetworkCall>::create(QUrl(endpoint, QUrl::TolerantMode), this);
    call->setHeader(QStringLiteral("Action"), QStringLiteral("CheckAndroidVerInfo"));
    call->setHeader(QStringLiteral("APIVersion"), QStringLiteral("1.0"));
    call->setOption(QStringLiteral("packageName"), token);
    bool ok = false;
    const qint64 versionCode = m_downloadVersion.toLongLong(&ok, 10);
    call->setOption(QStringLiteral("versionCode"), ok ? versionCode : qint64(0));

    call->execute([this, newVersion = std::move(newVersion), status = std::move(status), token](
                      int error, const QString &message, const QJsonObject &response) {
        // The reply's texts may be logged (the dump, the failure line's
        // message, the call's text with the HTTP reason phrase); none of
        // them may carry the token.
        const QJsonObject reply = masked(response, token).toObject();
        if (HNetworkCall::isVerbose())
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
            qWarning() << "[FAIL] fail to check update, offered link refused:" << HNetworkCall::loggableUrl(url);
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
        checkDownloadfile();
        if (!m_downloadFile.isEmpty()) {
            newVersion(m_downloadVersion, downloadFolder(), QString());
            return;
        }
        status(StatusNetworkError);
        return;
    }
    // Not StatusUnknown: the user interface has no way on from that one and
    // would stay on the checking page.
    status(StatusOtherError);
}

QStringList SvCameraFirmwareOTAUpdate::candidates() const
{
    const QDir folder(downloadFolder().toLocalFile());
    QStringList names = folder.entryList({QStringLiteral("*.%1").arg(extension)}, QDir::Files | QDir::Readable,
                                         QDir::Name | QDir::Reversed);
    // QDir lets symlinks to FIFOs and devices through; nothing of that kind
    // may be opened as firmware.
    names.removeIf([&folder](const QString &name) { return !SvFirmwareStore::isRegularFile(folder.filePath(name)); });
    return names;
}

void SvCameraFirmwareOTAUpdate::checkDownloadfile()
{
    QString fileName;
    QString version;
    const QStringList found = candidates();
    if (!found.isEmpty()) {
        fileName = found.first();
        version = storedVersionText(fileName);
    }
    if (fileName != m_downloadFile) {
        m_downloadFile = fileName;
        Q_EMIT downloadFileChanged();
    }
    if (version != m_downloadVersion) {
        m_downloadVersion = version;
        Q_EMIT downloadVersionChanged();
    }
}

void SvCameraFirmwareOTAUpdate::onDownloadCompleted()
{
    const QString folderPath = downloadFolder().toLocalFile();
    const QString downloaded = downloadedFile();
    if (!isStorableVersion(version())) {
        QFile::remove(downloaded);
        qWarning() << "[FAIL] download new version software, version name refused:" << version();
        setStatus(StatusOtherError);
        return;
    }
    // Refused before the store is touched: the stored file stays.
    const qint64 size = QFileInfo(downloaded).size();
    if (size < SvFirmwareStore::minImageSize) {
        QFile::remove(downloaded);
        qWarning() << "[FAIL] download new version software, too short to be firmware:" << size << "bytes";
        setStatus(StatusOtherError);
        return;
    }
    const QString storedName = storedFileName(version());
    const QString target = folderPath + QLatin1Char('/') + storedName;

#ifdef Q_OS_UNIX
    // A replaced file stays open across the rename, so the rename does not
    // free its blocks (tens of milliseconds for a large file); the last
    // close, on a worker, does.
    int replaced = -1;
    struct stat targetStat;
    if (::lstat(QFile::encodeName(target).constData(), &targetStat) == 0 && S_ISREG(targetStat.st_mode))
        replaced = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
#endif
    // The new file takes its place first (replacing a file of the same name
    // in one step); only then are the others removed, so a failure here
    // never leaves the store without firmware.
    if (QFileInfo(downloaded).absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
        std::error_code ec;
        std::filesystem::rename(fsPath(downloaded), fsPath(target), ec);
        if (ec) {
#ifdef Q_OS_UNIX
            if (replaced >= 0)
                ::close(replaced);
#endif
            QFile::remove(downloaded);
            qWarning() << "[FAIL] download new version software, cannot store it as" << target << ":"
                       << QString::fromStdString(ec.message());
            setStatus(StatusOtherError);
            return;
        }
    }
    SvFirmwareStore::forgetRecord(target);
    if (!md5().isEmpty()) // the framework checked the download against it
        SvFirmwareStore::recordVerified(target, md5().toLatin1());

    // Pruning stays inside the store: only when the data folder is a real
    // folder (not a link into another one), and only regular files.
    QStringList prune;
    for (const QString &name : candidates()) {
        if (name != storedName)
            prune.append(name);
    }
    QPointer<SvCameraFirmwareOTAUpdate> self(this);
    auto done = [self] {
        if (self)
            self->setStatus(StatusNewVersionDownloaded);
    };
#ifdef Q_OS_UNIX
    // No trailing slash: with one, a link would be followed all the same.
    const int folder = ::open(QFile::encodeName(QDir::cleanPath(folderPath)).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        prune.clear();
    for (const QString &name : qAsConst(prune))
        SvFirmwareStore::forgetRecord(folderPath + QLatin1Char('/') + name);
    // Deleting and freeing large files takes the file system a while: off
    // the interface thread. The status follows once the store holds only
    // the new file, so the next scan cannot find an old one.
    QThreadPool::globalInstance()->start([folder, replaced, prune, done]() mutable {
        for (const QString &name : qAsConst(prune)) {
            const QByteArray entry = QFile::encodeName(name);
            struct stat st;
            if (::fstatat(folder, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                ::unlinkat(folder, entry.constData(), 0);
        }
        if (replaced >= 0)
            ::close(replaced);
        if (folder >= 0) {
            ::fsync(folder); // the rename and the deletions, durable
            ::close(folder);
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
    });
#else
    const QDir dir(folderPath);
    if (!QFileInfo(folderPath).isSymLink()) {
        for (const QString &name : qAsConst(prune)) {
            const QString path = dir.absoluteFilePath(name);
            if (!QFileInfo(path).isSymLink()) {
                SvFirmwareStore::forgetRecord(path);
                QFile::remove(path);
            }
        }
    }
    done();
#endif
}
