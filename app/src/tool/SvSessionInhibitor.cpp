#include "SvSessionInhibitor.h"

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

// Our calls and the bus's answers to them are tiny; anything larger is not
// an answer we wait for.
constexpr quint32 maxMessagePart = 64 * 1024;
constexpr int maxAuthLine = 512;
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

// --- the few messages we send and read (little-endian, D-Bus wire format) -

class Writer
{
public:
    QByteArray bytes;

    void align(int n)
    {
        while (bytes.size() % n)
            bytes.append('\0');
    }
    void u32(quint32 v)
    {
        align(4);
        for (int i = 0; i < 4; ++i)
            bytes.append(char((v >> (8 * i)) & 0xff));
    }
    void string(const QByteArray &s)
    {
        u32(quint32(s.size()));
        bytes += s;
        bytes.append('\0');
    }
    void signature(const QByteArray &s)
    {
        bytes.append(char(s.size()));
        bytes += s;
        bytes.append('\0');
    }
    void field(char code, char type, const QByteArray &value)
    {
        align(8);
        bytes.append(code);
        signature(QByteArray(1, type));
        if (type == 'g')
            signature(value);
        else
            string(value);
    }
};

QByteArray methodCall(quint32 serial, const QByteArray &destination, const QByteArray &path,
                      const QByteArray &interface, const QByteArray &member, const QList<QByteArray> &strings)
{
    Writer body;
    for (const QByteArray &s : strings)
        body.string(s);
    Writer message;
    message.bytes.append("l\x01\x00\x01", 4); // little-endian, method call, no flags, version 1
    message.u32(quint32(body.bytes.size()));
    message.u32(serial);
    message.u32(0); // length of the header fields, below
    message.field(1, 'o', path);
    message.field(2, 's', interface);
    message.field(3, 's', member);
    message.field(6, 's', destination);
    if (!strings.isEmpty())
        message.field(8, 'g', QByteArray(strings.size(), 's'));
    const quint32 fieldsLength = quint32(message.bytes.size() - 16);
    for (int i = 0; i < 4; ++i)
        message.bytes[12 + i] = char((fieldsLength >> (8 * i)) & 0xff);
    message.align(8);
    return message.bytes + body.bytes;
}

struct Message
{
    int type = 0; // 2 method return, 3 error, 4 signal
    quint32 replySerial = 0;
    quint32 unixFds = 0;
    QByteArray errorName;
    QByteArray signature;
    QByteArray body;
    bool bigEndian = false;

    quint32 bodyU32(int at) const
    {
        if (at < 0 || at + 4 > body.size())
            return 0;
        quint32 v = 0;
        for (int i = 0; i < 4; ++i) {
            const quint32 byte = quint8(body.at(at + i));
            v |= bigEndian ? byte << (8 * (3 - i)) : byte << (8 * i);
        }
        return v;
    }
    // The first argument when it is a string (an error's message).
    QString firstString() const
    {
        if (!signature.startsWith('s'))
            return {};
        const quint32 length = bodyU32(0);
        return length <= quint32(body.size()) - 4 ? QString::fromUtf8(body.mid(4, int(length))) : QString();
    }
};

// One whole message from the front of `buffer`: its length, 0 while it is
// not all there, -1 when it is not a message.
int parseMessage(const QByteArray &buffer, Message *message)
{
    if (buffer.size() < 16)
        return 0;
    const char endian = buffer.at(0);
    if (endian != 'l' && endian != 'B')
        return -1;
    message->bigEndian = endian == 'B';
    auto u32 = [&buffer, message](int at) {
        quint32 v = 0;
        for (int i = 0; i < 4; ++i) {
            const quint32 byte = quint8(buffer.at(at + i));
            v |= message->bigEndian ? byte << (8 * (3 - i)) : byte << (8 * i);
        }
        return v;
    };
    const quint32 bodyLength = u32(4);
    const quint32 fieldsLength = u32(12);
    if (bodyLength > maxMessagePart || fieldsLength > maxMessagePart)
        return -1;
    const int fieldsEnd = 16 + int(fieldsLength);
    const int bodyStart = (fieldsEnd + 7) & ~7;
    const int total = bodyStart + int(bodyLength);
    if (buffer.size() < total)
        return 0;
    message->type = quint8(buffer.at(1));
    int at = 16;
    while (at < fieldsEnd) {
        at = (at + 7) & ~7;
        if (at + 2 > fieldsEnd)
            return -1;
        const int code = quint8(buffer.at(at));
        const int signatureLength = quint8(buffer.at(at + 1));
        if (at + 2 + signatureLength + 1 > fieldsEnd)
            return -1;
        const QByteArray type = buffer.mid(at + 2, signatureLength);
        at += 2 + signatureLength + 1;
        QByteArray text;
        quint32 number = 0;
        if (type == "s" || type == "o") {
            at = (at + 3) & ~3;
            if (at + 4 > fieldsEnd)
                return -1;
            const quint32 length = u32(at);
            if (length > fieldsLength || at + 4 + int(length) + 1 > fieldsEnd)
                return -1;
            text = buffer.mid(at + 4, int(length));
            at += 4 + int(length) + 1;
        } else if (type == "g") {
            if (at + 1 > fieldsEnd)
                return -1;
            const int length = quint8(buffer.at(at));
            if (at + 1 + length + 1 > fieldsEnd)
                return -1;
            text = buffer.mid(at + 1, length);
            at += 1 + length + 1;
        } else if (type == "u") {
            at = (at + 3) & ~3;
            if (at + 4 > fieldsEnd)
                return -1;
            number = u32(at);
            at += 4;
        } else {
            return -1;
        }
        switch (code) {
        case 4: message->errorName = text; break;
        case 5: message->replySerial = number; break;
        case 8: message->signature = text; break;
        case 9: message->unixFds = number; break;
        default: break;
        }
    }
    message->body = buffer.mid(bodyStart, int(bodyLength));
    return total;
}
#endif

} // namespace

