// qzctl: a running qzclientd from the command line, through its HTTP API.
#include "daemon/ctl/ctl_command.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace qz::daemon::ctl;

namespace {

// Drives one command to its end. run sends the first request, and answered picks the printout by
// command kind. Any non-2xx answer prints a message and ends the event loop with the status
// exitFor gives. The program leaves exec only through QCoreApplication::exit.
class Ctl
{
public:
    // The token is read once and trimmed, so a trailing newline from a file or shell does not end
    // up in the Authorization header.
    explicit Ctl(Command command)
        : m_command(std::move(command))
        , m_token(qgetenv("QZ_TOKEN").trimmed())
    {}

    void run()
    {
        const Call first = firstCall(m_command);
        send(first, [this](int, const QJsonObject &answer) { answered(answer); });
    }

private:
    using Done = std::function<void(int, const QJsonObject &)>;

    void send(const Call &call, Done done)
    {
        // The base URL and the call's path are joined as text, so a path must begin with '/' (as
        // in "/api/v1/search/7").
        QNetworkRequest request(QUrl(m_command.url + call.path));
        // A transfer that stalls for 15 seconds is aborted and still reaches finished, with HTTP
        // status 0.
        request.setTransferTimeout(15000);
        if (!m_token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + m_token);
        QNetworkReply *reply;
        // Only a GET without a body goes through get(). Every other call is sent with a JSON
        // content type and a serialised body, even when the body is an empty object.
        if (call.body.isEmpty() && call.method == "GET") {
            reply = m_network.get(request);
        } else {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
            reply = m_network.sendCustomRequest(request, call.method,
                                                QJsonDocument(call.body).toJson());
        }
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, done] {
            // deleteLater only deletes once control is back in the event loop, so reading the
            // reply below is still valid.
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
            // Any status outside 200-299 ends the program and done is never called. Status 0 means
            // no HTTP answer came, so the message names the URL and Qt's network error. Otherwise
            // the message is the daemon's "error" field.
            if (status < 200 || status >= 300) {
                const QString why = status == 0 ? QStringLiteral("no qzclientd answers at %1 (%2)")
                                                      .arg(m_command.url, reply->errorString())
                                                : answer.value(u"error").toString();
                std::fprintf(stderr, "qzctl: %s\n", qPrintable(why));
                QCoreApplication::exit(exitFor(status));
                return;
            }
            done(status, answer);
        });
    }

    void answered(const QJsonObject &answer)
    {
        switch (m_command.kind) {
        case Command::Status:
            finish(formatStatus(answer));
            return;
        case Command::Queue:
            finish(formatQueue(answer));
            return;
        case Command::Search:
            // The first search answer carries the search's id. After waitSeconds (5 by default, so
            // 5000 ms) one GET of /api/v1/search/ID fetches whatever results have come in by then.
            m_searchId = answer.value(u"id").toInt();
            // Results come in while the search runs: collect them, then list.
            QTimer::singleShot(m_command.waitSeconds * 1000, [this] {
                send({"GET", QStringLiteral("/api/v1/search/%1").arg(m_searchId), {}},
                     [](int, const QJsonObject &results) { finish(formatResults(results)); });
            });
            return;
        default:
            // Every other kind prints nothing: reaching this point already means the daemon
            // answered with a 2xx status.
            finish({});
            return;
        }
    }

    static void finish(const QString &text)
    {
        // toLocal8Bit writes the text in the terminal's local encoding.
        std::fputs(text.toLocal8Bit().constData(), stdout);
        QCoreApplication::exit(Ok);
    }

    Command m_command;
    QByteArray m_token;
    QNetworkAccessManager m_network;
    int m_searchId = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Help and version are checked before error, so "qzctl --help" prints the help even if a parse
    // error was also recorded.
    const Command command = Command::parse(QCoreApplication::arguments());
    if (command.help) {
        std::fputs(Command::helpText().toLocal8Bit().constData(), stdout);
        return Ok;
    }
    if (command.version) {
        std::fputs(Command::versionText().toLocal8Bit().constData(), stdout);
        return Ok;
    }
    if (!command.error.isEmpty()) {
        std::fprintf(stderr, "qzctl: %s\n", qPrintable(command.error));
        return Usage;
    }
    Ctl ctl(command);
    // run is deferred by a zero timer, so replies and QCoreApplication::exit act inside a running
    // event loop. ctl stays alive on main's stack until exec returns.
    QTimer::singleShot(0, &app, [&ctl] { ctl.run(); });
    return QCoreApplication::exec();
}
