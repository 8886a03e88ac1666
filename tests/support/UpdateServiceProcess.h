#pragma once

// Runs tools/update-service/update_service.py on 127.0.0.1 with a port of
// its own choosing, a scenario file the test rewrites, and a request log
// the test reads back. Stopped (SIGTERM, then kill) when destroyed; the
// service also ends by itself after its lifetime.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

class UpdateServiceProcess
{
public:
    ~UpdateServiceProcess() { stop(); }

    static QString sourceDir()
    {
        const QString dir = qEnvironmentVariable("VFU_SOURCE_DIR");
        return dir.isEmpty() ? QStringLiteral(VFU_SOURCE_DIR_FALLBACK) : dir;
    }

    // Starts the service; false with *error set when it does not come up in 15 s.
    bool start(QString *error, const QStringList &extraArguments = {}, int lifetimeSeconds = 300)
    {
        if (!m_dir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        setScenario({});
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty()) {
            *error = QStringLiteral("python3 not found");
            return false;
        }
        m_process.setProgram(python);
        m_process.setArguments(QStringList{
            sourceDir() + QStringLiteral("/tools/update-service/update_service.py"),
            QStringLiteral("--scenario"), scenarioPath(),
            QStringLiteral("--port-file"), portFile(),
            QStringLiteral("--log"), logPath(),
            QStringLiteral("--lifetime"), QString::number(lifetimeSeconds),
            QStringLiteral("--watch-pid"), QString::number(QCoreApplication::applicationPid()),
        } + extraArguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(5000)) {
            *error = m_process.errorString();
            return false;
        }
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QFile file(portFile());
            if (file.open(QIODevice::ReadOnly)) {
                m_port = file.readAll().trimmed().toInt();
                if (m_port > 0)
                    return true;
            }
            QThread::msleep(20);
        }
        *error = QStringLiteral("the update service did not report its port");
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    int port() const { return m_port; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString endpoint() const { return base() + QStringLiteral("/tvservice_api/api/response.php"); }
    QString folder() const { return m_dir.path(); }

    void setScenario(const QJsonObject &scenario)
    {
        // Written whole and renamed into place: the service never reads half a file.
        QSaveFile file(scenarioPath());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QJsonDocument(scenario).toJson());
            file.commit();
        }
    }

    void clearRequests() { QFile::remove(logPath()); }

    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> result;
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return result;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.trimmed().isEmpty())
                result.append(QJsonDocument::fromJson(line).object());
        }
        return result;
    }

private:
    QString scenarioPath() const { return m_dir.filePath(QStringLiteral("scenario.json")); }
    QString portFile() const { return m_dir.filePath(QStringLiteral("port")); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("requests.jsonl")); }

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};
