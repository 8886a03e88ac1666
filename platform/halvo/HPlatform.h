#pragma once

#include "halvo_global.h"

#include <QMap>
#include <QString>
#include <QVariant>

class QApplication;
class QQmlApplicationEngine;
class QQuickWindow;

// Platform start-up, in the order the application calls it:
// initializePlatform, then (after the application object and
// HEnvironment::initialize) initializeApplication, initializeQmlEngine and
// initializeWindow, all three with the same options map.
class HALVO_EXPORT HPlatform
{
public:
    // Before the application object; keeps the whole command line for
    // HalvoContext::restartApplication.
    static void initializePlatform(int &argc, char **argv);
    static void initializeApplication(QApplication *application, QMap<QString, QVariant> &options);
    static void initializeQmlEngine(QQmlApplicationEngine *engine, QMap<QString, QVariant> &options);
    static void initializeWindow(QQuickWindow *window, QMap<QString, QVariant> &options);

    // On-disk folder of the application's own resources: "resources" beside the executable.
    static QString applicationResPath();

    // The language whose catalog initializeApplication installs: the setting
    // "language", else the environment option "language", else the system
    // locale's name, else "en".
    static QString currentLanguage();

    // Installs ":/translations/<application name>_<language>.qm" (falling back
    // from "de_DE" to "de"); returns false and installs nothing when no such
    // catalog exists, so the source texts show.
    static bool installTranslation(const QString &language);

    // The message handler writes every line here as well (size-capped).
    static QString logFilePath();
    // Where the window's log goes when the data folder cannot hold it: its
    // cache folder; "" when that cannot be made either.
    static QString fallbackLogFilePath();
};
