#include "HS.h"
#include "HSPrivate.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QList>
#include <QMutex>

#include <atomic>
#include <limits>

QByteArray HS::loadData(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString HS::resolveLocalFile(const QUrl &url)
{
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0) {
        const QString path = url.path();
        return path.isEmpty() ? QString() : QLatin1Char(':') + path;
    }
    return {};
}

int HS::optInt(const QJsonValue &value, int defaultValue)
{
    // Only a whole JSON number in the int range is an int: a fraction, a
    // text or anything else is not, and converting an out-of-range double
    // would be undefined behaviour.
    if (!value.isDouble())
        return defaultValue;
    const double d = value.toDouble();
    if (!(d >= double(std::numeric_limits<int>::min()) && d <= double(std::numeric_limits<int>::max())))
        return defaultValue;
    const int n = int(d);
    return double(n) == d ? n : defaultValue;
}

QString HS::toString(const QJsonObject &object, bool indented)
{
    return QString::fromUtf8(
        QJsonDocument(object).toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact));
}

namespace {

QMutex cleanupMutex;
QList<std::function<void()>> &cleanups()
{
    static QList<std::function<void()>> list;
    return list;
}

void runCleanups()
{
    QList<std::function<void()>> pending;
    {
        QMutexLocker lock(&cleanupMutex);
        pending.swap(cleanups());
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
        (*it)();
}

} // namespace

namespace {
std::atomic<HSPrivate::OwnershipHandler> ownershipHandler{nullptr};
}

void HSPrivate::setOwnershipHandler(OwnershipHandler handler)
{
    ownershipHandler.store(handler);
}

void HS::initSingleton(QObject *object, std::function<void()> cleanup)
{
    // No script engine without the window part, so no engine can take it.
    if (const HSPrivate::OwnershipHandler handler = ownershipHandler.load(); object && handler)
        handler(object);
    if (!cleanup)
        return;
    QMutexLocker lock(&cleanupMutex);
    const bool first = cleanups().isEmpty();
    cleanups().append(std::move(cleanup));
    // A post routine runs from the application object's destructor, after
    // main() has destroyed the QML engine. Registered once per batch.
    if (first)
        qAddPostRoutine(runCleanups);
}
