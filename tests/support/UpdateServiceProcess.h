/*
 * Runs a local update service as a child process and talks to it through three files in one
 * temporary folder: the scenario goes in, the port and the request log come out. start() has to
 * succeed before port(), base() or endpoint() mean anything, since the port is known only once the
 * service has written it. For https, makeTlsFiles() comes first, its result goes to start(), and
 * trustTestCa() with the same folder lets this process accept the certificate.
 */
#pragma once

// Runs tools/update-service/update_service.py on 127.0.0.1 with a port of
// its own choosing, a scenario file the test rewrites, and a request log
// the test reads back. Stopped (SIGTERM, then kill) when destroyed; the
// service also ends by itself after its lifetime. With TLS files from
// makeTlsFiles() it speaks https; the test trusts that throwaway CA in its
// own process only (trustTestCa()).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

class UpdateServiceProcess
{
public:
    // Runs before the members are destroyed, so the service is stopped while its folder still
    // exists.
    ~UpdateServiceProcess() { stop(); }

    static QString sourceDir()
    {
        // The environment variable wins over the path compiled in; unset and empty count the same.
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
        // Gives the service an empty scenario to start with. This also overwrites any scenario set
        // earlier, so tests call setScenario() after start().
        setScenario({});
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty()) {
            *error = QStringLiteral("python3 not found");
            return false;
        }
        m_process.setProgram(python);
        // The file paths must be the ones the accessors below return, because that is where this
        // class writes and reads. Extra arguments go last.
        m_process.setArguments(QStringList{
            sourceDir() + QStringLiteral("/tools/update-service/update_service.py"),
            QStringLiteral("--scenario"), scenarioPath(),
            QStringLiteral("--port-file"), portFile(),
            QStringLiteral("--log"), logPath(),
            QStringLiteral("--lifetime"), QString::number(lifetimeSeconds),
            QStringLiteral("--watch-pid"), QString::number(QCoreApplication::applicationPid()),
        } + extraArguments);
        // The scheme in base() follows from this flag, so the service and its URLs agree on http
        // or https.
        m_tls = extraArguments.contains(QStringLiteral("--tls-cert"));
        // The service's error output appears among the test's own, where a failed start can be
        // read.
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
                // A file that is still empty or holds no number converts to 0, which counts as
                // "not ready yet", and the loop tries again after 20 ms.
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
        // Makes stop() harmless before a start and when called twice, as happens when a test stops
        // the service itself and the destructor follows.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // Waits up to 5 s for an orderly end and up to 2 s more after the kill, so a stuck service
        // delays the test by about 7 s at most.
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    int port() const { return m_port; }
    QString base() const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
    }
    QString endpoint() const { return base() + QStringLiteral("/tvservice_api/api/response.php"); }
    QString folder() const { return m_dir.path(); }

    void setScenario(const QJsonObject &scenario)
    {
        // Written whole and renamed into place: the service never reads half a file.
        QSaveFile file(scenarioPath());
        // When the file cannot be opened, nothing is written and the previous scenario stays in
        // place.
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QJsonDocument(scenario).toJson());
            file.commit();
        }
    }

    // Removing the log is enough to start counting afresh, since requests() takes a missing file
    // as no requests.
    void clearRequests() { QFile::remove(logPath()); }

    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> result;
        QFile file(logPath());
        // No log is not an error: it reads as an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return result;
        // The log holds one JSON object per line. Text ending in a newline splits into one empty
        // piece too many, which the trim check drops: "a\nb\n" gives three pieces and two entries.
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.trimmed().isEmpty())
                result.append(QJsonDocument::fromJson(line).object());
        }
        return result;
    }

    // A throwaway CA and a certificate for 127.0.0.1 signed by it, made with
    // openssl in `dir`: ca.pem, server.pem, server.key. The arguments that
    // make start() speak https with them.
    static QStringList makeTlsFiles(const QString &dir, QString *error)
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty()) {
            *error = QStringLiteral("openssl not found");
            return {};
        }
        {
            // The enclosing block closes the file, and so flushes it, before openssl reads it in
            // the last step.
            QFile ext(dir + QStringLiteral("/server.ext"));
            if (!ext.open(QIODevice::WriteOnly)
                || ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n") < 0) {
                *error = QStringLiteral("cannot write the extension file");
                return {};
            }
        }
        // "ec:" with a file name makes openssl req take the curve from that file, so the first
        // step must write it before either key is made.
        const QString ec = QStringLiteral("ec:") + dir + QStringLiteral("/params.pem");
        // The order is fixed, as each step reads files of earlier ones: curve parameters, CA key
        // and certificate, server key and request, then the server certificate signed by the CA.
        // -nodes leaves the keys without a passphrase, so nothing prompts.
        const QList<QStringList> steps{
            {QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"), QStringLiteral("-out"), dir + QStringLiteral("/params.pem")},
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), ec, QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), dir + QStringLiteral("/ca.key"), QStringLiteral("-out"), dir + QStringLiteral("/ca.pem"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=update service test CA")},
            {QStringLiteral("req"), QStringLiteral("-newkey"), ec, QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), dir + QStringLiteral("/server.key"), QStringLiteral("-out"), dir + QStringLiteral("/server.csr"),
             QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), dir + QStringLiteral("/server.csr"),
             QStringLiteral("-CA"), dir + QStringLiteral("/ca.pem"), QStringLiteral("-CAkey"), dir + QStringLiteral("/ca.key"),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
             QStringLiteral("-extfile"), dir + QStringLiteral("/server.ext"), QStringLiteral("-out"), dir + QStringLiteral("/server.pem")},
        };
        for (const QStringList &step : steps) {
            QProcess process;
            // openssl explains failures on its error channel; merged, that text ends up in *error.
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(openssl, step);
            // Also covers a program that never started or ran longer than 30 s. The first failing
            // step ends the sequence, as later ones need its output.
            if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
                *error = QStringLiteral("openssl %1: %2").arg(step.first(), QString::fromLocal8Bit(process.readAll()));
                return {};
            }
        }
        return {QStringLiteral("--tls-cert"), dir + QStringLiteral("/server.pem"),
                QStringLiteral("--tls-key"), dir + QStringLiteral("/server.key")};
    }

    // Adds the CA of makeTlsFiles() to this process's default TLS settings.
    static bool trustTestCa(const QString &dir)
    {
        // A missing or unreadable ca.pem gives an empty list, and the defaults stay as they were.
        const QList<QSslCertificate> ca = QSslCertificate::fromPath(dir + QStringLiteral("/ca.pem"));
        if (ca.isEmpty())
            return false;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Added to the existing CAs, not put in their place. Only connections that take up the
        // default configuration afterwards see it, so call this before the first request.
        configuration.setCaCertificates(configuration.caCertificates() + ca);
        QSslConfiguration::setDefaultConfiguration(configuration);
        return true;
    }

private:
    QString scenarioPath() const { return m_dir.filePath(QStringLiteral("scenario.json")); }
    QString portFile() const { return m_dir.filePath(QStringLiteral("port")); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("requests.jsonl")); }

    // Declared before m_process, so it is destroyed after it and the folder outlives the process.
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_tls = false;
};
