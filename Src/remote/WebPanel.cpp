#include "remote/WebPanel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractHttpServer>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "records/Log.h"
#include "remote/RemoteSettings.h"
#include "remote/WebRequest.h"
#include "remote/WebState.h"

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initWebResources() { Q_INIT_RESOURCE(web); }

namespace {

using Status = QHttpServerResponder::StatusCode;

int idleMs = WebIdleMs;

// Headers of every answer: nothing is cached (the key is in the address),
// nothing leaves as a referrer, and the page may only talk to its own host.
const QByteArray PagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Watches one connection: closes it after WebIdleMs without traffic, and
// refuses a request line and headers longer than WebMaxHeaderBytes before
// the HTTP server buffers them.
class ConnectionWatch : public QObject {
public:
    explicit ConnectionWatch(QTcpSocket* socket) : QObject(socket), socket_(socket)
    {
        idle_.setSingleShot(true);
        idle_.setInterval(idleMs);
        connect(&idle_, &QTimer::timeout, this, [this] { socket_->abort(); });
        // Connected before the server's own slot, so it sees every byte first.
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionWatch::Received);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (!upgraded_) idle_.start();
        });
        idle_.start();
    }

    // Handed over to a WebSocket: its frames are no headers, and the page's
    // socket is kept by the pushes, not by traffic from the page.
    void Upgraded()
    {
        upgraded_ = true;
        idle_.stop();
    }

private:
    void Received()
    {
        if (upgraded_) return;
        idle_.start();
        if (refused_) {
            socket_->readAll();  // a refused request is not passed on
            return;
        }
        const QByteArray data = socket_->peek(socket_->bytesAvailable());
        for (char c : data) {
            tail_ = (tail_ << 8) | static_cast<unsigned char>(c);
            ++headerBytes_;
            head_ += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if ((tail_ & 0xFFFFFFFFu) == 0x0D0A0D0Au) {
                // The end of one request's headers; after an upgrade the
                // bytes are frames.
                const bool upgrade = head_.contains("upgrade: websocket");
                headerBytes_ = 0;
                head_.clear();
                if (upgrade) return;
            }
            if (headerBytes_ > WebMaxHeaderBytes) {
                refused_ = true;
                socket_->readAll();
                socket_->write("HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                               "Connection: close\r\n\r\n");
                socket_->disconnectFromHost();
                return;
            }
        }
    }

    QTcpSocket* socket_;
    QTimer idle_;
    uint32_t tail_ = 0;
    int headerBytes_ = 0;
    QByteArray head_;
    bool refused_ = false;
    bool upgraded_ = false;
};

