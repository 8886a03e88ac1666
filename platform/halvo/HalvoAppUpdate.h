#pragma once

#include "halvo_global.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class HalvoAppUpdatePrivate;

// The framework's update object: a check through the application's
// onCheckUpdate hook, then the download of the offered file into the
// download folder. Applications subclass it.
class HALVO_EXPORT HalvoAppUpdate : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY stateChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum Status {
        StatusUnknown = 0,
        StatusUpToDate = 1,
        StatusNewVersionAvailable = 2,
        StatusNewVersionDownloaded = 3,
        StatusNetworkError = 4,
        StatusDownloading = 5,
        StatusOtherError = 6,
    };
    Q_ENUM(Status)

    enum State {
        StateIdle = 0,
        StateChecking = 1,
        StateDownloading = 2,
        StateSucceeded = 3,
        StateFailed = 4,
    };
    Q_ENUM(State)

    // Limits of a download (the application may lower them).
    static constexpr qint64 DefaultMaximumDownloadSize = 64 * 1024 * 1024;

    using NewVersionCallback = std::function<void(const QString &version, const QUrl &url, const QString &md5)>;
    using StatusCallback = std::function<void(Status status)>;
    using InstallCallback = std::function<void(State state)>;

    explicit HalvoAppUpdate(QObject *parent = nullptr);
    ~HalvoAppUpdate() override;

    Status status() const;
    State state() const;

    // Folder (a file URL) that downloads are written into.
    void setDownloadFolder(const QUrl &folder);
    QUrl downloadFolder() const;

    // The version text of the last check's offer.
    QString version() const;

    // Path of the file that the last successful download wrote, complete
    // when downloadCompleted() is emitted. Not synced: whoever keeps it
    // makes it durable.
    QString downloadedFile() const;

    bool isDownloading() const;

    // True when the last download failed on the service's answer itself (an
    // HTTP error status, a refused or endless redirect, a body sent encoded
    // or mis-framed), not on the network, the file's content or this computer.
    bool isServiceFailure() const;

    // Download limits in milliseconds (no byte for stallMs, or longer than
    // deadlineMs in all) and bytes. Defaults: HALVO_DOWNLOAD_STALL_MS
    // (30000), HALVO_DOWNLOAD_DEADLINE_MS (1800000), 64 MiB.
    void setDownloadTimeouts(int stallMs, int deadlineMs);
    // A download that receives fewer than bytesPerSecond on average over any
    // window of windowMs fails as stalled (0: no minimum). Defaults:
    // HALVO_DOWNLOAD_MIN_RATE (1024), HALVO_DOWNLOAD_RATE_WINDOW_MS (30000).
    void setMinimumRate(qint64 bytesPerSecond, int windowMs);
    void setMaximumDownloadSize(qint64 bytes);
    // Free space that must remain in the download folder after the file
    // (HALVO_DOWNLOAD_MIN_FREE bytes, default 1 MiB).
    void setMinimumFreeSpace(qint64 bytes);

    Q_INVOKABLE void checkUpdate();
    Q_INVOKABLE void startDownload();
    // Stops a running download; it ends in downloadFailed(ErrorAborted).
    Q_INVOKABLE void abortDownload();

Q_SIGNALS:
    void stateChanged();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadCompleted();
    void downloadFailed(int errorCode, const QString &reason);

protected:
    // Called by checkUpdate(); must end in exactly one of the two callbacks.
    virtual void onCheckUpdate(NewVersionCallback newVersion, StatusCallback status);
    virtual void onInstallUpdate(const QString &file, const QStringList &arguments, InstallCallback done);

    // Sets the status (and the state that goes with it) and emits stateChanged.
    void setStatus(int status);

    // What the new-version callback records; for this stand-in's own tests.
    void setOffer(const QString &version, const QUrl &url, const QString &md5);

private:
    friend class HalvoAppUpdatePrivate;
    HalvoAppUpdatePrivate *d;
};
