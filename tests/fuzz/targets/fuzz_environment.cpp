// The environment file reader on any bytes: it must never crash, must
// report every refusal with a message, and what it accepts must survive
// being written out again and read back unchanged.
#include <HEnvironment.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QXmlStreamWriter>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_environment: %s\n", what);
    std::abort();
}

// Only text that XML 1.0 can carry survives a round trip; the reader may
// still hand out other characters (e.g. from a character reference it lets
// through), which is not an error of the round trip.
bool isXmlText(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD)
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QMap<QString, QString> options;
    options.insert(QStringLiteral("sentinel"), QStringLiteral("untouched"));
    QString error;
    if (!HEnvironment::parseEnvironmentFile(bytes, &options, &error)) {
        if (error.isEmpty())
            fail("refused input without an error message");
        if (options.size() != 1 || options.value(QStringLiteral("sentinel")) != QLatin1String("untouched"))
            fail("refused input changed the caller's options");
        return 0;
    }
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        if (it.key().isEmpty())
            fail("accepted an option without a key");
        if (!isXmlText(it.key()) || !isXmlText(it.value()))
            return 0;
    }

    // Write the accepted options as a file of the same form and read it again.
    QByteArray again;
    {
        QXmlStreamWriter writer(&again);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("environment"));
        for (auto it = options.cbegin(); it != options.cend(); ++it) {
            writer.writeStartElement(QStringLiteral("option"));
            writer.writeAttribute(QStringLiteral("key"), it.key());
            writer.writeCharacters(it.value());
            writer.writeEndElement();
        }
        writer.writeEndElement();
        writer.writeEndDocument();
    }
    QMap<QString, QString> reread;
    QString rereadError;
    if (!HEnvironment::parseEnvironmentFile(again, &reread, &rereadError))
        fail("options that were read could not be read back");
    // A carriage return in text is read as a line feed (XML end-of-line
    // handling), unless it came as a character reference; compare after
    // the same normalisation on both sides.
    auto normalised = [](QMap<QString, QString> map) {
        QMap<QString, QString> out;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            QString k = it.key(), v = it.value();
            out.insert(k.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n')),
                       v.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n')));
        }
        return out;
    };
    if (normalised(reread) != normalised(options))
        fail("options read back differ from the options read");
    return 0;
}
