#include "SvFirmwareStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {

QString recordKey(const QString &filePath)
{
    // '/' groups settings keys; a stored name never holds one, but keep the
    // key flat for any name.
    QString name = QFileInfo(filePath).fileName();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("store/verified/") + name;
}

QString fingerprint(const QFileInfo &info)
{
    return QString::number(info.size()) + QLatin1Char(':')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

namespace SvFirmwareStore {

bool isRegularFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // QFileInfo follows symlinks for exists()/isFile(); on Unix isFile() is
    // S_ISREG of the target, so FIFOs, devices and sockets are false.
    return info.exists() && info.isFile();
}

void recordVerified(const QString &filePath, const QByteArray &md5Hex)
{
    QFileInfo info(filePath);
    info.setCaching(false);
    QSettings settings;
    settings.setValue(recordKey(filePath),
                      QStringList{fingerprint(info), QString::fromLatin1(md5Hex.toLower())});
    settings.sync();
}

void forgetRecord(const QString &filePath)
{
    QSettings settings;
    settings.remove(recordKey(filePath));
    settings.sync();
}

RecordCheck checkRecord(const QString &filePath, const QByteArray &contents)
{
    const QStringList record = QSettings().value(recordKey(filePath)).toStringList();
    if (record.size() != 2)
        return RecordCheck::NoRecord;
    QFileInfo info(filePath);
    info.setCaching(false);
    if (record.at(0) != fingerprint(info) || info.size() != contents.size())
        return RecordCheck::Differs;
    const QByteArray actual = QCryptographicHash::hash(contents, QCryptographicHash::Md5).toHex();
    return actual == record.at(1).toLatin1() ? RecordCheck::Matches : RecordCheck::Differs;
}

} // namespace SvFirmwareStore
