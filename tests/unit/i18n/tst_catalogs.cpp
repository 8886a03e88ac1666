/*
 * Checks the translation catalogs embedded in the program against the tables of catalog_entries.h
 * and against exact texts. The checks go from the outside in: the set of resource files, then
 * size, language and completeness of each catalog, then chosen translations and the places of
 * invisible characters. The slots that read texts build the path with catalogPath() and load their
 * own QTranslator without installing it in the application, so they share no state and do not
 * depend on each other's order.
 */
#include "catalog_entries.h"

#include <QDir>
#include <QFile>
#include <QTranslator>
#include <QtTest>

// The compiled catalogs as the executable carries them: read back from the
// embedded resources, never from the build folder.
class TestCatalogs : public QObject
{
    Q_OBJECT

private:
    // For the code "zh_TW" the result is :/translations/VistrelFWUpdate_zh_TW.qm; the leading
    // colon selects the embedded resources.
    static QString catalogPath(const QString &code)
    {
        return QStringLiteral(":/translations/VistrelFWUpdate_%1.qm").arg(code);
    }

private Q_SLOTS:
    void everyCodeHasItsCatalogAndNoOther()
    {
        QStringList expected;
        for (const CatalogLanguage &l : kCatalogLanguages)
            expected << QStringLiteral("VistrelFWUpdate_%1.qm").arg(QLatin1String(l.code));
        expected.sort();
        // Folders and hidden entries are listed too, so a stray item of either kind fails the
        // comparison. Both lists are sorted because the language table is not in name order.
        QStringList listed = QDir(QStringLiteral(":/translations")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        listed.sort();
        QCOMPARE(listed, expected);
    }

    void catalog_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("size");
        for (const CatalogLanguage &l : kCatalogLanguages)
            QTest::newRow(l.code) << QString::fromLatin1(l.code) << QString::fromLatin1(l.language) << l.size;
    }

    // Every entry of every context resolves to a non-empty text, and the
    // catalog records its language. The size is that of the shipped catalog:
    // a lost or added character anywhere (an invisible one included) shows.
    void catalog()
    {
        QFETCH(QString, code);
        QFETCH(QString, language);
        QFETCH(qint64, size);

        QFile file(catalogPath(code));
        // Opened by its exact name first. QTranslator::load() tries shorter names when a file is
        // missing, so a lost zh_TW catalog could otherwise be replaced silently by the zh one.
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QCOMPARE(file.readAll().size(), size);

        QTranslator translator;
        QVERIFY(translator.load(catalogPath(code)));
        QCOMPARE(translator.language(), language);
        QVERIFY(!translator.isEmpty());
        for (const CatalogEntry &e : kCatalogEntries) {
            // Called on the translator directly, translate() returns an empty string for an
            // unknown entry; tr() would fall back to the source text and hide the gap.
            const QString text = translator.translate(e.context, e.source);
            QVERIFY2(!text.isEmpty(), qPrintable(QStringLiteral("%1 / %2").arg(e.context, e.source)));
        }
        // Lookup is by context and source together: a text of one page is
        // not found under another page's name.
        QVERIFY(translator.translate("UpdatePage", "Factory Reset").isEmpty());
        // "Close" exists under UpdateFailPage and UpdateSuccessPage, not under WelcomePage.
        QVERIFY(translator.translate("WelcomePage", "Close").isEmpty());
        QVERIFY(translator.translate("DeviceDetectedPage", "device missing").isEmpty());
    }

    void text_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");

        // English corrects three source texts and keeps the fourth misspelling.
        QTest::newRow("en update") << "en" << "UpdatePage"
            << "The device is updating now. Please do not uplug the device in case of any potential damage."
            << "The device is updating now. Please do not unplug the device in case of any potential damage.";
        QTest::newRow("en reset") << "en" << "UpdatePage"
            << "Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage."
            << "The device is being reset now. Please do not unplug the device in case of any potential damage.";
        QTest::newRow("en reset success") << "en" << "UpdateSuccessPage"
            << "Good news, your camera is on the initial version."
            << "Good news, your camera has been successfully reset.";
        QTest::newRow("en update success") << "en" << "UpdateSuccessPage"
            << "Good news, your camera is on the lastest version."
            << "Good news, your camera is on the lastest version.";
        // Source and translation are equal here, yet the row still proves that the entry is found:
        // a missing one would give an empty string.
        QTest::newRow("en tool") << "en" << "SvCameraFirmwareUpdateToolPrivate" << "update fail" << "update fail";

        // German keeps two words as in English.
        QTest::newRow("de firmware") << "de" << "DeviceDetectedPage" << "Firmware" << "Firmware";
        QTest::newRow("de start") << "de" << "WelcomePage" << "Start" << "Start";
        // The comparison is exact, so the lower-case initial is part of the expected text.
        QTest::newRow("de update") << "de" << "DeviceDetectedPage" << "Update" << "aktualisieren";
        QTest::newRow("de title") << "de" << "WelcomePage" << "vistrel Firmware Update" << "Vistrel-Firmware-Update";
        QTest::newRow("de tool") << "de" << "SvCameraFirmwareUpdateToolPrivate" << "device missing"
            << QString::fromUtf8("Ger\u00e4t fehlt");

