// The update-service reply, any bytes as the body, through the code the tool
// runs: SvCameraFirmwareOTAUpdate::checkUpdate() sends its query with
// HNetworkCall to a server on 127.0.0.1 in this process, which answers with
// the input. Every check must end in exactly one outcome, soon.
//
// The first input byte picks how the body is framed (length, chunked,
// connection close, HTTP error); the rest is the body.
#include <HEnvironment.h>
#include <HalvoAppUpdate.h>
#include <SvCameraFirmwareOTAUpdate.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_reply: %s\n", what);
    std::abort();
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

enum Framing { Length, Chunked, Close, HttpError, FramingCount };

// Answers every request with the current reply, framed as asked.
class ReplyServer : public QTcpServer
{
public:
    QByteArray body;
    Framing framing = Length;
    int requests = 0;

    ReplyServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] { onRead(socket, *buffer); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    void onRead(QTcpSocket *socket, QByteArray &buffer)
    {
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qsizetype length = 0;
            const QByteArray head = buffer.left(end).toLower();
            const qsizetype at = head.indexOf("content-length:");
            if (at >= 0)
                length = head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (buffer.size() < end + 4 + length)
                return;
            buffer.remove(0, end + 4 + length);
            ++requests;
            answer(socket);
        }
    }

    void answer(QTcpSocket *socket)
    {
        const char *status = framing == HttpError ? "500 Internal Server Error" : "200 OK";
        QByteArray out = QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: application/json\r\n";
        switch (framing) {
        case Length:
        case HttpError:
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
            break;
        case Chunked: {
            out += "Transfer-Encoding: chunked\r\n\r\n";
            // Two chunks when there is enough, to cover a body that arrives in parts.
            const qsizetype half = body.size() / 2;
            for (const QByteArray &part : {body.left(half), body.mid(half)}) {
                if (!part.isEmpty())
                    out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
            }
            out += "0\r\n\r\n";
            break;
        }
        case Close:
        case FramingCount:
            out += "Connection: close\r\n\r\n" + body;
            break;
        }
        socket->write(out);
        if (framing == Close)
            socket->disconnectFromHost();
    }
};

// Counts the outcomes the application's check hook reports; the framework
// would hide a second one, this must not happen at all.
class CountingUpdate : public SvCameraFirmwareOTAUpdate
{
public:
    int outcomes = 0;

protected:
    void onCheckUpdate(NewVersionCallback newVersion, StatusCallback status) override
    {
        SvCameraFirmwareOTAUpdate::onCheckUpdate(
            [this, newVersion](const QString &v, const QUrl &u, const QString &m) {
                ++outcomes;
                newVersion(v, u, m);
            },
            [this, status](Status s) {
                ++outcomes;
                status(s);
            });
    }
};

struct Fixture
{
    QTemporaryDir data;
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<ReplyServer> server;
    std::unique_ptr<CountingUpdate> update;
};

Fixture *fixture = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The dump of the replies is on, so its formatting and masking run too;
    // the output itself goes nowhere.
    QLoggingCategory::setFilterRules(QStringLiteral("vistrel.update.replies.debug=true"));
    qInstallMessageHandler(quiet);
    fixture = new Fixture;
    if (!fixture->data.isValid())
        fail("no temporary folder");
    qputenv("XDG_DATA_HOME", QFile::encodeName(fixture->data.path()));
    fixture->app = std::make_unique<QCoreApplication>(*argc, *argv);
    HEnvironment::initialize(QStringLiteral("VistrelFWUpdate"), QStringLiteral("Vistrel"), QStringLiteral("1.0.0.9"));
    fixture->server = std::make_unique<ReplyServer>();
    if (!fixture->server->listen(QHostAddress::LocalHost))
        fail("cannot listen on 127.0.0.1");
    HEnvironment::setValue(QStringLiteral("server.location"), QString());
    HEnvironment::setValue(QStringLiteral("appupdate.token"), QStringLiteral("fuzz_token.value"));
    HEnvironment::setValue(QStringLiteral("appupdate.api"),
                           QStringLiteral("http://127.0.0.1:%1/tvservice_api/api/response.php").arg(fixture->server->serverPort()));
    fixture->update = std::make_unique<CountingUpdate>();
    // A reply that never ends ends the check well within the loop's 8 s.
    fixture->update->setCheckTimeout(5000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ReplyServer &server = *fixture->server;
    CountingUpdate &update = *fixture->update;
    server.framing = size ? Framing(data[0] % FramingCount) : Length;
    server.body = size ? QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)) : QByteArray();
    update.outcomes = 0;
    const int requestsBefore = server.requests;

    update.checkUpdate();
    QElapsedTimer timer;
    timer.start();
    while (update.state() == HalvoAppUpdate::StateChecking) {
        if (timer.elapsed() > 8000)
            fail("check gave no outcome within 8 s");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Let anything queued behind the answer run, so a late second outcome shows.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    if (update.outcomes != 1)
        fail("check did not end in exactly one outcome");
    if (server.requests != requestsBefore + 1)
        fail("check did not send exactly one query");
    switch (update.status()) {
    case HalvoAppUpdate::StatusUpToDate:
    case HalvoAppUpdate::StatusOtherError:
    case HalvoAppUpdate::StatusNetworkError:
        break;
    case HalvoAppUpdate::StatusNewVersionAvailable:
        // A version that becomes part of a file name must be one the store reads back.
        if (!SvCameraFirmwareOTAUpdate::isStorableVersion(update.version()))
            fail("offer with a version text the store cannot read back");
        break;
    default:
        fail("check ended in an unexpected status");
    }
    return 0;
}
