#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

// lupdate, run over the QML documents and the update tool's sources, must
// find exactly the entries that the catalogs translate: a text written
// differently in a page, a new text nobody catalogued, or a catalogued text
// no longer marked anywhere all fail here.
class TestLupdate : public QObject
{
    Q_OBJECT

private:
    // A parse error leaves the keys read so far in place, so callers check error before they use
    // keys.
    struct Entries
    {
        QSet<QString> keys;   // context, source and comment, joined by " | "
        int numerus = 0;
        QString error;
    };

    // An empty comment drops its separator too: context A and source B give "A | B", and with
    // comment C "A | B | C".
    static QString key(const QString &context, const QString &source, const QString &comment)
    {
        return comment.isEmpty() ? context + QStringLiteral(" | ") + source
                                 : context + QStringLiteral(" | ") + source + QStringLiteral(" | ") + comment;
    }

    // Streams through the file and builds one key per message element; the context name stands
    // ahead of its messages and stays in force until the next one.
    static Entries readTs(const QString &path)
    {
        Entries result;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            result.error = QStringLiteral("cannot open %1").arg(path);
            return result;
        }
        QXmlStreamReader xml(&file);
        QString context, source, comment;
        bool numerus = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                const auto name = xml.name();
                if (name == QLatin1String("name"))
                    context = xml.readElementText();
                else if (name == QLatin1String("message")) {
                    // A message may have no comment element, so without this reset it would
                    // inherit the comment of the message before it.
                    source.clear();
                    comment.clear();
                    numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
                } else if (name == QLatin1String("source"))
                    source = xml.readElementText();
                else if (name == QLatin1String("comment"))
                    comment = xml.readElementText();
            } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
                // The key is built at the closing tag because source and comment are complete only
                // there.
                result.keys.insert(key(context, source, comment));
                if (numerus)
                    ++result.numerus;
            }
        }
        if (xml.hasError())
            result.error = QStringLiteral("%1: %2").arg(path, xml.errorString());
        return result;
    }

    static QString describe(const QSet<QString> &set)
    {
        // A QSet has no stable order; sorting keeps the failure text the same from run to run.
        QStringList list(set.begin(), set.end());
        list.sort();
        return list.join(QStringLiteral("\n    "));
    }

private Q_SLOTS:
    void markedTextsMatchTheCatalogs()
    {
        const QString sourceDir = qEnvironmentVariable("VFU_SOURCE_DIR");
        QVERIFY2(!sourceDir.isEmpty(), "VFU_SOURCE_DIR is not set");
        const QDir root(sourceDir);

        const QString pages = root.filePath(QStringLiteral("qml/VistrelFWUpdate/page"));
        const QString tool = root.filePath(QStringLiteral("app/src/tool"));
        if (QDir(pages).entryList({QStringLiteral("*.qml")}, QDir::Files).isEmpty())
            QSKIP("qml/VistrelFWUpdate/page has no pages yet: nothing to compare the catalogs with");
        if (QDir(tool).entryList({QStringLiteral("SvCameraFirmwareUpdateTool*.cpp")}, QDir::Files).isEmpty())
            QSKIP("app/src/tool has no SvCameraFirmwareUpdateTool sources yet: its messages cannot be compared");

        // The catalogs: all seven carry the same entries.
        const QStringList catalogs = QDir(root.filePath(QStringLiteral("translations")))
                                         .entryList({QStringLiteral("VistrelFWUpdate_*.ts")}, QDir::Files, QDir::Name);
        QCOMPARE(catalogs.size(), 7);
        QSet<QString> catalogued;
        for (const QString &name : catalogs) {
            const Entries entries = readTs(root.filePath(QStringLiteral("translations/") + name));
            QVERIFY2(entries.error.isEmpty(), qPrintable(entries.error));
            QCOMPARE(entries.keys.size(), 44);
            if (catalogued.isEmpty())
                catalogued = entries.keys;
            QVERIFY2(entries.keys == catalogued, qPrintable(name + QStringLiteral(" differs from ") + catalogs.first()));
        }

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(QStringLiteral("scanned.ts"));
        QProcess lupdate;
        lupdate.setProcessChannelMode(QProcess::SeparateChannels);
        lupdate.start(QStringLiteral(VFU_LUPDATE),
                      {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                       QStringLiteral("-extensions"), QStringLiteral("qml,js,cpp,h"),
                       root.filePath(QStringLiteral("qml/VistrelFWUpdate")), tool,
                       QStringLiteral("-ts"), out});
        QVERIFY2(lupdate.waitForFinished(120000), "lupdate did not finish");
        const QString diagnostics = QString::fromLocal8Bit(lupdate.readAllStandardError())
                                    + QString::fromLocal8Bit(lupdate.readAllStandardOutput());
        QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0, qPrintable(diagnostics));
        // lupdate warns about texts it cannot read, such as qsTr() of a
        // non-literal: those would silently stay untranslated.
        QVERIFY2(diagnostics.trimmed().isEmpty(), qPrintable(QStringLiteral("lupdate reported:\n") + diagnostics));

        const Entries scanned = readTs(out);
        QVERIFY2(scanned.error.isEmpty(), qPrintable(scanned.error));
        QCOMPARE(scanned.numerus, 0);

        const QSet<QString> missing = catalogued - scanned.keys;
        const QSet<QString> stray = scanned.keys - catalogued;
        QVERIFY2(missing.isEmpty() && stray.isEmpty(),
                 qPrintable(QStringLiteral("catalogued but not marked in the sources:\n    %1\n"
                                           "marked in the sources but not catalogued:\n    %2")
                                .arg(describe(missing), describe(stray))));
    }
};

QTEST_GUILESS_MAIN(TestLupdate)
#include "tst_lupdate.moc"
