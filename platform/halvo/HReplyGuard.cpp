/*
 * Supervises one HTTP exchange for an owner that sends the requests: timers and header checks can
 * end a reply early, and finish() turns the outcome into one error code and message. The owner
 * drains the body through read(), whose byte count feeds the size cap, the rate check and the
 * final length comparison. Once a reply has finished, isInterim() and nextRedirect() tell whether
 * another request is due, and follow() moves the guard to its reply; otherwise finish() gives the
 * verdict. A failure is recorded once in m_error, which the later steps test, so the first cause
 * is the one reported.
 */
#include "HReplyGuard.h"

#include "HHttpReply.h"
#include "HNetworkCall.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

namespace {
constexpr int HttpOk = 200;
}

// The new reply belongs to the given parent and is not watched until it is handed to follow().
// Clearing the cache drops the shared manager's connections but keeps its authentication data.
QNetworkReply *HReplyGuard::resend(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                                   const QByteArray &body, QObject *parent)
{
    // Qt 6.4 leaves the real answer unread on the connection, where the
    // next request would take it for its own: that connection must go.
    HNetworkCall::networkAccessManager()->clearConnectionCache();
    return new HHttpReply(request, operation, body, parent);
}

void HReplyGuard::prepare(QNetworkRequest &request)
{
    // Compressed bodies would hide their real size from the limits.
    request.setRawHeader("Accept-Encoding", "identity");
    // Redirects are followed by the owner, one request at a time, after
    // nextRedirect() has checked them: Qt 6.4's own following breaks off
    // after two hops of a chain with an odd "HTTP 100" as the answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

bool HReplyGuard::isSameOrigin(const QUrl &a, const QUrl &b)
{
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return scheme == b.scheme().toLower()
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort) == b.port(defaultPort);
}

bool HReplyGuard::isRedirectAllowed(const QUrl &from, const QUrl &to, Redirects rule)
{
    const QString scheme = to.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    if (to.host().isEmpty())
        return false;
    if (isSameOrigin(from, to))
        return true;
    return rule == Redirects::HttpsOrSameOrigin && scheme == QLatin1String("https");
}

HReplyGuard::HReplyGuard(QNetworkReply *reply, const QUrl &url, const Limits &limits, const QString &noun, QObject *parent)
    : QObject(parent)
    , m_reply(reply)
    , m_url(url)
    , m_limits(limits)
    , m_noun(noun)
    , m_stall(new QTimer(this))
    , m_deadline(new QTimer(this))
    , m_rate(new QTimer(this))
{
    m_stall->setSingleShot(true);
    connect(m_stall, &QTimer::timeout, this, [this] {
        fail(HNetworkCall::ErrorTimeout, QStringLiteral("%1 stalled: no data for %2 ms").arg(m_noun).arg(m_limits.stallMs));
    });
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        fail(HNetworkCall::ErrorTimeout, QStringLiteral("no complete %1 within %2 ms").arg(m_noun).arg(m_limits.deadlineMs));
    });
    // Unlike the two single-shot timers this one repeats, so the rate is judged anew in each
    // window. With a minimumRate of 0 it is not started.
    connect(m_rate, &QTimer::timeout, this, &HReplyGuard::checkRate);

    watch(reply);
    m_stall->start(m_limits.stallMs);
    m_deadline->start(m_limits.deadlineMs);
    if (m_limits.minimumRate > 0 && m_limits.rateWindowMs > 0)
        m_rate->start(m_limits.rateWindowMs);
}

HReplyGuard::~HReplyGuard() = default;

void HReplyGuard::watch(QNetworkReply *reply)
{
    // Connected before the owner's own handlers, so these run first.
    connect(reply, &QNetworkReply::metaDataChanged, this, &HReplyGuard::onMetaData);
    // The start() without arguments reuses the interval last set by start(stallMs) and begins the
    // wait again. Upload progress counts as well, so sending a long body is not taken for a stall.
    connect(reply, &QNetworkReply::readyRead, m_stall, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::uploadProgress, m_stall, qOverload<>(&QTimer::start));
}

bool HReplyGuard::isInterim() const
{
    if (!m_reply || m_error != 0 || m_reply->error() != QNetworkReply::NoError)
        return false;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // 101 is left out and so does not lead to a resend; finish() reports it as ErrorInvalid.
    return status >= 100 && status < 200 && status != 101;
}

void HReplyGuard::follow(QNetworkReply *reply)
{
    // onMetaData() looks at m_reply, not at the sender, so a late signal from the old reply would
    // be checked against the new one.
    if (m_reply)
        m_reply->disconnect(this);
    m_reply = reply;
    watch(reply);
    // The new request gets the full stall time again. The byte count needs no reset: read() counts
    // only bodies of a 200, so a redirect or interim reply has added nothing.
    m_stall->start(m_limits.stallMs);
}

