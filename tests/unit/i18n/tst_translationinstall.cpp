#include "catalog_entries.h"

#include <HEnvironment.h>
#include <HPlatform.h>
#include <HalvoContext.h>
#include <SvCameraUpdateContext.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtTest>

// The framework's start-up installs the catalog of the stored language; the
// documents (context = page name) and the update tool (its private class's
// context) then read their texts through QCoreApplication::translate.
class TestTranslationInstall : public QObject
{
    Q_OBJECT

private:
    // QCoreApplication::translate returns the source text itself when no installed translator
    // knows the pair, which the tests without a catalog rely on.
    static QString translate(const char *context, const char *source)
    {
        return QCoreApplication::translate(context, source);
    }

    static void expectSourceTexts()
    {
        // A failing QCOMPARE leaves this helper only; the calling test runs on but is already
        // marked as failed.
        for (const CatalogEntry &e : kCatalogEntries)
            QCOMPARE(translate(e.context, e.source), QString::fromUtf8(e.source));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Drops a value inherited from the shell before the environment is initialized, so the
        // result does not depend on who starts the test.
        qunsetenv("VISTRELFWUPDATE_ENV");
        HEnvironment::initialize("VistrelFWUpdate", "VistrelFWUpdate", "1.0.0.9");
        // The factory is installed ahead of the first instance() call in this test.
        SvCameraUpdateContext::installFactory();
        QVERIFY(HalvoContext::instance());
    }

