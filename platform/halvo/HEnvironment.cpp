#include "HEnvironment.h"

#include "HLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>

#if defined(Q_OS_UNIX)
#  include <cerrno>
#  include <cstring>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace {

struct EnvironmentData
{
    QString name;
    QString version;
    QMap<QString, QVariant> options;
};

// Created on first use, so the record exists whatever the order in which static objects of other
// files are set up.
EnvironmentData &env()
{
    static EnvironmentData data;
    return data;
}

// Fixed when the code is built. Systems other than Windows and macOS, other Unix flavours
// included, report linux.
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

// The override file holds a handful of options; anything larger is not one.
constexpr qint64 maxOverrideFileSize = 8 * 1024;

// Parses into a separate map first, so a malformed file changes no option at all. A valid one
// overwrites key by key: with a=1 and b=2 present, a file that holds b=3 leaves a=1 and b=3.
void mergeData(const QString &path, const QByteArray &data)
{
    QMap<QString, QString> options;
    QString error;
    if (!HEnvironment::parseEnvironmentFile(data, &options, &error)) {
        qWarning("[ENV] ignoring environment file %s: %s", qPrintable(path), qPrintable(error));
        return;
    }
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        env().options.insert(it.key(), it.value());
}

// The embedded file, through the resource system.
void mergeResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("[ENV] cannot read environment file %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return;
    }
    mergeData(path, file.readAll());
}

bool readRegularFile(const QString &path, qint64 maxSize, QByteArray *data, QString *error);

// The file named from outside: a FIFO would block the start-up, a device
// could grow the process without end.
void mergeOverrideFile(const QString &path)
{
    QByteArray data;
    QString error;
    if (!readRegularFile(path, maxOverrideFileSize, &data, &error)) {
        if (QFileInfo::exists(path))
            qWarning("[ENV] ignoring environment file %s: %s", qPrintable(path), qPrintable(error));
        else
            qWarning("[ENV] cannot read environment file %s: %s", qPrintable(path), qPrintable(error));
        return;
    }
    mergeData(path, data);
}

// QSettings opens its files without a look at what they are: a FIFO in their
// place blocks the first read for good. Checked before anything touches
// QSettings; when one is not a regular file this run keeps its settings in
// a folder of its own, and they are not stored.
bool settingsUsable = true;
constexpr qint64 maxSettingsFileSize = 256 * 1024;

void checkSettingsFiles()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    if (config.isEmpty() || organization.isEmpty())
        return;
    // The files QSettings() reads on this system: the application's and
    // the organisation's fallback (IniFormat is the native one here).
    QStringList files{config + QLatin1Char('/') + organization + QStringLiteral(".conf")};
    if (!application.isEmpty())
        files.prepend(config + QLatin1Char('/') + organization + QLatin1Char('/') + application + QStringLiteral(".conf"));
    for (const QString &file : std::as_const(files)) {
        QString problem = HEnvironment::unusableFileReason(file);
        // QSettings reads the whole file at the first look: a settings file
        // holds a handful of keys, anything this large is not one.
        if (problem.isEmpty() && QFileInfo(file).size() > maxSettingsFileSize)
            problem = QStringLiteral("is larger than %1 bytes").arg(maxSettingsFileSize);
        if (problem.isEmpty())
            continue;
        // Removed at exit with everything written to it.
        static QTemporaryDir transient;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, transient.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, transient.path());
        settingsUsable = false;
        qWarning("[SETTING] settings file %s %s; settings are not kept this time", qPrintable(file),
                 qPrintable(problem));
        return;
    }
#endif
}

} // namespace

// Collects options in a local map and hands them over only after the whole document has parsed.
// Either output pointer may be null. When a key appears twice, the later option wins.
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
        // The first element met must be the root; its children are handled by the code below on
        // later rounds.
        if (!inRoot) {
            if (xml.name() != QLatin1String("environment")) {
                xml.raiseError(QStringLiteral("root element is not <environment>"));
                break;
            }
            inRoot = true;
            continue;
        }
        if (xml.name() != QLatin1String("option")) {
            // Skips the whole subtree, so an option nested inside an unknown element is not picked
            // up.
            xml.skipCurrentElement();
            continue;
        }
        // The key has to be read before the text, because readElementText() moves the reader on to
        // the end tag and the attributes are gone. Child elements are dropped from the text:
        // a<b>x</b>c gives ac.
        const QString key = xml.attributes().value(QLatin1String("key")).toString();
        const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
        if (xml.hasError())
            break;
        // An empty value is allowed, an empty key is not.
        if (key.isEmpty()) {
            xml.raiseError(QStringLiteral("option without a key"));
            break;
        }
        result.insert(key, text);
    }
    if (!xml.hasError() && !inRoot)
        xml.raiseError(QStringLiteral("no <environment> element"));
    // Faults found by the reader and those raised above end here alike, so both are reported with
    // a line number.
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
    // A repeated call starts from nothing, which also discards options set through setValue().
    data.options.clear();

    checkSettingsFiles();
    mergeResource(QStringLiteral(":/%1.env").arg(applicationName));

    // Deployers and tests point this variable at a file whose options win.
    const QByteArray overrideVar = applicationName.toUpper().toLatin1() + "_ENV";
    const QString overridePath = qEnvironmentVariable(overrideVar.constData());
    if (!overridePath.isEmpty())
        mergeOverrideFile(overridePath);

    // Filled in last and only when absent, so either file can choose another target. An option
    // that is present but empty counts as chosen.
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
    // value() leaves the map unchanged for an unknown key, where operator[] would insert an empty
    // entry and make contains() true.
    return env().options.value(key);
}

