// The sleep inhibitor's reading of what the system bus sends, on any bytes:
// a whole message, "not all there" or "not a message", never a read past
// them; a whole message's parts lie within it and any shorter prefix of it is
// "not all there"; and every call we write, with any strings, reads back as
// that call.
//
// Input: the bytes as the bus would send them; the same bytes, split at 0xff,
// are also the strings of a call of ours.
#include <SvBusMessage.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_busmessage: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Not copied: a read past the input is a read past the fuzzer's buffer.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    SvBusMessage::Message message;
    const int length = SvBusMessage::parse(bytes, &message);
    if (length < -1 || length > bytes.size())
        fail("a length outside the input");
    if (length > 0) {
        if (message.body.size() > length)
            fail("a body larger than its message");
        (void)message.firstString();
        (void)message.bodyU32(0);
        SvBusMessage::Message prefix;
        if (SvBusMessage::parse(bytes.left(length - 1), &prefix) != 0)
            fail("a shorter prefix of a whole message was not \"not all there\"");
    }

    QList<QByteArray> parts = QByteArray(bytes).split('\xff');
    while (parts.size() < 4)
        parts << QByteArray();
    const QList<QByteArray> strings = parts.mid(4, 6);
    const quint32 serial = size >= 4 ? quint32(data[0]) | quint32(data[1]) << 8 | quint32(data[2]) << 16
            | quint32(data[3]) << 24
                                     : 1;
    const QByteArray call =
        SvBusMessage::methodCall(serial, parts.at(0), parts.at(1), parts.at(2), parts.at(3), strings);
    SvBusMessage::Message read;
    if (SvBusMessage::parse(call, &read) != call.size())
        fail("a call of ours does not read back whole");
    if (read.type != 1 || read.bigEndian)
        fail("a call of ours reads back as something else");
    if (read.signature != QByteArray(strings.size(), 's'))
        fail("a call of ours reads back with another signature");
    int at = 0;
    for (const QByteArray &s : strings) {
        at = (at + 3) & ~3;
        if (read.bodyU32(at) != quint32(s.size()) || read.body.mid(at + 4, s.size()) != s)
            fail("a call of ours reads back with other strings");
        at += 4 + int(s.size()) + 1;
    }
    return 0;
}
