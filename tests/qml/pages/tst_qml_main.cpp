// Qt Quick Test entry for the documents: the real start-up pieces that a
// document relies on (environment, context factory, style, the program's
// QML types and the embedded module), plus a small test-support singleton.
#include "RegisterQmlTypes.h"
#include "SvCameraUpdateContext.h"
#include "SvFirmwareStore.h"
#include "SvMediaDevices.h"
#include "SvMultimediaCameras.h"
#include "SvProductRules.h"
#include "UpdateServiceProcess.h"

#include <HEnvironment.h>
#include <HPlatform.h>
#include <HalvoContext.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QVariantList>
#include <QVariantMap>
#include <QProcess>
#include <QQmlEngine>
#include <QtQuickTest>

// Runs helper commands for the tests (the camera simulator's control
// command) and reads state that the documents cannot see.
class TestSupport : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Runs `program` with `arguments`, waiting at most timeoutMs; the exit
    // code, or -1 when it did not start or finish in time.
    Q_INVOKABLE int run(const QString &program, const QStringList &arguments, int timeoutMs = 20000)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, arguments);
        if (!process.waitForStarted(timeoutMs))
            return -1;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // What the simulator's `status` command prints (empty outside a sandbox).
    Q_INVOKABLE QString cameraStatus()
    {
        const QString cli = qEnvironmentVariable("VFU_CAMERA_SIM");
        if (cli.isEmpty())
            return {};
        QProcess process;
        process.start(cli, {QStringLiteral("status")});
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
            return {};
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // The program's own product rules, for holding the documents' models to them.
    Q_INVOKABLE QVariantMap productRules() const
    {
        return {{QStringLiteral("productName"), SvProductRules::productName()},
                {QStringLiteral("factoryImage"), SvProductRules::factoryImageUrl().toString()},
                {QStringLiteral("baseVersionCode"), SvProductRules::baseVersionCode}};
    }
    Q_INVOKABLE QString versionText(int code) const { return SvProductRules::versionText(code); }

    Q_INVOKABLE QString env(const QString &name) const { return qEnvironmentVariable(qPrintable(name)); }

    // Runs the camera simulator's control command (inside its sandbox) with
    // `arguments`: its exit code, or -1 outside a sandbox.
    Q_INVOKABLE int camera(const QStringList &arguments)
    {
        const QString cli = qEnvironmentVariable("VFU_CAMERA_SIM");
        return cli.isEmpty() ? -1 : run(cli, arguments);
    }

    // Whether the documents' singletons are the objects the program's code uses.
    Q_INVOKABLE bool isProgramContext(QObject *object) const { return object && object == HalvoContext::instance(); }
    Q_INVOKABLE bool isProgramCameraList(QObject *object) const
    {
        return object && object == SvMediaDevices::instance();
    }

    Q_INVOKABLE int pendingCallCount() const { return HalvoContext::instance()->pendingCallCount(); }

    Q_INVOKABLE bool writeFile(const QString &path, const QByteArray &data) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
    }

    // Copies a file or resource (":/…") to `target`, replacing it.
    Q_INVOKABLE bool copyFile(const QString &source, const QString &target) const
    {
        QFile::remove(target);
        return QFile::copy(source, target);
    }

    // Puts a file or resource into the firmware store under `name` as a
    // download leaves it there: the file and the record of its content.
    Q_INVOKABLE bool storeFirmware(const QString &source, const QString &name) const
    {
        const QString target = HEnvironment::dataDirPath() + QLatin1Char('/') + name;
        QFile file(source);
        if (!copyFile(source, target) || !file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.readAll();
        return SvFirmwareStore(HEnvironment::dataDirPath())
            .writeRecord(name, QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256).toHex(), bytes.size());
    }

    Q_INVOKABLE bool removeFile(const QString &path) const { return !QFile::exists(path) || QFile::remove(path); }

    Q_INVOKABLE QString dataDirPath() const { return HEnvironment::dataDirPath(); }

    // Empties the downloaded-firmware store (the data folder's .bin files).
    Q_INVOKABLE void clearFirmwareStore() const
    {
        QDir dir(HEnvironment::dataDirPath());
        const QStringList files = dir.entryList({QStringLiteral("*.bin"), QStringLiteral(".*.blake2b")},
                                                QDir::Files | QDir::Hidden);
        for (const QString &file : files)
            dir.remove(file);
    }

    Q_INVOKABLE QStringList firmwareStore() const
    {
        return QDir(HEnvironment::dataDirPath()).entryList({QStringLiteral("*.bin")}, QDir::Files);
    }

    // Starts the local update service (a fresh one each time) and points
    // the update object's endpoint at it. False when it does not come up.
    Q_INVOKABLE bool startUpdateService(const QJsonObject &scenario, const QStringList &arguments = {})
    {
        m_service = std::make_unique<UpdateServiceProcess>();
        QString error;
        if (!m_service->start(&error, arguments)) {
            qWarning("update service: %s", qPrintable(error));
            return false;
        }
        m_service->setScenario(scenario);
        useEndpoint(m_service->endpoint());
        return true;
    }

    Q_INVOKABLE void setScenario(const QJsonObject &scenario)
    {
        if (m_service)
            m_service->setScenario(scenario);
    }

    // Stops the service; the endpoint then refuses connections.
    Q_INVOKABLE void stopUpdateService()
    {
        if (m_service)
            m_service->stop();
    }

    // Number of version queries the service has answered.
    Q_INVOKABLE int queryCount() const
    {
        if (!m_service)
            return 0;
        int count = 0;
        const QList<QJsonObject> requests = m_service->requests();
        for (const QJsonObject &request : requests) {
            if (request.value(QStringLiteral("method")).toString() == QLatin1String("POST"))
                ++count;
        }
        return count;
    }

    Q_INVOKABLE void useEndpoint(const QString &url)
    {
        HEnvironment::setValue(QStringLiteral("server.location"), QStringLiteral("test"));
        HEnvironment::setValue(QStringLiteral("appupdate.api.test"), url);
    }

private:
    std::unique_ptr<UpdateServiceProcess> m_service;
};

class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        HEnvironment::initialize(QStringLiteral("VistrelFWUpdate"), QStringLiteral("VistrelFWUpdate"),
                                 QStringLiteral("1.0.0.9"));
        SvCameraUpdateContext::installFactory();
        QMap<QString, QVariant> options;
        HPlatform::initializeApplication(qobject_cast<QApplication *>(QCoreApplication::instance()), options);
        // The multimedia backend comes up (and reports on its audio server)
        // before the first test, as it does in the tool before the documents.
        SvMultimediaCameras::install(SvMediaDevices::instance());
        // Process-wide, once: Qt Quick Test makes an engine per test file.
        registerQmlTypes();
        qmlRegisterSingletonInstance("VFUTestSupport", 1, 0, "TestSupport", &m_support);
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:///qml"));
    }

private:
    TestSupport m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(vfu_qml, Setup)

#include "tst_qml_main.moc"
