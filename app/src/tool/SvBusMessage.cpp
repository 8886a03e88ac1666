/*
 * Builds outgoing method calls and takes incoming messages apart. Writer appends values with the
 * padding the wire format wants, and methodCall() uses one for the body and one for the header,
 * then joins them. parse() walks the header fields of a buffer with the same alignment rules and
 * copies out the body.
 */
#include "SvBusMessage.h"

namespace {

class Writer
{
public:
    QByteArray bytes;

    // Pads with zeros to a multiple of n, counted from this writer's own start: 13 bytes with n =
    // 8 become 16.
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
    // The length leaves out the closing zero byte, which is still written.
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

} // namespace

QByteArray SvBusMessage::methodCall(quint32 serial, const QByteArray &destination, const QByteArray &path,
                      const QByteArray &interface, const QByteArray &member, const QList<QByteArray> &strings)
{
    Writer body;
    for (const QByteArray &s : strings)
        body.string(s);
    Writer message;
    // The explicit size is needed: the literal holds a zero byte, at which a plain append would
    // stop.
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
    // Taken before the final padding, which the length must not count; 16 is the fixed part,
    // ending with this length.
    const quint32 fieldsLength = quint32(message.bytes.size() - 16);
    for (int i = 0; i < 4; ++i)
        message.bytes[12 + i] = char((fieldsLength >> (8 * i)) & 0xff);
    message.align(8);
    return message.bytes + body.bytes;
}

// Use the message only after a positive return, and pass a fresh one: fields absent from the
// header keep their old values.
int SvBusMessage::parse(const QByteArray &buffer, Message *message)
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
    // Checked before the casts to int below, so the sums stay small and an oversized message is
    // not waited for.
    if (bodyLength > maxPart || fieldsLength > maxPart)
        return -1;
    const int fieldsEnd = 16 + int(fieldsLength);
    // Rounds up to a multiple of 8: fields ending at 77 put the body at 80.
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
            // The first test keeps a huge length from turning negative in the cast.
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
            // A value of another type has no known size here, so the next field could not be
            // found.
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
