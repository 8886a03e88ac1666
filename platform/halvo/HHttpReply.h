#pragma once

#include "halvo_global.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>

class QTcpSocket;

// One HTTP/1.1 exchange (GET, or POST with a body) on a connection of its
// own, read as a QNetworkReply. Qt 6.4's own HTTP layer takes an interim
// reply (102 Processing, 103 Early Hints) for the answer and loses the real
// one; this reply skips every 1xx before the final status, as HTTP asks.
// Redirects are not followed (the status and RedirectionTargetAttribute
// tell them), nothing is decompressed, and the connection closes at the end.
class HALVO_EXPORT HHttpReply : public QNetworkReply
{
    Q_OBJECT

public:
    HHttpReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation, const QByteArray &body,
               QObject *parent = nullptr);
    ~HHttpReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    enum class Stage { Connecting, StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };

    void sendRequest();
    void onReadyRead();
    void onDisconnected();
    void parse();
    bool takeLine(QByteArray *line);
    bool startStatus(const QByteArray &line);
    void endHeaders();
    void deliver(const QByteArray &bytes);
    void complete();
    void failWith(NetworkError error, const QString &text);

    QTcpSocket *m_socket = nullptr;
    QByteArray m_requestBody;
    QByteArray m_in;         // read from the socket, not parsed yet
    QByteArray m_out;        // body bytes for the reader
    Stage m_stage = Stage::Connecting;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_headerBytes = 0;
    qint64 m_length = -1;    // of the body; -1: chunked or to the close
    bool m_chunked = false;
    qint64 m_chunkLeft = 0;
    qint64 m_received = 0;
};
