#pragma once

#include "halvo_global.h"

#include <QString>
#include <QtGlobal>

// The framework's message handler: every line carries the source file's
// base name, the line and the function; it goes to standard error and,
// once a log file is open, to that file as well.
class HALVO_EXPORT HLog
{
public:
    // Largest size of the log file and its rotated copy together: a file
    // that reaches half of it is moved to "<file>.1" (replacing the older
    // one) and a new file is started.
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    static void install();
    // What the installed handler does with one message.
    static void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static void openLogFile(const QString &path);
    static void closeLogFile();
    // Whether lines also go to standard error (on by default); a command
    // line tool keeps its standard error for its own output.
    static void setConsoleOutput(bool enabled);

    // A text that no line may show (a token): every line written, and every
    // text passed through masked(), has it replaced, in any letter case.
    static void addSecret(const QString &secret);
    // `text` with every secret masked and the user info (name, password)
    // of every link in it removed, also of a percent-encoded link.
    static QString masked(const QString &text);

    // One formatted line, as written (without the line end).
    static QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // "C:\\src\\a.cpp" and "/src/a.cpp" both give "a.cpp".
    static QString baseName(const char *file);
};
