/*
 * Asks the login manager for an inhibitor over a hand-driven D-Bus connection and keeps the
 * descriptor it sends back. acquire() resets the state and start() connects; from then on socket
 * notifiers drive connected(), flush() and readable(), and the phase decides how readMessages()
 * takes the buffered input: as authentication lines first, as binary messages later. A failure on
 * the way ends in giveUp(), which closes the connection and emits unavailable(). A granted
 * descriptor outlives the connection until release() closes it. The steps after the connect call
 * need a running event loop.
 */
#include "SvSessionInhibitor.h"

#include "SvBusMessage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>

#if defined(Q_OS_UNIX)
#  include <cerrno>
#  include <cstddef>
#  include <cstring>
#  include <fcntl.h>
#  include <sys/socket.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

namespace {

const char notHeld[] = "[SESSION] sleep and shutdown are not held off during the job:";

#if defined(Q_OS_UNIX)
const QByteArray loginService("org.freedesktop.login1");
const QByteArray loginPath("/org/freedesktop/login1");
const QByteArray loginInterface("org.freedesktop.login1.Manager");
const QByteArray busService("org.freedesktop.DBus");
const QByteArray busPath("/org/freedesktop/DBus");
const QByteArray what("sleep:shutdown:idle");
const QByteArray mode("block");

// The most bytes that may wait in the input without a line end during authentication; beyond it
// the peer is taken for something other than a bus.
constexpr int maxAuthLine = 512;
// Replies carry the serial of the call they answer, so the two calls need different numbers for
// handleMessage() to tell their answers apart.
constexpr quint32 helloSerial = 1;
constexpr quint32 inhibitSerial = 2;

// The system bus as libdbus would find it: the first unix address of the
// variable (read afresh for each job), or the standard socket.
struct BusAddress
{
    QByteArray path; // a file name, or the abstract name
    bool abstract = false;
    QString text;    // for the log
};

// Undoes the percent escapes of a D-Bus address value: "a%2Fb" becomes "a/b". A percent sign
// without two characters behind it, or with ones that are not a hex number, is kept as it stands.
QByteArray unescapeValue(const QByteArray &value)
{
    QByteArray out;
    for (int i = 0; i < value.size(); ++i) {
        if (value.at(i) == '%' && i + 2 < value.size()) {
            bool ok = false;
            const int byte = value.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(byte);
                i += 2;
                continue;
            }
        }
        out += value.at(i);
    }
    return out;
}

// Takes the first path or abstract key found in a unix entry and skips other transports and keys.
// When no entry has one, the whole variable becomes the text, so the log can show what was tried.
bool systemBusAddress(BusAddress *address)
{
    QByteArray variable = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (variable.isEmpty())
        variable = "unix:path=/var/run/dbus/system_bus_socket";
    for (const QByteArray &entry : variable.split(';')) {
        if (!entry.startsWith("unix:"))
            continue;
        for (const QByteArray &pair : entry.mid(5).split(',')) {
            const int equals = pair.indexOf('=');
            const QByteArray key = pair.left(equals);
            if (equals < 0 || (key != "path" && key != "abstract"))
                continue;
            address->path = unescapeValue(pair.mid(equals + 1));
            address->abstract = key == "abstract";
            address->text = QFile::decodeName(address->path);
            return !address->path.isEmpty();
        }
    }
    address->text = QString::fromLocal8Bit(variable);
    return false;
}

#endif

} // namespace

// The state of one job's request. The connection's part (socket, notifiers, buffers, timers) goes
// away in closeSocket(); the descriptor is separate, because it has to stay open after the
// connection is gone.
struct SvSessionInhibitor::Private
{
    // A successful request passes through these in order; giveUp() and release() lead back to Idle
    // from wherever it stands.
    enum class Phase { Idle, Connecting, Authenticating, Negotiating, Calling, Held };

