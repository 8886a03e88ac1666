#pragma once

#include "halvo_global.h"

#include <QMap>
#include <QString>
#include <QVariant>

class QObject;

// What the framework's window part (HPlatformQuick.cpp, in the library
// halvo) takes from its core part (halvo_core), which programs without a
// window link alone.
namespace HPlatformPrivate {

// Termination signals, the log file and the catalogs: initializeApplication
// without what only a window needs.
HALVO_EXPORT void initializeCoreApplication(QObject *application, QMap<QString, QVariant> &options);

// Keeps the command line as the process got it, for a restart: called by
// HPlatform::initializePlatform, before the application object takes out
// the arguments Qt acts on ("-platform xcb", "-reverse").
void keepCommandLine(int argc, char **argv);

// The start-up log line "first frame" (category halvo.startup, off by default).
HALVO_EXPORT bool firstFrameLogged();
HALVO_EXPORT void logFirstFrame();

} // namespace HPlatformPrivate
