// Run inside the clean root by check_clean_root.py, with the root's own Qt
// and fonts: lays out every character of the given texts in the default
// application font (the window's, with Qt's font fallback) and reports each
// one whose rendered glyph is the missing-glyph box (.notdef), and checks
// that Qt's own catalog of a language loads and translates the close
// button's name.
//
// usage: vfu_glyph_probe TEXTS_FILE QT_LANGUAGE
//   TEXTS_FILE: UTF-8, one text per line. Exit 0 when all is drawn.
#include <QFile>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QRawFont>
#include <QTextLayout>
#include <QTranslator>

#include <cstdio>

namespace {

// True when the character is drawn as the box of the font that Qt chose.
bool drawnAsBox(const QString &character, const QFont &font)
{
    QTextLayout layout(character, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty())
        return true;
    for (const QGlyphRun &run : runs) {
        const QRawFont raw = run.rawFont();
        const QImage box = raw.alphaMapForGlyph(0, QRawFont::PixelAntialiasing);
        for (const quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0 || raw.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing) == box)
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vfu_glyph_probe TEXTS_FILE QT_LANGUAGE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const QFont font = QGuiApplication::font();
    int characters = 0;
    int missing = 0;
    const QStringList texts = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &text : texts) {
        QString missed;
        for (const uint code : text.toUcs4()) {
            const QString character = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
            if (character.trimmed().isEmpty())
                continue;
            ++characters;
            if (drawnAsBox(character, font))
                missed += character;
        }
        if (!missed.isEmpty()) {
            missing += int(missed.size());
            std::printf("missing glyphs %s in: %s\n", qPrintable(missed), qPrintable(text));
        }
    }
    std::printf("%d characters of %d texts checked in \"%s\", %d drawn as the box\n", characters,
                int(texts.size()), qPrintable(font.family()), missing);

    const QString language = QString::fromLocal8Bit(argv[2]);
    QTranslator qt;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!qt.load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        std::printf("no Qt catalog for %s in %s\n", qPrintable(language), qPrintable(folder));
        return 1;
    }
    const QString close = qt.translate("QPlatformTheme", "Close");
    std::printf("Qt's catalog %s: \"Close\" is \"%s\"\n", qPrintable(language), qPrintable(close));
    if (close.isEmpty() || close == QLatin1String("Close"))
        return 1;
    return missing == 0 && characters > 0 ? 0 : 1;
}