QUrl HReplyGuard::nextRedirect()
{
    if (!m_reply || m_error != 0 || m_reply->error() != QNetworkReply::NoError)
        return {};
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return {};
    QUrl target = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isEmpty())
        target = QUrl::fromEncoded(m_reply->rawHeader("Location"));
    if (target.isEmpty())
        return {}; // not followed: finish() reports the status
    // Counts before comparing: the tenth redirect is still followed, the eleventh fails the guard.
    if (++m_redirects > MaximumRedirects) {
        fail(HNetworkCall::ErrorInvalid, QStringLiteral("too many redirects (more than %1)").arg(MaximumRedirects));
        return {};
    }
    const QUrl next = m_url.resolved(target);
    if (!isRedirectAllowed(m_url, next, m_limits.redirects)) {
        fail(HNetworkCall::ErrorInvalid, QStringLiteral("redirect refused: %1").arg(HNetworkCall::loggableUrl(next)));
        return {};
    }
    // The next hop is resolved and checked against this URL, not against the one first requested.
    m_url = next;
    return next;
}

// Collects the distinct values of both headers, across repeated lines and comma-separated parts.
// "5, 5" leaves one length and passes; "5, 7" leaves two and is refused. An encoding of "identity"
// or an empty one is accepted.
void HReplyGuard::checkBodyHeaders()
{
    if (!m_reply || m_error != 0 || !isAnswer())
        return;
    // Qt 6.4 joins repeated headers with ", " and then takes the first
    // Content-Length for the body's end, so every value is looked at here.
    QStringList encodings;
    QStringList lengths;
    bool badLength = false;
    const auto pairs = m_reply->rawHeaderPairs();
    for (const auto &pair : pairs) {
        const QByteArray name = pair.first.trimmed().toLower();
        if (name != "content-encoding" && name != "content-length")
            continue;
        for (const QByteArray &part : pair.second.split(',')) {
            const QString value = QString::fromLatin1(part.trimmed());
            if (name == "content-encoding") {
                if (!value.isEmpty() && value.compare(QLatin1String("identity"), Qt::CaseInsensitive) != 0
                    && !encodings.contains(value.toLower()))
                    encodings.append(value.toLower());
                continue;
            }
            // At most 18 digits always fit a qint64, so the conversion below cannot overflow for
            // an accepted value. Signs, letters and an empty part, as in "5,", are refused.
            static const QRegularExpression decimal(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,18}")));
            if (!decimal.match(value).hasMatch())
                badLength = true;
            // Compared as numbers, so "007" and "7" count as the same length.
            const QString normal = QString::number(value.toLongLong());
            if (!lengths.contains(normal))
                lengths.append(normal);
        }
    }
    if (!encodings.isEmpty()) {
        fail(HNetworkCall::ErrorInvalid, QStringLiteral("%1 refused: sent with Content-Encoding %2, not as it is")
                                             .arg(m_noun, encodings.join(QStringLiteral(", "))));
        return;
    }
    if (badLength || lengths.size() > 1) {
        fail(HNetworkCall::ErrorInvalid, QStringLiteral("%1 refused: conflicting Content-Length values (%2)")
                                             .arg(m_noun, lengths.join(QStringLiteral(", "))));
    }
}

void HReplyGuard::onMetaData()
{
    checkBodyHeaders();
    if (!m_reply || m_error != 0 || !isAnswer())
        return;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // Refuses an oversized body as soon as its announced length is known; a body without a length
    // is caught by the running count in read().
    if (length.isValid() && length.toLongLong() > m_limits.maximumSize) {
        fail(HNetworkCall::ErrorLimit, QStringLiteral("%1 of %2 bytes exceeds the limit of %3")
                                           .arg(m_noun).arg(length.toLongLong()).arg(m_limits.maximumSize));
    }
}

void HReplyGuard::checkRate()
{
    const qint64 bytes = m_received - m_receivedAtWindow;
    m_receivedAtWindow = m_received;
    // Multiplied out to avoid the rounding of a division. With 1000 bytes/s over 30000 ms the
    // window needs 30000 bytes: 20000 gives 20,000,000 < 30,000,000 and fails, exactly 30000
    // passes. Only bytes taken through read() count, and follow() does not restart the window.
    if (bytes * 1000 < m_limits.minimumRate * m_limits.rateWindowMs) {
        fail(HNetworkCall::ErrorTimeout, QStringLiteral("%1 too slow: %2 bytes in %3 ms, below %4 bytes/s")
                                             .arg(m_noun).arg(bytes).arg(m_limits.rateWindowMs).arg(m_limits.minimumRate));
    }
}

bool HReplyGuard::isAnswer() const
{
    // Only 200 carries the whole answer: 204/205 have no body, 206 is a part
    // never asked for, and the others are not answers to these requests.
    return m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == HttpOk;
}