// The listening socket of the panel, of our own so that it can count the
// connections and refuse the one too many.
class GuardedServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    // Sockets still there; a socket handed over to a WebSocket lives as long
    // as the WebSocket. (The HTTP server drops every signal connection of a
    // socket it upgrades, so they are counted by weak pointers, not signals.)
    int Active()
    {
        std::erase_if(sockets_, [](const QPointer<QTcpSocket>& s) { return s.isNull(); });
        return static_cast<int>(sockets_.size());
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (Active() >= WebMaxClients) {
            // One answer, written straight to the new connection without
            // waiting (its buffer is empty), and the connection closed.
            static const char busy[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            const int fd = static_cast<int>(descriptor);
            if (send(fd, busy, sizeof busy - 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
                // Nothing more to do for a peer that is gone.
            }
            // The end of sending, then the descriptor goes.
            shutdown(fd, SHUT_WR);
            ::close(fd);
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        sockets_.emplace_back(socket);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        new ConnectionWatch(socket);
        addPendingConnection(socket);
    }

private:
    std::vector<QPointer<QTcpSocket>> sockets_;
};

QByteArray PageBytes()
{
    static const QByteArray page = [] {
        initWebResources();
        auto read = [](const char* name) {
            QFile f(QString::fromLatin1(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QByteArray html = read(":/web/index.html");
        html.replace("/*UPLOT_CSS*/", read(":/web/uplot/uPlot.min.css"));
        html.replace("/*UPLOT_JS*/", read(":/web/uplot/uPlot.iife.min.js"));
        return html;
    }();
    return page;
}

class WebServer : public QAbstractHttpServer {
public:
    WebServer()
    {
        connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::TakeSockets);
    }
    ~WebServer() override
    {
        for (auto& s : sockets_)
            if (s) s->abort();
    }

    void Push(const QByteArray& state)
    {
        const QString text = QString::fromUtf8(state);
        for (auto it = sockets_.begin(); it != sockets_.end();) {
            QWebSocket* s = *it;
            if (!s) {
                it = sockets_.erase(it);
                continue;
            }
            // A page that does not read would make the queue grow for ever.
            if (s->bytesToWrite() > WebMaxSocketQueue) {
                s->abort();
                s->deleteLater();
                it = sockets_.erase(it);
                continue;
            }
            s->sendTextMessage(text);
            ++it;
        }
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        const QUrl url = request.url();
        const WebRequest r = ParseWebRequest(url.path(QUrl::FullyEncoded).toStdString(),
                                             url.query(QUrl::FullyEncoded).toStdString());
        if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
            // True with nothing written makes the server hand the socket to
            // its WebSocket side; false has missingHandler refuse it.
            if (r.route != WebRoute::Socket || request.method() != QHttpServerRequest::Method::Get ||
                !KeyAccepted(r))
                return false;
            for (QObject* child : socket->children())
                if (auto* watch = dynamic_cast<ConnectionWatch*>(child)) watch->Upgraded();
            return true;
        }
        QHttpServerResponder responder = makeResponder(request, socket);
        if (r.route == WebRoute::NotFound) {
            Answer(responder, Status::NotFound);
        } else if (request.method() != QHttpServerRequest::Method::Get) {
            responder.write(QByteArray(), {{"Allow", "GET"}, {"Cache-Control", "no-store"}},
                            Status::MethodNotAllowed);
        } else if (!KeyAccepted(r)) {
            Answer(responder, Status::Forbidden);
        } else if (r.route == WebRoute::Page) {
            responder.write(PageBytes(), {{"Content-Type", "text/html; charset=utf-8"},
                                          {"Cache-Control", "no-store"},
                                          {"Referrer-Policy", "no-referrer"},
                                          {"X-Content-Type-Options", "nosniff"},
                                          {"Content-Security-Policy", PagePolicy}});
        } else if (r.route == WebRoute::State) {
            Json(responder, QByteArray::fromStdString(WebPanelState()));
        } else if (r.route == WebRoute::History) {
            if (r.badSince)
                Answer(responder, Status::BadRequest);
            else
                Json(responder, QByteArray::fromStdString(WebHistoryJson(r.since)));
        } else {
            // "/ws" without the upgrade: nothing to serve as plain HTTP.
            Answer(responder, Status::BadRequest);
        }
        return true;
    }
    // Only a refused WebSocket upgrade comes here.
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        const QUrl url = request.url();
        const WebRequest r = ParseWebRequest(url.path(QUrl::FullyEncoded).toStdString(),
                                             url.query(QUrl::FullyEncoded).toStdString());
        QHttpServerResponder responder = makeResponder(request, socket);
        Answer(responder, r.route != WebRoute::Socket ? Status::NotFound
                          : KeyAccepted(r)            ? Status::MethodNotAllowed
                                                      : Status::Forbidden);
    }

private:
    static bool KeyAccepted(const WebRequest& r)
    {
        const std::string& key = RemoteSettings.Web.Key;
        return r.hasKey && !key.empty() && KeysEqual(r.key, key);
    }
    static void Answer(QHttpServerResponder& responder, Status status)
    {
        responder.write(QByteArray(), {{"Cache-Control", "no-store"}}, status);
    }
    static void Json(QHttpServerResponder& responder, const QByteArray& body)
    {
        responder.write(body, {{"Content-Type", "application/json"},
                               {"Cache-Control", "no-store"},
                               {"X-Content-Type-Options", "nosniff"}});
    }

    void TakeSockets()
    {
        while (hasPendingWebSocketConnections()) {
            std::unique_ptr<QWebSocket> owned = nextPendingWebSocketConnection();
            if (!owned) continue;
            QWebSocket* s = owned.release();
            s->setParent(this);
            const QUrl url = s->requestUrl();
            const WebRequest r = ParseWebRequest(url.path(QUrl::FullyEncoded).toStdString(),
                                                 url.query(QUrl::FullyEncoded).toStdString());
            connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);

            if (r.route != WebRoute::Socket || !KeyAccepted(r)) {
                s->close(QWebSocketProtocol::CloseCodePolicyViolated);
                continue;
            }
            // The page talks only by what it is sent.
            connect(s, &QWebSocket::textMessageReceived, s, [] {});
            sockets_.emplace_back(s);
            s->sendTextMessage(QString::fromStdString(WebPanelState()));
        }
    }

    std::vector<QPointer<QWebSocket>> sockets_;
};

struct Panel {
    std::unique_ptr<WebServer> http;
    QPointer<GuardedServer> listener;
    std::string address;  // shown address, with the key
    uint16_t port = 0;
};
Panel panel;
std::string state = "{}";

// The address a phone on the home network uses for "every network": the
// PC's first IPv4 address that is not the loopback one.
QString ShownHost(const QHostAddress& listen)
{
    if (listen != QHostAddress(QHostAddress::AnyIPv4) && listen != QHostAddress(QHostAddress::Any) &&
        listen != QHostAddress(QHostAddress::AnyIPv6))
        return listen.protocol() == QAbstractSocket::IPv6Protocol ? "[" + listen.toString() + "]"
                                                                   : listen.toString();
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString();
    return QStringLiteral("127.0.0.1");
}

}  // namespace