struct SvSessionInhibitor::Private
{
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
    QByteArray in;
    QByteArray out;
    QList<int> receivedFds;
    QTimer busTimer;
    QTimer noticeTimer;

    void closeSocket()
    {
        // Possibly called from a notifier's own signal: later, not now.
        for (QSocketNotifier *notifier : {readNotifier, writeNotifier}) {
            if (notifier) {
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
    bool readLine(QByteArray *line);
    void handleMessage(const Message &message, QList<int> fds);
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
    const int room = int(sizeof(socketAddress.sun_path)) - (address.abstract ? 1 : 0);
    if (address.path.size() >= room) {
        giveUp(QStringLiteral("no system bus (the socket path %1 is too long)").arg(busText));
        return;
    }
    std::memcpy(socketAddress.sun_path + (address.abstract ? 1 : 0), address.path.constData(),
                size_t(address.path.size()));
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
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        giveUp(QStringLiteral("no system bus (%1: %2)").arg(busText, QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    phase = Phase::Authenticating;
    writeNotifier->setEnabled(false);
    readNotifier->setEnabled(true);
    send(QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(uint(::geteuid())).toHex() + "\r\n");
}

void SvSessionInhibitor::Private::send(const QByteArray &bytes)
{
    out += bytes;
    flush();
}

void SvSessionInhibitor::Private::flush()
{
    while (!out.isEmpty()) {
        const ssize_t n = ::send(socket, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                writeNotifier->setEnabled(true);
                return;
            }
            giveUp(QStringLiteral("the system bus at %1 closed the connection (%2)")
                       .arg(busText, QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        out.remove(0, int(n));
    }
    writeNotifier->setEnabled(false);
}

bool SvSessionInhibitor::Private::readLine(QByteArray *line)
{
    const int end = in.indexOf("\r\n");
    if (end < 0)
        return false;
    *line = in.left(end);
    in.remove(0, end + 2);
    return true;
}

void SvSessionInhibitor::Private::readable()
{
    for (;;) {
        char buffer[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
        iovec io = {buffer, sizeof(buffer)};
        msghdr header = {};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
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
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                receivedFds << fd;
            }
        }
        if (n == 0) {
            giveUp(phase == Phase::Calling && helloAnswered
                       ? QStringLiteral("the system bus at %1 closed the connection before the login manager "
                                        "answered").arg(busText)
                       : QStringLiteral("the system bus at %1 closed the connection").arg(busText));
            return;
        }
        in.append(buffer, int(n));
    }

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
            send("BEGIN\r\n"
                 + methodCall(helloSerial, busService, busPath, busService, "Hello", {})
                 + methodCall(inhibitSerial, loginService, loginPath, loginInterface, "Inhibit",
                              {what, who.toUtf8(), reason.toUtf8(), mode}));
        }
        if (socket < 0)
            return;
    }

    while (phase == Phase::Calling) {
        Message message;
        const int length = parseMessage(in, &message);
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
        const QList<int> fds = receivedFds.mid(0, int(message.unixFds));
        receivedFds.remove(0, int(message.unixFds));
        handleMessage(message, fds);
    }
}

void SvSessionInhibitor::Private::handleMessage(const Message &message, QList<int> fds)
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
        const bool absent = message.errorName == "org.freedesktop.DBus.Error.ServiceUnknown"
            || message.errorName == "org.freedesktop.DBus.Error.NameHasNoOwner";
        const QString why = QStringLiteral("%1 (%2: %3)")
                                .arg(absent ? QStringLiteral("no login manager on the system bus")
                                            : QStringLiteral("the login manager did not grant an inhibitor"),
                                     QString::fromUtf8(message.errorName), message.firstString());
        giveUp(why);
        return;
    }
    const quint32 index = message.signature == "h" ? message.bodyU32(0) : quint32(fds.size());
    if (index >= quint32(fds.size())) {
        closeAll();
        giveUp(QStringLiteral("the login manager answered without a descriptor"));
        return;
    }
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
    connect(&d->busTimer, &QTimer::timeout, this, [this] {
        d->giveUp(QStringLiteral("the system bus at %1 did not answer within %2 s")
                      .arg(d->busText).arg(busWaitMs / 1000));
    });
    connect(&d->noticeTimer, &QTimer::timeout, this, [this] {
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
    return d->descriptor >= 0;
}

void SvSessionInhibitor::acquire(const QString &reason)
{
    release();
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

void SvSessionInhibitor::release()
{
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
        if (phase == Private::Phase::Calling && d->helloAnswered)
            qWarning().noquote() << notHeld << "the login manager did not answer before the job ended";
        else
            qWarning().noquote() << notHeld
                                 << QStringLiteral("the job ended before the system bus at %1 answered")
                                        .arg(d->busText);
    }
}
