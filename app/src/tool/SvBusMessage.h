#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The few D-Bus messages the sleep inhibitor sends and reads, in the bus's
// wire format: method calls with string arguments (little-endian), and the
// header and body of whatever comes back, in either byte order. What comes
// back is outside input: every length is checked against what was received.
namespace SvBusMessage {

// Our calls and the bus's answers to them are tiny; a larger header or body
// is not an answer we wait for.
constexpr quint32 maxPart = 64 * 1024;

QByteArray methodCall(quint32 serial, const QByteArray &destination, const QByteArray &path,
                      const QByteArray &interface, const QByteArray &member, const QList<QByteArray> &strings);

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
        return body.size() >= 4 && length <= quint32(body.size() - 4) ? QString::fromUtf8(body.mid(4, int(length)))
                                                                      : QString();
    }
};

// One whole message from the front of `buffer`: its length, 0 while it is
// not all there, -1 when it is not a message.
int parse(const QByteArray &buffer, Message *message);

} // namespace SvBusMessage
