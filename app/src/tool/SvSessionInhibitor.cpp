#include "SvSessionInhibitor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#if defined(VFU_HAVE_DBUS)
#  include <QDBusConnection>
#  include <QDBusError>
#  include <QDBusMessage>
#  include <QDBusPendingCallWatcher>
#  include <QDBusPendingReply>
#  include <QDBusUnixFileDescriptor>
#endif

namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString what = QStringLiteral("sleep:shutdown:idle");
const QString mode = QStringLiteral("block");
// The login manager answers at once; a hung bus must not keep a stale
// request around for the default 25 s.
constexpr int callTimeoutMs = 5000;
// A connection of our own per job: the system bus may have come or gone
// (or restarted) since the last one, and closing it drops an answer that
// is still on its way together with its descriptor.
const QString connectionName = QStringLiteral("vfu-session-inhibitor");

// The system bus as libdbus would find it, read afresh for each job (libdbus
// itself keeps the first address it saw for the life of the process).
QString systemBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : address;
}
} // namespace

struct SvSessionInhibitor::Private
{
#if defined(VFU_HAVE_DBUS)
    QDBusUnixFileDescriptor descriptor;
#endif
    // Counts requests, so an answer to one that was released meanwhile is
    // recognised and its descriptor closed at once.
    quint64 request = 0;
    bool wanted = false;
};

SvSessionInhibitor::SvSessionInhibitor(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

SvSessionInhibitor::~SvSessionInhibitor()
{
    release();
}

bool SvSessionInhibitor::isHeld() const
{
#if defined(VFU_HAVE_DBUS)
    return d->descriptor.isValid();
#else
    return false;
#endif
}

void SvSessionInhibitor::acquire(const QString &reason)
{
    release();
    d->wanted = true;
    const quint64 request = ++d->request;
#if defined(VFU_HAVE_DBUS)
    const QString address = systemBusAddress();
    // No socket, no bus: say so at once, without starting Qt's bus thread.
    static const QString unixPath = QStringLiteral("unix:path=");
    if (address.startsWith(unixPath)) {
        const QString socket = address.mid(unixPath.size()).section(QLatin1Char(','), 0, 0);
        if (!QFileInfo::exists(socket)) {
            const QString why = QStringLiteral("no system bus (%1 does not exist)").arg(socket);
            qWarning().noquote() << "[SESSION] sleep and shutdown are not held off during the job:" << why;
            Q_EMIT unavailable(why);
            return;
        }
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
    if (!bus.isConnected()) {
        const QString why = QStringLiteral("no system bus (%1)").arg(bus.lastError().message());
        QDBusConnection::disconnectFromBus(connectionName);
        qWarning().noquote() << "[SESSION] sleep and shutdown are not held off during the job:" << why;
        Q_EMIT unavailable(why);
        return;
    }
    QString who = QCoreApplication::applicationName();
    if (who.isEmpty())
        who = QStringLiteral("VistrelFWUpdate");
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, managerInterface,
                                                       QStringLiteral("Inhibit"));
    call << what << who << reason << mode;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, request]() {
        watcher->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            if (request != d->request || !d->wanted)
                return;
            const QDBusError::ErrorType type = reply.error().type();
            const bool absent = type == QDBusError::ServiceUnknown;
            const QString why = QStringLiteral("%1 (%2: %3)")
                                    .arg(absent ? QStringLiteral("no login manager on the system bus")
                                                : QStringLiteral("the login manager did not grant an inhibitor"),
                                         reply.error().name(), reply.error().message());
            qWarning().noquote() << "[SESSION] sleep and shutdown are not held off during the job:" << why;
            Q_EMIT unavailable(why);
            return;
        }
        // A reply to a request released meanwhile: its descriptor goes out
        // of scope here, which closes it and ends that inhibitor.
        if (request != d->request || !d->wanted)
            return;
        d->descriptor = reply.value();
        if (!d->descriptor.isValid()) {
            qWarning("[SESSION] the login manager answered without a descriptor");
            Q_EMIT unavailable(QStringLiteral("no descriptor"));
            return;
        }
        qInfo("[SESSION] sleep, shutdown and idle are held off until the job ends");
        Q_EMIT held();
    });
#else
    Q_UNUSED(request);
    Q_UNUSED(reason);
    qWarning("[SESSION] sleep and shutdown are not held off during the job: no session bus support");
    Q_EMIT unavailable(QStringLiteral("no session bus support"));
#endif
}

void SvSessionInhibitor::release()
{
    if (!d->wanted)
        return;
    d->wanted = false;
    ++d->request;
#if defined(VFU_HAVE_DBUS)
    if (d->descriptor.isValid()) {
        // The last copy of the descriptor: closing it ends the inhibitor.
        d->descriptor = QDBusUnixFileDescriptor();
        qInfo("[SESSION] sleep and shutdown are no longer held off");
    }
    QDBusConnection::disconnectFromBus(connectionName);
#endif
}