    SvSessionInhibitor *q = nullptr;
    Phase phase = Phase::Idle;
    QString reason;
    QString busText;
    bool said = false;      // the line that says why nothing is held was written for this job
    bool noticed = false;   // the line that nothing is held yet was written
    bool helloAnswered = false;
    int socket = -1;
    int descriptor = -1;    // the inhibitor: open while we hold it
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    // Bytes received but not yet parsed, and bytes queued but not yet accepted by the socket. Both
    // may end in the middle of a line or message.
    QByteArray in;
    QByteArray out;
    // Descriptors received but not yet handed to a message. They are ours to close, which
    // closeSocket() does for those left over.
    QList<int> receivedFds;
    QTimer busTimer;
    QTimer noticeTimer;

    // Drops the connection and may be called when there is none. It leaves phase and descriptor
    // alone, so a granted inhibitor survives it and the caller sets the next phase.
    void closeSocket()
    {
        // Possibly called from a notifier's own signal: later, not now.
        for (QSocketNotifier *notifier : {readNotifier, writeNotifier}) {
            if (notifier) {
                // Switched off at once, since the deletion waits for the event loop while the
                // socket is closed just below.
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        readNotifier = nullptr;
        writeNotifier = nullptr;
#if defined(Q_OS_UNIX)
        if (socket >= 0)
            ::close(socket);
        for (int fd : std::as_const(receivedFds))
            ::close(fd);
#endif
        socket = -1;
        receivedFds.clear();
        in.clear();
        out.clear();
        busTimer.stop();
        noticeTimer.stop();
    }

    // Ends a failed request. The signal comes last, when the connection is closed and the phase is
    // Idle, so a slot may call acquire() again.
    void giveUp(const QString &why)
    {
        closeSocket();
        phase = Phase::Idle;
        if (!said) {
            said = true;
            qWarning().noquote() << notHeld << why;
        }
        Q_EMIT q->unavailable(why);
    }

#if defined(Q_OS_UNIX)
    void start(const QString &reasonText);
    void send(const QByteArray &bytes);
    void flush();
    void readable();
    void readMessages();
    bool readLine(QByteArray *line);
    void handleMessage(const SvBusMessage::Message &message, QList<int> fds);
    void connected();
#endif
};

#if defined(Q_OS_UNIX)
void SvSessionInhibitor::Private::start(const QString &reasonText)
{
    reason = reasonText;
    BusAddress address;
    if (!systemBusAddress(&address)) {
        giveUp(QStringLiteral("no system bus (no local socket in the address %1)").arg(address.text));
        return;
    }
    busText = address.text;
    sockaddr_un socketAddress = {};
    socketAddress.sun_family = AF_UNIX;
    // An abstract name gives up one byte to its leading zero, a file name needs one for its
    // closing zero. With a sun_path of 108 bytes, a file name may have up to 107 bytes and an
    // abstract name up to 106.
    const int room = int(sizeof(socketAddress.sun_path)) - (address.abstract ? 1 : 0);
    if (address.path.size() >= room) {
        giveUp(QStringLiteral("no system bus (the socket path %1 is too long)").arg(busText));
        return;
    }
    std::memcpy(socketAddress.sun_path + (address.abstract ? 1 : 0), address.path.constData(),
                size_t(address.path.size()));
    // Both kinds count one extra byte: the closing zero of a file name or the leading zero of an
    // abstract one. No closing zero is counted for an abstract name, as the kernel would make it
    // part of the name.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + (address.abstract ? 1 : 0)
                                       + size_t(address.path.size()) + (address.abstract ? 0 : 1));
    socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        giveUp(QStringLiteral("no system bus (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    phase = Phase::Connecting;
    busTimer.start(busWaitMs);
    noticeTimer.start(answerNoticeMs);
    readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, q);
    writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, q);
    // Reading starts in connected(); until then only the write notifier matters, as it reports the
    // end of the connection attempt.
    readNotifier->setEnabled(false);
    QObject::connect(readNotifier, &QSocketNotifier::activated, q, [this] { readable(); });
    QObject::connect(writeNotifier, &QSocketNotifier::activated, q, [this] {
        if (phase == Phase::Connecting)
            connected();
        else
            flush();
    });
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&socketAddress), length) == 0)
        return; // the write notifier says when we may write
    if (errno == EINPROGRESS)
        return;
    // Saved first, because building the messages below may change errno.
    const int error = errno;
    if (error == ENOENT)
        giveUp(QStringLiteral("no system bus (%1 does not exist)").arg(busText));
    else if (error == EAGAIN)
        giveUp(QStringLiteral("the system bus at %1 takes no more connections").arg(busText));
    else
        giveUp(QStringLiteral("no system bus (%1: %2)").arg(busText, QString::fromLocal8Bit(std::strerror(error))));
}

