/*
 * Checks one context object, shared by the slots, together with several HS conversion and loading
 * calls. initTestCase() prepares the environment, installs the factory and fetches the object; Qt
 * Test runs it before the other slots, which use the stored pointer. Slots paired with a _data
 * function run once per row and fetch inputs and expected results by column name. State carries
 * over between slots through that object and the settings store, so a pending call or stored value
 * left behind is visible to later slots.
 */
#include <HEnvironment.h>
#include <HS.h>
#include <HalvoContext.h>
#include <SvCameraUpdateContext.h>

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestHalvoContext : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    HalvoContext *m_context = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Cleared before initialize(), so an override file named in the caller's shell cannot
        // change the options these tests read.
        qunsetenv("VISTRELFWUPDATE_ENV");
        HEnvironment::initialize("VistrelFWUpdate", "VistrelFWUpdate", "1.0.0.9");
        // Has to come before the first instance() call: installing the factory later leaves an
        // existing object as it is.
        SvCameraUpdateContext::installFactory();
        m_context = HalvoContext::instance();
    }

    void factoryMakesTheProgramsContext()
    {
        QVERIFY(qobject_cast<SvCameraUpdateContext *>(m_context));
        QVERIFY(m_context->inherits("SvCameraUpdateContext"));
        // The cast and inherits() would also accept a subclass; comparing the class name pins the
        // exact type.
        QCOMPARE(m_context->metaObject()->className(), "SvCameraUpdateContext");
        QCOMPARE(m_context->parent(), nullptr);
        // A second installation changes nothing: same object, same class.
        SvCameraUpdateContext::installFactory();
        QCOMPARE(HalvoContext::instance(), m_context);
        QVERIFY(qobject_cast<SvCameraUpdateContext *>(HalvoContext::instance()));
    }

    void productionFirmwareResourceFolder()
    {
        auto *context = qobject_cast<SvCameraUpdateContext *>(m_context);
        QVERIFY(context);
        const QUrl first = context->productionFirmwareResourceFolder();
        QVERIFY(first.isLocalFile());
        QCOMPARE(first, QUrl::fromLocalFile(HEnvironment::dataDirPath()));
        QVERIFY(!first.toLocalFile().endsWith('/'));
        QCOMPARE(context->productionFirmwareResourceFolder(), first);
        // Reachable from QML by name.
        QUrl viaMeta;
        // invokeMethod() finds a method only if the meta-object lists it, so this can fail while
        // the direct C++ call above still compiles.
        QVERIFY(QMetaObject::invokeMethod(context, "productionFirmwareResourceFolder",
                                          Q_RETURN_ARG(QUrl, viaMeta)));
        QCOMPARE(viaMeta, first);
        // The data folder is the isolated test's, and it exists.
        QVERIFY(QFileInfo(first.toLocalFile()).isDir());
    }

    void urlExists_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("exists");
        QTest::addRow("file") << "file" << true;
        QTest::addRow("empty file") << "emptyfile" << true;
        QTest::addRow("folder") << "folder" << false;
        QTest::addRow("folder with slash") << "folder/" << false;
        QTest::addRow("missing path") << "missing" << false;
        QTest::addRow("empty url") << "" << false;
        QTest::addRow("qrc image") << "qrc:///file/Vistrel_upgrade_firmware.bin" << true;
        QTest::addRow("qrc missing") << "qrc:///file/nothing.bin" << false;
        QTest::addRow("qrc folder") << "qrc:///file" << false;
        QTest::addRow("http") << "http://127.0.0.1/x.bin" << false;
    }

    void urlExists()
    {
        QFETCH(QString, what);
        QFETCH(bool, exists);
        // Repeated for each row without harm: mkpath() succeeds on an existing folder and
        // WriteOnly truncates the files.
        QDir(m_dir.path()).mkpath("folder");
        QFile f(m_dir.filePath("file"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        QFile e(m_dir.filePath("emptyfile"));
        QVERIFY(e.open(QIODevice::WriteOnly));
        e.close();

        // Stays a default-constructed, empty URL for the empty row; passing an empty name to
        // filePath() would give the folder itself instead.
        QUrl url;
        if (what.startsWith("qrc:") || what.startsWith("http:"))
            url = QUrl(what);
        else if (!what.isEmpty())
            url = QUrl::fromLocalFile(m_dir.filePath(what));
        QCOMPARE(m_context->urlExists(url), exists);
    }

    void urlFolderResolved_data()
    {
        QTest::addColumn<QUrl>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QUrl>("expected");
        QTest::addRow("no slash") << QUrl("file:///data/app") << "vistrel_1.0.0.5.bin" << QUrl("file:///data/app/vistrel_1.0.0.5.bin");
        QTest::addRow("slash") << QUrl("file:///data/app/") << "a.bin" << QUrl("file:///data/app/a.bin");
        QTest::addRow("empty name") << QUrl("file:///data/app") << "" << QUrl("file:///data/app");
        QTest::addRow("space") << QUrl::fromLocalFile("/data/my app") << "a b.bin" << QUrl::fromLocalFile("/data/my app/a b.bin");
    }

    void urlFolderResolved()
    {
        QFETCH(QUrl, folder);
        QFETCH(QString, name);
        QFETCH(QUrl, expected);
        QCOMPARE(m_context->urlFolderResolved(folder, name), expected);
    }

    // A pending call is identified by owner and key together, and a later post replaces the
    // earlier one. The three "update" posts of ownerA leave A3, its "updateGeometry" is a separate
    // call, and ownerB's "update" does not collide with ownerA's, so three calls remain.
    void postUniqueLaterKeepsOnePendingCall()
    {
        QObject ownerA;
        QObject ownerB;
        QStringList calls;
        m_context->postUniqueLater(&ownerA, "update", 30, [&] { calls << "A1"; });
        m_context->postUniqueLater(&ownerA, "update", 30, [&] { calls << "A2"; });
        m_context->postUniqueLater(&ownerA, "update", 30, [&] { calls << "A3"; });
        m_context->postUniqueLater(&ownerA, "updateGeometry", 10, [&] { calls << "G"; });
        m_context->postUniqueLater(&ownerB, "update", 10, [&] { calls << "B"; });
        QCOMPARE(m_context->pendingCallCount(), 3);
        QTRY_COMPARE(m_context->pendingCallCount(), 0);
        // Longer than the largest delay of 30 ms, so a replaced A1 or A2 that still had a live
        // timer would show up in the list.
        QTest::qWait(50);
        // G and B are both due after 10 ms and their order is not part of the test, so the calls
        // are compared sorted.
        calls.sort();
        QCOMPARE(calls, QStringList({"A3", "B", "G"}));
    }

    void postUniqueLaterDropsCallOfDestroyedOwner()
    {
        int calls = 0;
        {
            QObject owner;
            m_context->postUniqueLater(&owner, "update", 10, [&] { ++calls; });
            QCOMPARE(m_context->pendingCallCount(), 1);
        }
        // The count falls as soon as the owner is destroyed, with no event loop pass in between;
        // the wait below shows that the lambda does not run late.
        QCOMPARE(m_context->pendingCallCount(), 0);
        QTest::qWait(50);
        QCOMPARE(calls, 0);
    }

    // The same replacement rule with a JavaScript function: two posts under one key raise the
    // script's counter to 1, and the extra wait would reveal a second call.
    void postUniqueLaterCallsScriptFunction()
    {
        QJSEngine engine;
        engine.globalObject().setProperty("calls", 0);
        const QJSValue fn = engine.evaluate("(function() { calls = calls + 1; })");
        QVERIFY(fn.isCallable());
        QObject owner;
        m_context->postUniqueLater(&owner, "k", 5, fn);
        m_context->postUniqueLater(&owner, "k", 5, fn);
        QTRY_COMPARE(engine.globalObject().property("calls").toInt(), 1);
        QTest::qWait(30);
        QCOMPARE(engine.globalObject().property("calls").toInt(), 1);
    }

    void settingsPersist()
    {
        // Passes while no "language" is stored, so it has to run before setSetting() and needs a
        // store without a value from an earlier run.
        QCOMPARE(m_context->setting("language", "fallback").toString(), QStringLiteral("fallback"));
        m_context->setSetting("language", "de");
        QCOMPARE(m_context->setting("language", "fallback").toString(), QStringLiteral("de"));
        // Stored on disk, not only in memory.
        QSettings fresh(QSettings::NativeFormat, QSettings::UserScope, "VistrelFWUpdate", "VistrelFWUpdate");
        QCOMPARE(fresh.value("language").toString(), QStringLiteral("de"));
        QVERIFY(QFileInfo::exists(fresh.fileName()));
        QCOMPARE(m_context->env("server.location").toString(), QString());
        // Settings and environment options are separate: the language saved above does not appear
        // through env().
        QVERIFY(!m_context->env("language").isValid());
    }

    void resolveLocalFile_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("path");
        QTest::addRow("file") << QUrl("file:///tmp/a.bin") << "/tmp/a.bin";
        QTest::addRow("qrc") << QUrl("qrc:///file/Vistrel_upgrade_firmware.bin") << ":/file/Vistrel_upgrade_firmware.bin";
        QTest::addRow("qrc short") << QUrl("qrc:/file/x.bin") << ":/file/x.bin";
        QTest::addRow("http") << QUrl("http://127.0.0.1/a.bin") << "";
        QTest::addRow("empty") << QUrl() << "";
        QTest::addRow("relative") << QUrl("a.bin") << "";
    }

    void resolveLocalFile()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, path);
        QCOMPARE(HS::resolveLocalFile(url), path);
    }

    void optInt_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("expected");
        QTest::addRow("number") << QJsonValue(9906) << 9906;
        QTest::addRow("negative") << QJsonValue(-3) << -3;
        QTest::addRow("zero") << QJsonValue(0) << 0;
        QTest::addRow("fraction") << QJsonValue(1.5) << -1;
        QTest::addRow("int max") << QJsonValue(2147483647.0) << 2147483647;
        // One above the largest int, 2147483647 + 1: the fallback is expected, not a wrapped
        // negative number.
        QTest::addRow("above int max") << QJsonValue(2147483648.0) << -1;
        QTest::addRow("numeric text") << QJsonValue("9907") << -1;
        QTest::addRow("bad text") << QJsonValue("99x") << -1;
        QTest::addRow("null") << QJsonValue(QJsonValue::Null) << -1;
        QTest::addRow("undefined") << QJsonValue(QJsonValue::Undefined) << -1;
        QTest::addRow("bool") << QJsonValue(true) << -1;
        QTest::addRow("array") << QJsonValue(QJsonArray{1}) << -1;
        QTest::addRow("too large") << QJsonValue(1e20) << -1;
        QTest::addRow("too small") << QJsonValue(-1e20) << -1;
        QTest::addRow("nan-like") << QJsonValue(std::numeric_limits<double>::infinity()) << -1;
    }

    void optInt()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, expected);
        // The second argument is the fallback. The negative row uses -3 so that a valid negative
        // number can be told from it.
        QCOMPARE(HS::optInt(value, -1), expected);
    }

    void loadData()
    {
        const QByteArray image = HS::loadData(":/file/Vistrel_upgrade_firmware.bin");
        QCOMPARE(image.size(), 110818);
        // The size check above ends the slot on a mismatch, so at() stays within the 110818 bytes.
        QCOMPARE(quint8(image.at(22578)), quint8(0x29));
        QCOMPARE(quint8(image.at(22579)), quint8(0x20));
        QVERIFY(HS::loadData(m_dir.filePath("missing")).isEmpty());
        // A folder reads as an empty array, just like a missing file or an empty path.
        QVERIFY(HS::loadData(m_dir.path()).isEmpty());
        QVERIFY(HS::loadData(QString()).isEmpty());
    }

    void toStringForms()
    {
        const QJsonObject object{{"a", 1}};
        QCOMPARE(HS::toString(object, false), QStringLiteral("{\"a\":1}"));
        QVERIFY(HS::toString(object, true).contains('\n'));
    }
};

QTEST_MAIN(TestHalvoContext)
#include "tst_halvocontext.moc"