bool HEnvironment::contains(const QString &key)
{
    return env().options.contains(key);
}

void HEnvironment::setValue(const QString &key, const QVariant &value)
{
    // Changes the record in memory; nothing is written back to a file or to QSettings.
    env().options.insert(key, value);
}

// With target set to linux, varChoice("url", "target") looks for url.linux first and then for url.
// The variant is tested with contains(), so one that is defined but empty still wins over the
// plain key.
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
    // Said once per process, and on standard error even where the log is
    // kept off it (the log file would have lived in this folder).
    static bool said = false;
    if (path.isEmpty())
        return path;
    if (QDir().mkpath(path)) {
#if defined(Q_OS_UNIX)
        if (!said && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0) {
            said = true;
            const QString why = HLog::describeError(errno);
            HLog::StandardErrorScope always;
            qWarning("[ENV] the data folder %s cannot be written (%s); nothing is stored or logged there",
                     qPrintable(path), qPrintable(why));
        }
#endif
        return path;
    }
    if (!said) {
        said = true;
        HLog::StandardErrorScope always;
        QFileInfo info(path);
        QString blocker = path;
        QString missing = path;
        while (!info.exists() && !info.isSymLink() && info.path() != info.filePath()) {
            missing = info.filePath();
            info = QFileInfo(info.path());
            blocker = info.filePath();
        }
        QString cause = QStringLiteral("cannot be written");
#if defined(Q_OS_UNIX)
        // The system's own reason, so that a full disk says so.
        if (info.isDir() && !info.isSymLink()) {
            const QByteArray name = QFile::encodeName(missing);
            if (::mkdir(name.constData(), 0700) == 0)
                ::rmdir(name.constData());
            else
                cause = QStringLiteral("cannot be written (%1)").arg(HLog::describeError(errno));
        }
#endif
        const QString why = info.isSymLink() && !info.exists() ? QStringLiteral("%1 is a dangling symbolic link")
                            : info.exists() && !info.isDir()   ? QStringLiteral("%1 is not a folder")
                                                               : QStringLiteral("%1 ") + cause;
        qWarning("[ENV] cannot make the data folder %s: %s; nothing is stored or logged there",
                 qPrintable(path), qPrintable(why.arg(blocker)));
    }
    return path;
}

bool HEnvironment::settingsStored()
{
    return settingsUsable;
}

QString HEnvironment::unusableFileReason(const QString &path)
{
#if defined(Q_OS_UNIX)
    struct stat st;
    // stat() follows links, so a link to a regular file is accepted and a dangling one counts as
    // no file. Errors other than a missing entry, such as a denied folder, are reported.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? QString() : QStringLiteral("cannot be examined (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return S_ISREG(st.st_mode) ? QString() : QStringLiteral("is not a regular file");
#else
    const QFileInfo info(path);
    return !info.exists() || info.isFile() ? QString() : QStringLiteral("is not a regular file");
#endif
}

namespace {

// Reads a regular file of at most maxSize bytes without ever blocking on it
// (FIFO, device); false with *error set otherwise.
bool readRegularFile(const QString &path, qint64 maxSize, QByteArray *data, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
#if defined(Q_OS_UNIX)
    // Opened without blocking and examined through the descriptor, so a FIFO
    // swapped in after a look at the name cannot block us either.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("not a regular file"));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
#else
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
#endif
    // Read one byte past the limit: the size on disk may change meanwhile.
    const QByteArray bytes = file.read(maxSize + 1);
    if (bytes.size() > maxSize)
        return fail(QStringLiteral("larger than %1 bytes").arg(maxSize));
    if (data)
        *data = bytes;
    return true;
}

} // namespace

// Each part takes two decimal digits: 1.2.3 grows through 1, 102 and 10203 to 1020300. The clamp
// keeps a part from spilling into its neighbour, at the price that 1.99 and 1.150 share the code
// 1990000. Parts after the fourth are ignored.
int HEnvironment::versionCode(const QVersionNumber &version)
{
    int code = 0;
    for (int i = 0; i < 4; ++i) {
        const int part = i < version.segmentCount() ? std::clamp(version.segmentAt(i), 0, 99) : 0;
        code = code * 100 + part;
    }
    return code;
}