void SvSessionInhibitor::Private::connected()
{
    int error = 0;
    socklen_t size = sizeof(error);
    // A non-blocking connect reports its outcome here: being writable alone does not mean that the
    // connection succeeded.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        giveUp(QStringLiteral("no system bus (%1: %2)").arg(busText, QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    phase = Phase::Authenticating;
    writeNotifier->setEnabled(false);
    readNotifier->setEnabled(true);
    // The protocol starts with one zero byte. The user id goes out as the hex form of its decimal
    // digits: 1000 becomes "31303030".
    send(QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(uint(::geteuid())).toHex() + "\r\n");
}

// Bytes pass through the queue, so they keep their order behind data that the socket has not yet
// taken. A write error gives up in here, so the socket may be closed on return.
void SvSessionInhibitor::Private::send(const QByteArray &bytes)
{
    out += bytes;
    flush();
}

void SvSessionInhibitor::Private::flush()
{
    while (!out.isEmpty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the process.
        const ssize_t n = ::send(socket, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The socket is full: the rest stays queued and the notifier calls flush() again
                // once there is room.
                writeNotifier->setEnabled(true);
                return;
            }
            giveUp(QStringLiteral("the system bus at %1 closed the connection (%2)")
                       .arg(busText, QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        out.remove(0, int(n));
    }
    // A socket with room is writable all the time, so a notifier left on would keep waking the
    // event loop for nothing.
    writeNotifier->setEnabled(false);
}

// Takes one complete line, without its line end, out of the input. A partial line stays there for
// the next read.
bool SvSessionInhibitor::Private::readLine(QByteArray *line)
{
    const int end = in.indexOf("\r\n");
    if (end < 0)
        return false;
    *line = in.left(end);
    in.remove(0, end + 2);
    return true;
}

// Reads until the socket has nothing more, collecting bytes and descriptors, and parses
// afterwards, so descriptors are already listed when their message is looked at.
void SvSessionInhibitor::Private::readable()
{
    bool closed = false;
    for (;;) {
        char buffer[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
        iovec io = {buffer, sizeof(buffer)};
        msghdr header = {};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        // Received descriptors get close-on-exec at once; a child process that inherited the
        // inhibitor would keep it alive after release().
        const ssize_t n = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            giveUp(QStringLiteral("the system bus at %1 closed the connection (%2)")
                       .arg(busText, QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            // The length covers the header and the data. With 4-byte ints, 8 bytes of data are two
            // descriptors.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                // Copied bytewise, as the control data need not be aligned for an int.
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                receivedFds << fd;
            }
        }
        if (n == 0) {
            // What came before the end still counts (an answer, then the
            // bus going away).
            closed = true;
            break;
        }
        in.append(buffer, int(n));
    }
    readMessages();
    // The socket is already closed if parsing ended the request, by a failure or by the granted
    // descriptor; the end of the connection is then no news.
    if (closed && socket >= 0) {
        giveUp(phase == Phase::Calling && helloAnswered
                   ? QStringLiteral("the system bus at %1 closed the connection before the login manager "
                                    "answered").arg(busText)
                   : QStringLiteral("the system bus at %1 closed the connection").arg(busText));
    }
}

// Works through the input as far as it is complete. Both loops test the phase again after each
// step, so they stop once a step has given up or received the inhibitor.
void SvSessionInhibitor::Private::readMessages()
{
    while (phase == Phase::Authenticating || phase == Phase::Negotiating) {
        QByteArray line;
        if (!readLine(&line)) {
            if (in.size() > maxAuthLine)
                giveUp(QStringLiteral("the system bus at %1 does not speak D-Bus").arg(busText));
            return;
        }
        if (phase == Phase::Authenticating) {
            if (!line.startsWith("OK ")) {
                giveUp(QStringLiteral("the system bus at %1 did not let us in (%2)")
                           .arg(busText, QString::fromUtf8(line.left(80))));
                return;
            }
            phase = Phase::Negotiating;
            // Must be agreed before BEGIN, since the inhibitor arrives as a descriptor and would
            // otherwise have no way to reach us.
            send("NEGOTIATE_UNIX_FD\r\n");
        } else {
            if (line != "AGREE_UNIX_FD") {
                giveUp(QStringLiteral("the system bus at %1 cannot pass the inhibitor's descriptor").arg(busText));
                return;
            }
            phase = Phase::Calling;
            QString who = QCoreApplication::applicationName();
            if (who.isEmpty())
                who = QStringLiteral("VistrelFWUpdate");
            // BEGIN ends the text part and messages follow directly. Hello has to be the first
            // call on a bus connection; Inhibit is sent right behind it without waiting, as the
            // bus handles them in order.
            send("BEGIN\r\n"
                 + SvBusMessage::methodCall(helloSerial, busService, busPath, busService, "Hello", {})
                 + SvBusMessage::methodCall(inhibitSerial, loginService, loginPath, loginInterface, "Inhibit",
                              {what, who.toUtf8(), reason.toUtf8(), mode}));
        }
        // send() may have given up and closed the connection.
        if (socket < 0)
            return;
    }

    while (phase == Phase::Calling) {
        SvBusMessage::Message message;
        const int length = SvBusMessage::parse(in, &message);
        // Zero means that the message is still incomplete and the input is kept for the next read;
        // a negative length means that it cannot be parsed.
        if (length == 0)
            return;
        if (length < 0) {
            giveUp(QStringLiteral("the system bus at %1 sent something that is not a D-Bus message").arg(busText));
            return;
        }
        in.remove(0, length);
        // The descriptors travel with their message, in order.
        if (message.unixFds > quint32(receivedFds.size())) {
            giveUp(QStringLiteral("the system bus at %1 lost a descriptor on the way").arg(busText));
            return;
        }
        // From here handleMessage() owns these descriptors and has to close or keep each one.
        // Those of later messages stay in the list.
        const QList<int> fds = receivedFds.mid(0, int(message.unixFds));
        receivedFds.remove(0, int(message.unixFds));
        handleMessage(message, fds);
    }
}

// Sorts a message by the call it answers. Type 2 is a method return and type 3 an error; whatever
// answers neither call is dropped together with its descriptors.
void SvSessionInhibitor::Private::handleMessage(const SvBusMessage::Message &message, QList<int> fds)
{
    auto closeAll = [&fds] {
        for (int fd : std::as_const(fds))
            ::close(fd);
        fds.clear();
    };
    if (message.replySerial == helloSerial && (message.type == 2 || message.type == 3)) {
        closeAll();
        if (message.type == 3) {
            giveUp(QStringLiteral("the system bus at %1 refused us (%2)")
                       .arg(busText, QString::fromUtf8(message.errorName)));
            return;
        }
        // The bus itself answers: from here on only the login manager is
        // awaited, for as long as the job runs.
        helloAnswered = true;
        busTimer.stop();
        return;
    }
    if (message.replySerial != inhibitSerial || (message.type != 2 && message.type != 3)) {
        closeAll(); // a signal of the bus's, such as NameAcquired
        return;
    }
    if (message.type == 3) {
        closeAll();
        // Both errors mean that nobody owns the login manager's name. The distinction changes the
        // wording; the request ends either way.
        const bool absent = message.errorName == "org.freedesktop.DBus.Error.ServiceUnknown"
            || message.errorName == "org.freedesktop.DBus.Error.NameHasNoOwner";
        const QString why = QStringLiteral("%1 (%2: %3)")
                                .arg(absent ? QStringLiteral("no login manager on the system bus")
                                            : QStringLiteral("the login manager did not grant an inhibitor"),
                                     QString::fromUtf8(message.errorName), message.firstString());
        giveUp(why);
        return;
    }
    // An "h" value is an index into the message's descriptors, not a descriptor. With one
    // descriptor, index 0 passes the check below; another signature yields the count, 1, and is
    // refused there.
    const quint32 index = message.signature == "h" ? message.bodyU32(0) : quint32(fds.size());
    if (index >= quint32(fds.size())) {
        closeAll();
        giveUp(QStringLiteral("the login manager answered without a descriptor"));
        return;
    }
    // Taken out of the list first, so closeAll() closes the surplus ones and not the inhibitor.
    descriptor = fds.takeAt(int(index));
    closeAll();
    // The inhibitor lives in the descriptor; the bus has done its part.
    closeSocket();
    phase = Phase::Held;
    qInfo("[SESSION] sleep, shutdown and idle are held off until the job ends");
    Q_EMIT q->held();
}
#endif

SvSessionInhibitor::SvSessionInhibitor(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->q = this;
    d->busTimer.setSingleShot(true);
    d->noticeTimer.setSingleShot(true);
    // Covers the way from the connect call to the answer to Hello, which stops this timer.
    connect(&d->busTimer, &QTimer::timeout, this, [this] {
        d->giveUp(QStringLiteral("the system bus at %1 did not answer within %2 s")
                      .arg(d->busText).arg(busWaitMs / 1000));
    });
    connect(&d->noticeTimer, &QTimer::timeout, this, [this] {
        // The notice is for a login manager that keeps us waiting. Trouble with the bus itself is
        // reported through giveUp().
        if (d->phase != Private::Phase::Calling || d->said || d->noticed)
            return;
        d->noticed = true;
        qWarning("[SESSION] the login manager has not answered within %d s; sleep and shutdown are not held "
                 "off until it does",
                 answerNoticeMs / 1000);
    });
}

SvSessionInhibitor::~SvSessionInhibitor()
{
    release();
}

bool SvSessionInhibitor::isHeld() const
{
    // The descriptor decides, not the phase: it is set when the grant arrives and is -1 again
    // after release().
    return d->descriptor >= 0;
}

// Replaces an earlier request or inhibitor, so there is at most one at a time. A failure to reach
// the bus can emit unavailable() before this returns.
void SvSessionInhibitor::acquire(const QString &reason)
{
    release();
    // Cleared after release(), which still reads these flags to decide whether the previous job
    // needs a closing line.
    d->said = false;
    d->noticed = false;
    d->helloAnswered = false;
#if defined(Q_OS_UNIX)
    d->start(reason);
#else
    Q_UNUSED(reason);
    d->giveUp(QStringLiteral("no session bus support"));
#endif
}

// Ends the inhibitor or the request under way and emits no signal. When idle it changes nothing
// and logs nothing, so the destructor and acquire() can call it without asking first.
void SvSessionInhibitor::release()
{
    // Remembered because the phase is set to Idle before the choice below, which depends on how
    // far the request had come.
    const Private::Phase phase = d->phase;
    d->closeSocket();
    d->phase = Private::Phase::Idle;
    if (phase == Private::Phase::Held) {
#if defined(Q_OS_UNIX)
        // Our only copy: closing it ends the inhibitor.
        ::close(d->descriptor);
#endif
        d->descriptor = -1;
        qInfo("[SESSION] sleep and shutdown are no longer held off");
    } else if (phase != Private::Phase::Idle && !d->said && !d->noticed) {
        // A job shorter than the waits: nothing was held, said once.
        d->said = true;
        // Once Hello was answered the bus is known to work, so the missing answer is the login
        // manager's; before that it is the bus's.
        if (phase == Private::Phase::Calling && d->helloAnswered)
            qWarning().noquote() << notHeld << "the login manager did not answer before the job ended";
        else
            qWarning().noquote() << notHeld
                                 << QStringLiteral("the job ended before the system bus at %1 answered")
                                        .arg(d->busText);
    }
}
