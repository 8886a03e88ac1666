/*
 * Starts the tool and polls it, either for text in its output or for an answering socket. Output
 * is drained from the process into one growing string, so later searches still see earlier text.
 */
#pragma once

// Shared by the process tests: the tool's single-instance files in the
// test's private runtime folder, and a started tool process whose merged
// output is collected as it comes.
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// The tool must get the same value to use these paths; an environment passed to start() has to
// keep it.
inline QString runtimeDir() { return qEnvironmentVariable("XDG_RUNTIME_DIR"); }
inline QString lockPath() { return runtimeDir() + QStringLiteral("/VistrelFWUpdate.lock"); }
inline QString socketPath() { return runtimeDir() + QStringLiteral("/VistrelFWUpdate"); }

class ToolProcess
{
public:
    ToolProcess() = default;
    explicit ToolProcess(const QString &path, const QStringList &args = {},
                         const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        start(path, args, env);
    }

    ~ToolProcess()
    {
        // Keeps a failed test from leaving the tool running; the wait is bounded too.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void start(const QString &path, const QStringList &args = {},
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        // Channel mode and environment apply at launch, so both are set before start().
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setProcessEnvironment(env);
        process.start(path, args);
    }

    // Waits (bounded) until the output matches.
    bool waitFor(const QString &pattern, int timeoutMs = 10000)
    {
        const QRegularExpression re(pattern);
        QElapsedTimer timer;
        timer.start();
        while (!re.match(output()).hasMatch()) {
            // Matches once more before giving up, since the last output may arrive just as the
            // process ends.
            if (timer.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
                return re.match(output()).hasMatch();
            process.waitForReadyRead(100);
        }
        return true;
    }

    QString output()
    {
        m_output += QString::fromUtf8(process.readAll());
        return m_output;
    }

    int count(const QString &text) { return int(output().count(text)); }

    // Read its output through output() only: text read directly never reaches m_output.
    QProcess process;

private:
    QString m_output;
};

// Waits until the running instance accepts connections on its socket.
inline bool waitForListening(int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // A new socket for each try, so a failed attempt leaves no state behind.
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        if (probe.waitForConnected(200)) {
            probe.disconnectFromServer();
            return true;
        }
        // Keeps the test's event loop running between tries.
        QTest::qWait(50);
    }
    return false;
}
