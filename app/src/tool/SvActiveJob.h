#pragma once

#include <QObject>
#include <QString>

class QLockFile;

// The one flashing job of this user at a time, across processes (the window
// and the command line): begin() takes a lock file in the data folder and
// announces the job; end() releases it. Whatever must hold while a job runs
// (the sleep inhibitor, the rule that termination waits for the flash)
// follows started() and finished(). Main thread only.
class SvActiveJob : public QObject
{
    Q_OBJECT

public:
    static SvActiveJob *instance();

    // False when a job already runs, here or in another process; nothing
    // changes then. `what` is a short English description for the log.
    bool begin(const QString &what);
    // Ends the running job; a no-op without one.
    void end();

    bool isActive() const { return m_active; }
    // A job runs here, or another process holds the lock (probed, not taken).
    bool isRunningAnywhere() const;
    QString description() const { return m_what; }

    // The lock file begin() takes; "" when no data folder can be had.
    static QString lockFilePath();

Q_SIGNALS:
    void started(const QString &what);
    void finished();

private:
    explicit SvActiveJob(QObject *parent = nullptr);
    ~SvActiveJob() override;

    bool m_active = false;
    QString m_what;
    QLockFile *m_lock = nullptr;
};
