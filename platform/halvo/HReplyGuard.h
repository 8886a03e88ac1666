#pragma once

#include "halvo_global.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkReply;
class QNetworkRequest;
class QTimer;

// Everything the framework's calls and downloads check on a reply, in one
// place: the stall, deadline and minimum-rate limits, the size cap, the
// redirect rule, which HTTP status is an answer, and the fix-ups Qt 6.4
// needs. The owner reads the body through read() and asks finish() for the
// verdict once the reply has finished.
class HALVO_EXPORT HReplyGuard : public QObject
{
    Q_OBJECT

public:
    // Where a request may be redirected to.
    enum class Redirects {
        SameOrigin,       // the same scheme, host and port only (a request that carries a secret)
        HttpsOrSameOrigin // any https URL, or plain http within the same origin
    };

    struct Limits {
        int stallMs = 15000;        // no byte for this long
        int deadlineMs = 30000;     // the whole exchange
        qint64 maximumSize = 1024 * 1024;
        qint64 minimumRate = 0;     // bytes per second over each rateWindowMs; 0: none
        int rateWindowMs = 30000;
        Redirects redirects = Redirects::SameOrigin;
    };

    // Redirects a request follows at most.
    static constexpr int MaximumRedirects = 10;

    // Sets what every guarded request needs before it is sent.
    static void prepare(QNetworkRequest &request);
    // The request sent again after isInterim(), by a reply that skips
    // interim replies; Qt's connection that lost the answer is dropped.
    static QNetworkReply *resend(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                                 const QByteArray &body, QObject *parent);

    // Only to http or https, and within what `rule` allows: never from
    // https to http, and never to another origin in plain http.
    static bool isRedirectAllowed(const QUrl &from, const QUrl &to, Redirects rule);
    static bool isSameOrigin(const QUrl &a, const QUrl &b);

    // Watches `reply` (sent for `url`) from now on; `noun` names the body in
    // messages ("reply", "download"). The guard does not own the reply.
    HReplyGuard(QNetworkReply *reply, const QUrl &url, const Limits &limits, const QString &noun, QObject *parent);
    ~HReplyGuard() override;

    // Body bytes of the answer available now (all of them when maximum < 0),
    // counted against the limits. Empty for the body of anything but an
    // answer (an error page) and once the reply has failed.
    QByteArray read(qint64 maximum = -1);

    // After the reply's finished(): the URL to send the request to next when
    // the reply is a redirect this guard allows, else empty (and a refused
    // or endless redirect has failed the guard). Counted against the limit.
    QUrl nextRedirect();
    // Watches `reply`, the request sent again for nextRedirect(), in place
    // of the finished one; the deadline runs on.
    void follow(QNetworkReply *reply);

    // Ends the reply with this error; the first failure counts.
    void fail(int error, const QString &message);
    bool hasFailed() const { return m_error != 0; }

    // After the reply's finished(): the error code (0 when the reply is a
    // complete answer) and its message. Stops the timers.
    int finish(QString *message);

    // True when the answer's end was framed: its Content-Length was reached
    // or its chunked end seen. A body that ends with the connection is not
    // framed, so a cut there cannot be told from the end.
    bool isFramed() const;

    // True while the reply is the answer itself (HTTP 200), not an error
    // page, a redirect or an interim status.
    bool isAnswer() const;

    // After the reply's finished(): true when Qt took an interim reply
    // (102, 103) for the answer; the request must go again by HHttpReply,
    // which skips such replies.
    bool isInterim() const;

    // The URL the reply is at now, after the redirects followed.
    QUrl url() const { return m_url; }
    qint64 received() const { return m_received; }
    int redirects() const { return m_redirects; }

private:
    void watch(QNetworkReply *reply);
    void onMetaData();
    void checkRate();
    // Refuses a body that is not sent as it is or whose length is not one
    // value: what Qt would store of it is not what the service meant.
    void checkBodyHeaders();

    QPointer<QNetworkReply> m_reply;
    QUrl m_url;
    Limits m_limits;
    QString m_noun;
    QTimer *m_stall;
    QTimer *m_deadline;
    QTimer *m_rate;
    qint64 m_received = 0;
    qint64 m_receivedAtWindow = 0;
    int m_redirects = 0;
    int m_error = 0;
    QString m_message;
};
