#pragma once

#include "halvo_global.h"

#include <QString>
#include <QtGlobal>

// The framework's message handler: every line carries the source file's
// base name, the line and the function; it goes to standard error and,
// once a log file is open, to that file as well.
//
// Several processes (the window, command lines) may write the one log: each
// line is one append-only write, a rotation happens under a lock on the
// file, and a process whose file was rotated by another reopens the log
// before its next line, so no process writes on into a copy that goes.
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
    // Opens (creates) the log without blocking and without following a
    // link; anything but a regular file we can append to is said in one
    // line, on standard error, and the log goes to `fallback` instead (or
    // to no file). An empty `path` (no usable data folder) goes straight to
    // the fallback. The lines logged before the first call are written into
    // the file that opens. False when no file could be opened.
    static bool openLogFile(const QString &path, const QString &fallback = QString());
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

    // While one lives, this thread's lines also go to standard error when
    // console output is off: for what a user must hear although the log
    // file is missing (the data folder or the log cannot be used).
    class HALVO_EXPORT StandardErrorScope
    {
    public:
        StandardErrorScope();
        ~StandardErrorScope();
        StandardErrorScope(const StandardErrorScope &) = delete;
        StandardErrorScope &operator=(const StandardErrorScope &) = delete;
    };

    // Why a file cannot be opened or used, from its errno: "the disk is
    // full" for a full disk, the system's text otherwise.
    static QString describeError(int error);

    // One formatted line, as written (without the line end).
    static QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // "C:\\src\\a.cpp" and "/src/a.cpp" both give "a.cpp".
    static QString baseName(const char *file);
};
