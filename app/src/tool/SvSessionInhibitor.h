#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Holds off sleep, shutdown and idle while a flashing job runs: a "block"
// inhibitor from the login manager (org.freedesktop.login1) on the system
// bus. The login manager keeps it as long as we keep its descriptor open,
// so release() is closing that descriptor. Without a system bus or a login
// manager the job runs as before and one log line says so.
class SvSessionInhibitor : public QObject
{
    Q_OBJECT

public:
    explicit SvSessionInhibitor(QObject *parent = nullptr);
    ~SvSessionInhibitor() override;

    // Asks for the inhibitor (asynchronously: the main thread never waits
    // for the bus). `reason` is a short English text the desktop may show.
    void acquire(const QString &reason);
    // Closes the descriptor; an answer still on its way is dropped on arrival.
    void release();

    bool isHeld() const;

Q_SIGNALS:
    // The login manager answered with a descriptor, or could not be asked.
    void held();
    void unavailable(const QString &why);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
