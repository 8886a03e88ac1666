#pragma once

// A private system bus with the stand-in login manager (fake_login1.py),
// started for one test and ended with it. The bus lives in a temporary
// folder of its own; nothing reaches the machine's real buses.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class FakeLogin1
{
public:
    // Starts the bus and the service; false when either did not come up.
    bool start(const QStringList &options = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral(VFU_PYTHON),
                        QStringList{QStringLiteral(VFU_FAKE_LOGIN1), QStringLiteral("--folder"), m_dir.path(),
                                    QStringLiteral("--lifetime"), QStringLiteral("240"),
                                    QStringLiteral("--watch-pid"), QString::number(QCoreApplication::applicationPid())}
                            + options);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 15000 && m_process.state() != QProcess::NotRunning) {
            QFile file(m_dir.filePath(QStringLiteral("address")));
            if (file.open(QIODevice::ReadOnly)) {
                m_address = QString::fromUtf8(file.readAll()).trimmed();
                return !m_address.isEmpty();
            }
            QTest::qWait(50);
        }
        return false;
    }

    ~FakeLogin1()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    QString address() const { return m_address; }

    // Every call and release so far, in order.
    QList<QJsonObject> records() const
    {
        QList<QJsonObject> result;
        QFile file(m_dir.filePath(QStringLiteral("calls.jsonl")));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                result << QJsonDocument::fromJson(line).object();
        }
        return result;
    }

    int count(const QString &event) const
    {
        int n = 0;
        for (const QJsonObject &record : records())
            n += record.value(QStringLiteral("event")).toString() == event ? 1 : 0;
        return n;
    }

    // "inhibit 1, release 1, …": the order in which the service saw them
    // (its own grants left out).
    QString trail() const
    {
        QStringList parts;
        for (const QJsonObject &record : records())
            if (record.value(QStringLiteral("event")).toString() != QLatin1String("grant"))
                parts << record.value(QStringLiteral("event")).toString() + QLatin1Char(' ')
                    + QString::number(record.value(QStringLiteral("id")).toInt());
        return parts.join(QStringLiteral(", "));
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_address;
};
