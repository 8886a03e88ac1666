#include "SvCameraFirmwareOTAUpdate.h"

#include "SvCameraUpdateContext.h"

#include <HEnvironment.h>
#include <HS.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSharedPointer>
#include <QVersionNumber>

#include <filesystem>
#include <system_error>

namespace {

const QString extension = QStringLiteral("bin");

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

// A copy of a reply in which the secret is masked wherever it stands in a
// text, so a service that echoes the token does not put it into the log.
QJsonValue masked(const QJsonValue &value, const QString &secret)
{
    if (value.isString())
        return secret.isEmpty() ? value : QJsonValue(value.toString().replace(secret, QStringLiteral("***")));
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

bool SvCameraFirmwareOTAUpdate::isPlainVersionText(const QString &version)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z]+([._-][0-9A-Za-z]+)*$"));
    return version.size() <= 64 && pattern.match(version).hasMatch();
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
    qWarning() << "[FAIL] download new version software errorCode: " << errorCode << ", reason: " << reason;
    setStatus(HNetworkCall::toNetworkError(errorCode) != 0 ? StatusNetworkError : StatusOtherError);
}

void SvCameraFirmwareOTAUpdate::onCheckUpdate(NewVersionCallback newVersion, StatusCallback status)
{
    const QString token = HEnvironment::varChoice(QStringLiteral("appupdate.token"), QStringLiteral("target")).toString();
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
        // message); none of them may carry the token.
        const QJsonObject reply = masked(response, token).toObject();
        if (HNetworkCall::isVerbose())
            qDebug().noquote() << HS::toString(reply, true);
        onCheckResponse(error, message, reply, newVersion, status);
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

    switch (resultCode) {
    case 9906: {
        const QJsonObject offer = response.value(QLatin1String("getUpdateList")).toObject();
        const QByteArray link = offer.value(QLatin1String("downloadLink")).toString().toUtf8();
        const QUrl url(QString::fromUtf8(QByteArray::fromPercentEncoding(link)), QUrl::TolerantMode);
        const QString versionName = offer.value(QLatin1String("versionName")).toString();
        const QString md5 = offer.value(QLatin1String("fileMd5")).toString();
        // The version becomes part of the stored file's name: anything but
        // plain version text could point that name elsewhere.
        if (!isPlainVersionText(versionName)) {
            qWarning() << "[FAIL] fail to check update, offered version name refused:" << versionName;
            status(StatusOtherError);
            return;
        }
        newVersion(versionName, url, md5);
        return;
    }
    case 1:
        status(Status(1));
        return;
    case 9901:
    case 9902:
    case 9903:
    case 9999:
        status(StatusOtherError);
        return;
    default:
        break;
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
    return folder.entryList({QStringLiteral("*.%1").arg(extension)}, QDir::Files | QDir::Readable,
                            QDir::Name | QDir::Reversed);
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
    if (!isPlainVersionText(version())) {
        QFile::remove(downloaded);
        qWarning() << "[FAIL] download new version software, version name refused:" << version();
        setStatus(StatusOtherError);
        return;
    }
    const QString storedName = storedFileName(version());
    const QString target = folderPath + QLatin1Char('/') + storedName;

    // The new file takes its place first (replacing a file of the same name
    // in one step); only then are the others removed, so a failure here
    // never leaves the store without firmware.
    if (QFileInfo(downloaded).absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
        std::error_code ec;
        std::filesystem::rename(fsPath(downloaded), fsPath(target), ec);
        if (ec) {
            QFile::remove(downloaded);
            qWarning() << "[FAIL] download new version software, cannot store it as" << target << ":"
                       << QString::fromStdString(ec.message());
            setStatus(StatusOtherError);
            return;
        }
    }
    const QDir folder(folderPath);
    for (const QString &name : candidates()) {
        if (name != storedName)
            QFile::remove(folder.absoluteFilePath(name));
    }
    setStatus(StatusNewVersionDownloaded);
}
