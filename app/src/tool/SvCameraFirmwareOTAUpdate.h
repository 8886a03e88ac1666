#pragma once

#include <HNetworkCall.h>
#include <HalvoAppUpdate.h>

#include <QJsonObject>
#include <QString>

// The online check and download of camera firmware: the update service's
// query, the store of downloaded firmware files in the data folder, and the
// download reports turned into progress, log lines and status values.
class SvCameraFirmwareOTAUpdate : public HalvoAppUpdate
{
    Q_OBJECT
    Q_PROPERTY(QString downloadFile READ downloadFile NOTIFY downloadFileChanged)
    Q_PROPERTY(float progress READ progress NOTIFY progressChanged)

public:
    // The codes under which the framework reports a failed download.
    enum DownloadError {
        DownloadErrorOK = 0,
        DownloadErrorAborted = -901,
        DownloadErrorInvalid = -902,
        DownloadErrorIODevice = -903,
        DownloadErrorStorageSpace = -904,
        DownloadErrorNetwork = -905,
        DownloadErrorDownloadLimit = -906,
        DownloadErrorDownloadTimeout = -907,
    };
    Q_ENUM(DownloadError)

    explicit SvCameraFirmwareOTAUpdate(QObject *parent = nullptr);
    ~SvCameraFirmwareOTAUpdate() override;

    QString downloadFile() const;
    QString downloadVersion() const;
    float progress() const;

    // Rescans the store and updates downloadFile and downloadVersion.
    Q_INVOKABLE void checkDownloadfile();

    // The file the latest download of this object stored (full path), or
    // empty: what is offered and flashed after a download.
    QString adoptedFilePath() const;

    // The longest wait for the service's answer to a check, in milliseconds
    // (0, the default: as long as the framework waits). When it has passed,
    // the check ends as one that reached no service (the stored file is
    // offered if there is one), and a later answer is ignored.
    void setCheckTimeout(int milliseconds);
    int checkTimeout() const { return m_checkTimeout; }

    // True when the last check reached no service and offered the stored
    // file instead (a new-version status that is no answer of the service).
    bool offersStoredFileOnly() const { return m_offersStoredFile; }

    // True when the last download failed on a file that arrived whole (all
    // the bytes its length announced, counted by the download's progress)
    // and was refused for its content (its MD5): the file's fault. A refusal
    // before the file's bytes arrived (an HTTP error, a refused redirect or
    // encoding, an offer that cannot be fetched) or of a body that was not
    // whole is the service's answer.
    bool refusedWholeFile() const { return m_refusedWholeFile; }

    // The name a download of this version is stored under.
    static QString storedFileName(const QString &version);
    // True for a version the store can read back from the stored name:
    // four dot-separated decimal numbers ("1.0.0.5"). Only such a text may
    // become part of a file name.
    static bool isStorableVersion(const QString &version);

Q_SIGNALS:
    void downloadFileChanged();
    void downloadVersionChanged();
    void progressChanged();

protected:
    void onCheckUpdate(NewVersionCallback newVersion, StatusCallback status) override;
    // Takes the download at `path`, of the offered `version`, into the store
    // (off the interface thread), then sets status 3, or 6 when refused.
    // What the completion handler runs with the framework's file and version.
    void adoptDownload(const QString &path, const QString &version);

private:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadFailed(int errorCode, const QString &reason);
    void onDownloadCompleted();
    void onStateChanged();
    void closeDownloadFolder();
    void onCheckResponse(int error, const QString &message, const QJsonObject &response,
                         const NewVersionCallback &newVersion, const StatusCallback &status);
    void onServiceUnreachable(const NewVersionCallback &newVersion, const StatusCallback &status);

    QString m_downloadFile;
    // The stored name of the latest adopted download.
    QString m_adoptedFile;
    QString m_downloadVersion;
    float m_progress = 0.0f;
    bool m_offersStoredFile = false;
    // The running download's announced length has arrived.
    bool m_wholeBodyReceived = false;
    bool m_refusedWholeFile = false;
    int m_checkTimeout = 0;
    // Counts checks: only the latest one's answer counts.
    quint64 m_checkGeneration = 0;
    // The download folder opened when the running download started (-1: none).
    int m_downloadFolderFd = -1;
};
