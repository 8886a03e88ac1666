#include "SvActiveJob.h"

#include "SvSessionInhibitor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

SvActiveJob::SvActiveJob(QObject *parent)
    : QObject(parent)
{
    // A job must not be cut by sleep or shutdown. The inhibitor is a child,
    // so a program that quits during a job closes it on the way out.
    auto *inhibitor = new SvSessionInhibitor(this);
    connect(this, &SvActiveJob::started, inhibitor, [inhibitor](const QString &what) {
        inhibitor->acquire(QStringLiteral("Flashing the camera firmware (%1)").arg(what));
    });
    connect(this, &SvActiveJob::finished, inhibitor, &SvSessionInhibitor::release);
}

SvActiveJob::~SvActiveJob()
{
    delete m_lock;
}

SvActiveJob *SvActiveJob::instance()
{
    // Parented to the application object, so it goes with it; created on
    // the main thread by the first job.
    static SvActiveJob *job = nullptr;
    if (!job)
        job = new SvActiveJob(QCoreApplication::instance());
    return job;
}

QString SvActiveJob::lockFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    return folder + QStringLiteral("/flash.lock");
}

bool SvActiveJob::begin(const QString &what)
{
    if (m_active) {
        qWarning().noquote() << "[FLASH] refused:" << what << "while" << m_what << "runs";
        return false;
    }
    const QString path = lockFilePath();
    auto *lock = path.isEmpty() ? nullptr : new QLockFile(path);
    if (lock) {
        // A lock left by a process that died is taken over at once.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0)) {
            qint64 pid = 0;
            QString host, app;
            lock->getLockInfo(&pid, &host, &app);
            qWarning().noquote() << "[FLASH] refused:" << what << "while another program flashes (pid"
                                 << pid << app + QLatin1Char(')');
            delete lock;
            return false;
        }
    } else {
        // Without a data folder there is no store either; the job still
        // runs, guarded within this process only.
        qWarning().noquote() << "[FLASH] no data folder for the job lock; guarding this process only";
    }
    m_lock = lock;
    m_active = true;
    m_what = what;
    Q_EMIT started(what);
    return true;
}

bool SvActiveJob::isRunningAnywhere() const
{
    if (m_active)
        return true;
    const QString path = lockFilePath();
    if (path.isEmpty())
        return false;
    QLockFile probe(path);
    probe.setStaleLockTime(0);
    return !probe.tryLock(0);
}

void SvActiveJob::end()
{
    if (!m_active)
        return;
    m_active = false;
    m_what.clear();
    delete m_lock; // unlocks
    m_lock = nullptr;
    Q_EMIT finished();
}
