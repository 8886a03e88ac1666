#include "TerminationGuard.h"

#include <SvActiveJob.h>

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#if defined(Q_OS_UNIX)
#  include <QSocketNotifier>
#  include <csignal>
#  include <cstring>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

#if defined(Q_OS_UNIX)
namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    // Only async-signal-safe work here; the event loop does the rest.
    const char byte = char(sig);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

bool waiting = false;

void onTerminationRequest(int sig)
{
    const char *name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "signal";
    SvActiveJob *job = SvActiveJob::instance();
    if (!job->isActive()) {
        qInfo("[UI] %s: quitting", name);
        QCoreApplication::quit();
        return;
    }
    const QByteArray what = job->description().toUtf8();
    if (waiting) {
        qWarning("[UI] %s: still waiting for the running %s to end before quitting", name, what.constData());
        return;
    }
    waiting = true;
    qWarning("[UI] %s: the running %s goes on; quitting once it has ended and its result is shown", name,
             what.constData());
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
    if (!application || signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, application, [] {
        char byte = 0;
        if (::read(signalPipe[1], &byte, 1) == 1)
            onTerminationRequest(int(byte));
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
#else
    Q_UNUSED(application);
#endif
}
