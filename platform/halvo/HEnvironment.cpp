#include "HEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

struct EnvironmentData
{
    QString name;
    QString version;
    QMap<QString, QVariant> options;
};

EnvironmentData &env()
{
    static EnvironmentData data;
    return data;
}

QString platformTarget()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

void mergeFile(const QString &path, bool required)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (required)
            qWarning("[ENV] cannot read environment file %s: %s", qPrintable(path),
                     qPrintable(file.errorString()));
        return;
    }
    QMap<QString, QString> options;
    QString error;
    if (!HEnvironment::parseEnvironmentFile(file.readAll(), &options, &error)) {
        qWarning("[ENV] ignoring environment file %s: %s", qPrintable(path), qPrintable(error));
        return;
    }
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        env().options.insert(it.key(), it.value());
}

} // namespace

bool HEnvironment::parseEnvironmentFile(const QByteArray &data, QMap<QString, QString> *options,
                                        QString *error)
{
    QMap<QString, QString> result;
    QXmlStreamReader xml(data);
    bool inRoot = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (!inRoot) {
            if (xml.name() != QLatin1String("environment")) {
                xml.raiseError(QStringLiteral("root element is not <environment>"));
                break;
            }
            inRoot = true;
            continue;
        }
        if (xml.name() != QLatin1String("option")) {
            xml.skipCurrentElement();
            continue;
        }
        const QString key = xml.attributes().value(QLatin1String("key")).toString();
        const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
        if (xml.hasError())
            break;
        if (key.isEmpty()) {
            xml.raiseError(QStringLiteral("option without a key"));
            break;
        }
        result.insert(key, text);
    }
    if (!xml.hasError() && !inRoot)
        xml.raiseError(QStringLiteral("no <environment> element"));
    if (xml.hasError()) {
        if (error)
            *error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        return false;
    }
    if (options)
        *options = result;
    return true;
}

void HEnvironment::initialize(const QString &applicationName, const QString &organizationName,
                              const QString &version)
{
    QCoreApplication::setApplicationName(applicationName);
    QCoreApplication::setOrganizationName(organizationName);
    QCoreApplication::setApplicationVersion(version);

    EnvironmentData &data = env();
    data.name = applicationName;
    data.version = version;
    data.options.clear();

    mergeFile(QStringLiteral(":/%1.env").arg(applicationName), true);

    // Deployers and tests point this variable at a file whose options win.
    const QByteArray overrideVar = applicationName.toUpper().toLatin1() + "_ENV";
    const QString overridePath = qEnvironmentVariable(overrideVar.constData());
    if (!overridePath.isEmpty())
        mergeFile(overridePath, true);

    if (!data.options.contains(QStringLiteral("target")))
        data.options.insert(QStringLiteral("target"), platformTarget());
}

QString HEnvironment::applicationName()
{
    return env().name;
}

QString HEnvironment::applicationVersion()
{
    return env().version;
}

QVariant HEnvironment::value(const QString &key)
{
    return env().options.value(key);
}

bool HEnvironment::contains(const QString &key)
{
    return env().options.contains(key);
}

void HEnvironment::setValue(const QString &key, const QVariant &value)
{
    env().options.insert(key, value);
}

QVariant HEnvironment::varChoice(const QString &key, const QString &choiceKey)
{
    const QString choice = value(choiceKey).toString();
    if (!choice.isEmpty()) {
        const QString variant = key + QLatin1Char('.') + choice;
        if (contains(variant))
            return value(variant);
    }
    return value(key);
}

QString HEnvironment::dataDirPath()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!path.isEmpty())
        QDir().mkpath(path);
    return path;
}

int HEnvironment::versionCode(const QVersionNumber &version)
{
    int code = 0;
    for (int i = 0; i < 4; ++i) {
        const int part = i < version.segmentCount() ? std::clamp(version.segmentAt(i), 0, 99) : 0;
        code = code * 100 + part;
    }
    return code;
}