void StopWebPanel()
{
    panel.http.reset();  // owns nothing of the listener's; close it too
    if (panel.listener) {
        panel.listener->close();
        delete panel.listener;
    }
    panel.address.clear();
    panel.port = 0;
}

void ApplyWebPanel()
{
    StopWebPanel();
    WebSettings& w = RemoteSettings.Web;
    if (!w.Enabled) return;
    if (w.Key.empty()) {
        w.Key = NewRemoteKey();
        if (w.Key.empty()) {
            AddMessage("Веб-панель не запущена: нет источника случайных чисел для ключа", MsgError);
            return;
        }
        SaveRemoteSettings();
    }
    const QHostAddress address(QString::fromStdString(w.Address));
    auto* listener = new GuardedServer;
    if (!listener->listen(address, w.Port)) {
        AddMessage("Веб-панель: не удалось открыть порт " + std::to_string(w.Port) + " на " + w.Address + ": " +
                       listener->errorString().toStdString(),
                   MsgError);
        delete listener;
        return;
    }
    panel.listener = listener;
    panel.http = std::make_unique<WebServer>();
    panel.http->bind(listener);
    panel.port = listener->serverPort();
    WebSettings shown = w;
    shown.Port = panel.port;
    panel.address = WebPanelAddressFor(shown);
    const std::string base = panel.address.substr(0, panel.address.find('?'));
    state = FormWebState();
    AddMessage("Веб-панель: " + base, MsgInfo);
}

std::string WebPanelAddressFor(const WebSettings& w)
{
    const QHostAddress address(QString::fromStdString(w.Address));
    return "http://" + ShownHost(address).toStdString() + ":" + std::to_string(w.Port) + "/?key=" + w.Key;
}

bool WebPanelRunning() { return panel.http != nullptr; }

void SetWebPanelIdleMs(int ms) { idleMs = ms > 0 ? ms : WebIdleMs; }

uint16_t WebPanelPort() { return panel.port; }

std::string WebPanelAddress() { return panel.address; }

int WebPanelConnections() { return panel.listener ? panel.listener->Active() : 0; }

const std::string& WebPanelState() { return state; }

void WebPanelTick()
{
    if (!panel.http) return;
    state = FormWebState();
    panel.http->Push(QByteArray::fromStdString(state));
}