    // Runs first, while nothing is installed yet.
    void codeWithoutCatalogShowsSourceTexts_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown") << "pt";
        QTest::newRow("unknown region") << "xx_YY";
        QTest::newRow("empty") << "";
        QTest::newRow("name only") << "VistrelFWUpdate";
        QTest::newRow("path") << "../translations/VistrelFWUpdate_de";
    }

    // A refused code must return false and leave the lookups as they were, so source texts still
    // come back afterwards.
    void codeWithoutCatalogShowsSourceTexts()
    {
        QFETCH(QString, code);
        QVERIFY(!HPlatform::installTranslation(code));
        expectSourceTexts();
        // The source text is the lookup key and has to match letter for letter.
        QCOMPARE(translate("UpdatePage", "The device is updating now. Please do not uplug the device in case of any potential damage."),
                 QStringLiteral("The device is updating now. Please do not uplug the device in case of any potential damage."));
    }

    void installsTheCatalogOfTheCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("title");   // WelcomePage's heading
        QTest::addColumn<QString>("toolMessage");   // "update completed"

        // Here the expected texts equal the source texts, so the true result of installTranslation
        // is what tells this row from a missing catalog.
        QTest::newRow("en") << "en" << "vistrel Firmware Update" << "update completed";
        QTest::newRow("zh_TW") << "zh_TW" << QString::fromUtf8("vistrel 韌體更新") << QString::fromUtf8("更新完成");
        QTest::newRow("zh") << "zh" << QString::fromUtf8("vistrel 固件更新") << QString::fromUtf8("更新完成");
        QTest::newRow("ja") << "ja" << QString::fromUtf8("vistrel ファームウェア アップデート") << QString::fromUtf8("アップデート完了");
        QTest::newRow("ko") << "ko" << QString::fromUtf8("vistrel 펌웨어 업데이트") << QString::fromUtf8("업데이트 완료");
        QTest::newRow("de") << "de" << "Vistrel-Firmware-Update" << "Update abgeschlossen";
        QTest::newRow("fr") << "fr" << "Vistrel Mise à jour du micrologiciel" << QString::fromUtf8("Mise à jour terminée");
        // A region code finds its language's catalog; zh_TW is not taken for zh.
        QTest::newRow("de_DE") << "de_DE" << "Vistrel-Firmware-Update" << "Update abgeschlossen";
        QTest::newRow("en_GB") << "en_GB" << "vistrel Firmware Update" << "update completed";
        QTest::newRow("zh_CN") << "zh_CN" << QString::fromUtf8("vistrel 固件更新") << QString::fromUtf8("更新完成");
    }

    void installsTheCatalogOfTheCode()
    {
        QFETCH(QString, code);
        QFETCH(QString, title);
        QFETCH(QString, toolMessage);

        QVERIFY(HPlatform::installTranslation(code));
        QCOMPARE(translate("WelcomePage", "vistrel Firmware Update"), title);
        QCOMPARE(translate("SvCameraFirmwareUpdateToolPrivate", "update completed"), toolMessage);
        // The installed catalog serves every entry, pages and tool alike.
        for (const CatalogEntry &e : kCatalogEntries)
            QVERIFY2(!translate(e.context, e.source).isEmpty(), e.source);
    }

    // The window's close button quits and is named with Qt's own words for
    // quitting a program and the window's title; the pages' Close buttons
    // only go back: in every language a screen reader tells them apart.
    void closeButtonsHaveDistinctNames_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("quit");

        QTest::newRow("en") << "en" << "Quit vistrel Firmware Update";
        QTest::newRow("zh_TW") << "zh_TW" << QString::fromUtf8("結束 vistrel 韌體更新");
        QTest::newRow("zh") << "zh" << QString::fromUtf8("退出 vistrel 固件更新");
        QTest::newRow("ja") << "ja" << QString::fromUtf8("vistrel ファームウェア アップデート を終了");
        QTest::newRow("ko") << "ko" << QString::fromUtf8("vistrel 펌웨어 업데이트 끝내기");
        QTest::newRow("de") << "de" << "Vistrel-Firmware-Update beenden";
        QTest::newRow("fr") << "fr" << "Quitter Vistrel Mise à jour du micrologiciel";
    }

    void closeButtonsHaveDistinctNames()
    {
        QFETCH(QString, code);
        QFETCH(QString, quit);

        QVERIFY(HPlatform::installTranslation(code));
        // Qt's catalog as the start-up finds it (English has none to find).
        QTranslator qt;
        const bool found = qt.load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                                   QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        QVERIFY2(found || code == QLatin1String("en"), qPrintable(QStringLiteral("no Qt catalog for ") + code));
        QCoreApplication::installTranslator(&qt);
        const QString name = translate("MAC_APPLICATION_MENU", "Quit %1").arg(translate("WelcomePage", "vistrel Firmware Update"));
        QCoreApplication::removeTranslator(&qt);
        QCOMPARE(name, quit);
        QVERIFY(name != translate("UpdateSuccessPage", "Close"));
        QVERIFY(name != translate("UpdateFailPage", "Close"));
    }

    // The stored setting wins over the environment option, which wins over
    // the system locale; initializeApplication installs what it chose.
    void startupInstallsTheStoredLanguage()
    {
        HalvoContext *context = HalvoContext::instance();
        // An invalid QVariant stands for no stored language, which lets the environment option
        // decide in the next check.
        context->setSetting("language", QVariant());
        HEnvironment::setValue("language", "fr");
        QCOMPARE(HPlatform::currentLanguage(), QStringLiteral("fr"));

        // The option still says fr, so getting ja proves that the stored setting has precedence.
        context->setSetting("language", "ja");
        QCOMPARE(HPlatform::currentLanguage(), QStringLiteral("ja"));

        QMap<QString, QVariant> options;
        // The map goes in empty, and the chosen language is read back from it.
        HPlatform::initializeApplication(qobject_cast<QApplication *>(QCoreApplication::instance()), options);
        QCOMPARE(options.value("language").toString(), QStringLiteral("ja"));
        QCOMPARE(translate("DeviceDetectedPage", "Firmware"), QString::fromUtf8("ファームウェア"));
        QCOMPARE(translate("SvCameraFirmwareUpdateToolPrivate", "device missing"), QString::fromUtf8("デバイスがありません"));
    }
};

// The cast to QApplication above needs this macro: with a guiless main the application object
// would be a plain QCoreApplication and the cast would give null.
QTEST_MAIN(TestTranslationInstall)
#include "tst_translationinstall.moc"
