#include "TerminationSignals.h"

#include <SvActiveJob.h>

#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#  include <csignal>
#  include <fcntl.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

namespace {

#if defined(Q_OS_UNIX)
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t signalSeen = 0;

void onSignal(int signalNumber)
{
    if (signalSeen == 0)
        signalSeen = signalNumber;
    // Only async-signal-safe work here: the number travels to the event loop.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// Ctrl+\ (SIGQUIT) would kill a flash and leave the camera half-written:
// while a job runs it is a stop request like SIGTERM; otherwise it keeps
// its default (quit with a core dump), which users rely on for a hung program.
// What SIGQUIT was before the job (the default, or ignored when started so).
struct sigaction quitBefore = {};
bool quitTaken = false;

void takeQuit()
{
    if (quitTaken)
        return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    quitTaken = ::sigaction(SIGQUIT, &action, &quitBefore) == 0;
}

void giveQuitBack()
{
    if (!quitTaken)
        return;
    ::sigaction(SIGQUIT, &quitBefore, nullptr);
    quitTaken = false;
}

void followJob(TerminationSignals *self)
{
    SvActiveJob *job = SvActiveJob::instance();
    QObject::connect(job, &SvActiveJob::started, self, [] { takeQuit(); });
    QObject::connect(job, &SvActiveJob::finished, self, [] { giveQuitBack(); });
    if (job->isActive())
        takeQuit();
}
#endif

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
}

TerminationSignals::~TerminationSignals()
{
#if defined(Q_OS_UNIX)
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    giveQuitBack();
#endif
}

bool TerminationSignals::anyReceived()
{
#if defined(Q_OS_UNIX)
    return signalSeen != 0;
#else
    return false;
#endif
}

int TerminationSignals::firstReceived()
{
#if defined(Q_OS_UNIX)
    return int(signalSeen);
#else
    return 0;
#endif
}

TerminationSignals *TerminationSignals::install(QObject *parent)
{
    auto *self = new TerminationSignals(parent);
#if defined(Q_OS_UNIX)
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return self; // no pipe: the default actions stay
    ::fcntl(signalPipe[0], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, self);
    connect(notifier, &QSocketNotifier::activated, self, [self] {
        unsigned char byte = 0;
        if (::read(signalPipe[1], &byte, 1) == 1)
            Q_EMIT self->received(int(byte));
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    followJob(self);
#endif
    return self;
}
