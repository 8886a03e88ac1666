/*
 * Turns a termination signal into an end of the event loop. With no job active the request quits
 * at once. During a job the quit hangs on finished(), and a timer then keeps the window up a
 * little longer.
 */
#include "TerminationGuard.h"

#include "TerminationSignals.h"

#include <SvActiveJob.h>

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#if defined(Q_OS_UNIX)
#  include <csignal>
#endif

#if defined(Q_OS_UNIX)
namespace {

bool waiting = false;

void onTerminationRequest(int sig)
{
    const char *name = sig == SIGTERM ? "SIGTERM"
        : sig == SIGINT               ? "SIGINT"
        : sig == SIGHUP               ? "SIGHUP"
        : sig == SIGQUIT              ? "SIGQUIT"
                                      : "signal";
    SvActiveJob *job = SvActiveJob::instance();
    if (!job->isActive()) {
        qInfo("[UI] %s: quitting", name);
        QCoreApplication::quit();
        return;
    }
    const QByteArray what = job->description().toUtf8();
    // A repeated signal during the same job is only logged; connecting again would start another
    // quit timer when the job ends.
    if (waiting) {
        qWarning("[UI] %s: still waiting for the running %s to end before quitting", name, what.constData());
        return;
    }
    waiting = true;
    qWarning("[UI] %s: the running %s goes on; quitting once it has ended and its result is shown", name,
             what.constData());
    // end() clears the active state before it emits finished(), so a signal arriving during the
    // delay below quits at once.
    QObject::connect(job, &SvActiveJob::finished, QCoreApplication::instance(), [] {
        waiting = false;
        qWarning("[UI] the job has ended; quitting in %d ms, once its result is shown", terminationResultShownMs);
        QTimer::singleShot(terminationResultShownMs, QCoreApplication::instance(), [] {
            qWarning("[UI] quitting after the job");
            QCoreApplication::quit();
        });
    }, Qt::SingleShotConnection);
}

} // namespace
#endif

void installTerminationGuard(QCoreApplication *application)
{
#if defined(Q_OS_UNIX)
    static bool installed = false;
    // A null application leaves the flag unset, so a later call can still install.
    if (!application || installed)
        return;
    installed = true;
    TerminationSignals *signals_ = TerminationSignals::install(application);
    QObject::connect(signals_, &TerminationSignals::received, application, onTerminationRequest);
#else
    Q_UNUSED(application);
#endif
}