        // Invisible characters: two zero-width spaces in Japanese, a no-break
        // space before the French question mark.
        QTest::newRow("ja reset question") << "ja" << "ForceUpdatePage"
            << "Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?"
            << QString::fromUtf8("工場出荷時の設定にリセットすると、すべての個人設定が完全\u200b\u200bに消去されます。リセットしてもよろしいですか?");
        QTest::newRow("fr reset question") << "fr" << "ForceUpdatePage"
            << "Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?"
            << QString::fromUtf8("La réinitialisation des paramètres d'usine effacera définitivement tous vos paramètres personnels. Voulez-vous vraiment réinitialiser\u00a0?");

        // The single ellipsis character in Traditional Chinese, three full
        // stops elsewhere.
        QTest::newRow("zh_TW resetting") << "zh_TW" << "UpdatePage" << "Resetting..." << QString::fromUtf8("正在重置\u2026");
        QTest::newRow("zh_TW updating") << "zh_TW" << "UpdatePage" << "Updating..." << QString::fromUtf8("更新中\u2026");
        QTest::newRow("zh updating") << "zh" << "UpdatePage" << "Updating..." << QString::fromUtf8("更新中...");

        // One source text in two contexts is two entries, looked up apart.
        QTest::newRow("ko factory reset detected") << "ko" << "DeviceDetectedPage" << "Factory Reset" << QString::fromUtf8("공장초기화");
        QTest::newRow("ko factory reset force") << "ko" << "ForceUpdatePage" << "Factory Reset" << QString::fromUtf8("공장초기화");
        QTest::newRow("fr close fail") << "fr" << "UpdateFailPage" << "Close" << "Fermer";
        QTest::newRow("fr close success") << "fr" << "UpdateSuccessPage" << "Close" << "Fermer";
        QTest::newRow("ja title") << "ja" << "DeviceDetectedPage" << "vistrel Firmware Update"
            << QString::fromUtf8("vistrel ファームウェア アップデート");
    }

    void text()
    {
        QFETCH(QString, code);
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, expected);

        QTranslator translator;
        QVERIFY(translator.load(catalogPath(code)));
        // The temporary UTF-8 arrays live until the end of this full expression, long enough for
        // the call; keeping just their constData() pointers in variables would leave those
        // dangling.
        const QString text = translator.translate(context.toUtf8().constData(), source.toUtf8().constData());
        QCOMPARE(text, expected);
    }

    // Counts and positions are checked apart from text(), as these characters are hard to see in
    // an editor or a failure message. The Japanese and French texts of the question then serve as
    // the single allowed exceptions in the loop over all catalogs.
    void invisibleCharactersStayWhereTheyAre()
    {
        QTranslator ja;
        QVERIFY(ja.load(catalogPath(QStringLiteral("ja"))));
        const char *question = "Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?";
        const QString jaText = ja.translate("ForceUpdatePage", question);
        // A count alone would pass with the characters moved, so the next line also fixes them
        // between their neighbours.
        QCOMPARE(jaText.count(QChar(0x200b)), 2);
        QVERIFY(jaText.contains(QString::fromUtf8("完全\u200b\u200bに")));

        QTranslator fr;
        QVERIFY(fr.load(catalogPath(QStringLiteral("fr"))));
        const QString frText = fr.translate("ForceUpdatePage", question);
        QCOMPARE(frText.count(QChar(0x00a0)), 1);
        // The no-break space has to stand directly before the final question mark.
        QVERIFY(frText.endsWith(QString::fromUtf8("r\u00e9initialiser\u00a0?")));

        // No other catalog carries either character anywhere.
        for (const CatalogLanguage &l : kCatalogLanguages) {
            QTranslator t;
            QVERIFY(t.load(catalogPath(QLatin1String(l.code))));
            for (const CatalogEntry &e : kCatalogEntries) {
                const QString text = t.translate(e.context, e.source);
                // qstrcmp() returns 0 for equal strings, hence the negation. Code and text must
                // both match, so a different Japanese text with a zero-width space still fails.
                const bool jaEntry = !qstrcmp(l.code, "ja") && text == jaText;
                const bool frEntry = !qstrcmp(l.code, "fr") && text == frText;
                if (!jaEntry)
                    QVERIFY2(!text.contains(QChar(0x200b)), l.code);
                // The two exemptions are separate: the Japanese question may hold U+200B but not
                // U+00A0, and the French one the reverse.
                if (!frEntry)
                    QVERIFY2(!text.contains(QChar(0x00a0)), l.code);
            }
        }
    }
};

// QTranslator needs no window system, so a QCoreApplication is enough. The class is defined in
// this .cpp file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(TestCatalogs)
#include "tst_catalogs.moc"