QByteArray HReplyGuard::read(qint64 maximum)
{
    if (!m_reply)
        return {};
    if (m_error != 0 || !isAnswer()) {
        m_reply->readAll(); // error pages and the rest of a failed body are dropped
        return {};
    }
    const QByteArray chunk = maximum < 0 ? m_reply->readAll() : m_reply->read(maximum);
    if (chunk.isEmpty())
        return chunk;
    // Taking buffered data counts as progress too, so the stall time runs from the last arrival or
    // the last read, whichever is later.
    m_stall->start(m_limits.stallMs);
    m_received += chunk.size();
    // A body of exactly maximumSize passes. The chunk that crosses the limit is withheld, but
    // earlier chunks are already with the owner, so they are valid only once finish() returns 0.
    if (m_received > m_limits.maximumSize) {
        fail(HNetworkCall::ErrorLimit, QStringLiteral("%1 exceeds the limit of %2 bytes").arg(m_noun).arg(m_limits.maximumSize));
        return {};
    }
    return chunk;
}

void HReplyGuard::fail(int error, const QString &message)
{
    if (m_error != 0 || error == 0)
        return;
    // Recorded before abort(), because finished() can be emitted from within it and finish() must
    // then find the cause. On a reply that has already finished, only the record is made.
    m_error = error;
    m_message = message;
    if (m_reply && m_reply->isRunning())
        m_reply->abort(); // finished() follows and the owner asks finish()
}

// Goes from the most specific cause to the least: the guard's own failure, a vanished reply, Qt's
// error, a wrong status, bad headers, and last a short body. The message pointer must not be null;
// on success the text is cleared.
int HReplyGuard::finish(QString *message)
{
    m_stall->stop();
    m_deadline->stop();
    m_rate->stop();
    if (m_error != 0) {
        *message = m_message;
        return m_error;
    }
    if (!m_reply) {
        *message = QStringLiteral("%1 gone").arg(m_noun);
        return HNetworkCall::ErrorAborted;
    }
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_reply->error() != QNetworkReply::NoError) {
        int code = HNetworkCall::classifyReplyError(m_reply->error());
        QString text = m_reply->errorString();
        // Every abort of the guard is flagged above, so an unflagged cancel
        // is Qt's own transfer time-out.
        if (code == HNetworkCall::ErrorAborted)
            code = HNetworkCall::ErrorTimeout;
        // Limited to network errors, so other failures after a 200 fall through to the status text
        // below.
        if (status == HttpOk && code == HNetworkCall::ErrorNetwork) {
            // The answer had begun: say how far it came, not "HTTP 200 OK".
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            text = length.isValid()
                ? QStringLiteral("the connection closed after %1 of %2 bytes").arg(m_received).arg(length.toLongLong())
                : QStringLiteral("the connection closed after %1 bytes").arg(m_received);
        } else if (status >= 300 && status < 400) {
            code = HNetworkCall::ErrorInvalid;
            text = QStringLiteral("redirect refused (%1): %2")
                       .arg(text, HNetworkCall::loggableUrl(m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl()));
        } else if (status != 0) {
            text = QStringLiteral("HTTP %1 %2").arg(status).arg(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        }
        *message = text;
        return code;
    }
    if (status >= 100 && status < 200) {
        *message = QStringLiteral("the service sent only an interim HTTP %1 reply, no answer").arg(status);
        return HNetworkCall::ErrorInvalid;
    }
    if (status != HttpOk) {
        *message = m_redirects > 0
            ? QStringLiteral("redirect chain broken off after %1 redirects (HTTP %2)").arg(m_redirects).arg(status)
            : QStringLiteral("unexpected HTTP status %1").arg(status);
        return HNetworkCall::ErrorInvalid;
    }
    // fail() cannot abort a finished reply and just records the error, so m_error is tested again
    // right after.
    checkBodyHeaders();
    if (m_error != 0) {
        *message = m_message;
        return m_error;
    }
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // m_received holds what the owner has read, so the body must be drained before finish(): with
    // 1500 of 2000 bytes read, a complete reply would be reported as cut off.
    if (length.isValid() && length.toLongLong() != m_received) {
        *message = QStringLiteral("the connection closed after %1 of %2 bytes").arg(m_received).arg(length.toLongLong());
        return HNetworkCall::ErrorNetwork;
    }
    message->clear();
    return HNetworkCall::ErrorNone;
}

// Looks at the headers alone; that the end was really reached follows from finish() having
// returned 0.
bool HReplyGuard::isFramed() const
{
    if (!m_reply)
        return false;
    if (m_reply->header(QNetworkRequest::ContentLengthHeader).isValid())
        return true;
    // Qt decodes chunked bodies itself and fails a reply whose last chunk
    // never came, so a finished chunked answer is complete.
    return m_reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
}
