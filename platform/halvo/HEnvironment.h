#pragma once

#include "halvo_global.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVersionNumber>

// Application identity and the options of the environment file.
//
// The options come from the embedded resource ":/<name>.env"; then, if the
// environment variable <NAME>_ENV (upper case, e.g. VISTRELFWUPDATE_ENV)
// names a file, each option of that file overrides or adds to them.
class HALVO_EXPORT HEnvironment
{
public:
    static void initialize(const QString &applicationName, const QString &organizationName,
                           const QString &version);

    static QString applicationName();
    static QString applicationVersion();

    // An option's value, or an invalid QVariant when the option is not defined.
    static QVariant value(const QString &key);
    static bool contains(const QString &key);
    static void setValue(const QString &key, const QVariant &value);

    // If the option choiceKey has a non-empty value V and the option
    // "key.V" exists, that option's value; otherwise the value of key.
    static QVariant varChoice(const QString &key, const QString &choiceKey);

    // The per-user writable data folder (created when missing; when it
    // cannot be made, one warning says why and the path is still returned).
    static QString dataDirPath();

    // False when a settings file was not a regular file at initialize():
    // the settings of this run then live in a temporary folder only.
    static bool settingsStored();

    // "" for a regular file or none at all; else why the path cannot be
    // read as a file ("is not a regular file", …). Does not open it.
    static QString unusableFileReason(const QString &path);

    // One integer per version, monotonic over the parts 0..99: each of the
    // first four parts is clamped to 0..99, and the code is
    // a*1000000 + b*10000 + c*100 + d (at most 99999999, so it always fits
    // an int). Missing parts count as 0; negative parts as 0.
    static int versionCode(const QVersionNumber &version);

    // Parses an environment file (XML: <environment><option key="…">value</option>…).
    // Returns false and sets *error on malformed input; options read before
    // the fault are not returned.
    static bool parseEnvironmentFile(const QByteArray &data, QMap<QString, QString> *options,
                                     QString *error);
};
