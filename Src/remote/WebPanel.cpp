#include "remote/WebPanel.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <charconv>
#include <memory>
#include <sstream>
#include <vector>

#include "records/Log.h"
#include "remote/RemoteSettings.h"
#include "remote/WebRequest.h"
#include "remote/WebState.h"

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initWebResources() { Q_INIT_RESOURCE(web); }

namespace {

int idleMs = WebIdleMs;
int headMs = WebHeadMs;

// What the socket may hold unread: a whole head and a little more, so that
// a head over the limit is seen as such; the kernel holds back the rest.
constexpr qint64 ReadBufferBytes = WebMaxHeaderBytes + 1024;
// A refused connection is still read (and what comes dropped) for a while
// after its answer, so that the client reads the answer before the close;
// never longer than a head may take.
constexpr int LingerMs = 1000;
constexpr qint64 LingerBytes = qint64{64} * 1024;

// Headers of every answer: nothing is cached (the key may be in the address),
// nothing leaves as a referrer, and the page may only talk to its own host.
const QByteArray PagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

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

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Service Unavailable";
    }
}

using Headers = std::vector<std::pair<const char*, QByteArray>>;

QByteArray Answer(int status, const Headers& headers, const QByteArray& body, bool close)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\n";
    for (const auto& [name, value] : headers) out += QByteArray(name) + ": " + value + "\r\n";
    out += "Cache-Control: no-store\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (close) out += "Connection: close\r\n";
    return out + "\r\n" + body;
}

// A host is counted by its address; an IPv4 peer of a dual-stack socket
// (::ffff:a.b.c.d) is the same host as a.b.c.d.
QHostAddress HostOf(const QHostAddress& peer)
{
    bool v4 = false;
    const quint32 a = peer.toIPv4Address(&v4);
    return v4 ? QHostAddress(a) : peer;
}

bool KeyAccepted(const WebRequest& r)
{
    const std::string& key = RemoteSettings.Web.Key;
    return r.hasKey && !key.empty() && KeysEqual(r.key, key);
}

class WebServer;

// One HTTP connection. It takes one request's head at a time, never more
// than WebMaxHeaderBytes of it, within WebHeadMs of its first byte (of the
// connection, for the first request), refuses any body, answers from what
// the tick has formed, and hands a page's socket to the WebSocket side.
// The next request is read only once the answer before it has left, so a
// client that does not read holds one answer and one head at most.
class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, WebServer* server);

private:
    void Received();
    void Written();
    void Serve(const WebHead& head, qsizetype size);
    void Send(int status, const Headers& headers, const QByteArray& body, bool close);
    void Refuse(int status) { Send(status, {}, QByteArray(), true); }
    void Drop();  // what comes after the refusal

    QTcpSocket* socket_;
    WebServer* server_;
    QTimer idle_;      // between requests
    QTimer deadline_;  // a head's
    QTimer linger_;    // a refused connection's last second
    bool inHead_ = true;
    bool closing_ = false;
    bool halfClosed_ = false;
    bool handedOver_ = false;
    qint64 dropped_ = 0;
};

// The listening socket of the panel with its WebSocket side: counts the
// connections, refuses the one too many (and the fifth of one host), and
// pushes the state to the pages' sockets.
class WebServer : public QTcpServer {
public:
    WebServer() : ws_(QStringLiteral("selvar"), QWebSocketServer::NonSecureMode)
    {
        // The page offers "selvar" and its key; only the name is answered.
        ws_.setSupportedSubprotocols({QStringLiteral("selvar")});
        ws_.setHandshakeTimeout(headMs);
        connect(&ws_, &QWebSocketServer::newConnection, this, &WebServer::TakeSockets);
    }
    ~WebServer() override
    {
        // The pages' sockets first: they use the connections' sockets.
        for (auto& s : pages_)
            if (s) {
                s->abort();
                delete s;
            }
        close();
        for (auto& c : connections_)
            if (c.socket) c.socket->abort();
    }

    int Active()
    {
        std::erase_if(connections_, [](const Slot& c) {
            return c.socket.isNull() || c.socket->state() == QAbstractSocket::UnconnectedState;
        });
        return static_cast<int>(connections_.size());
    }
    int OfHost(const QHostAddress& host)
    {
        Active();
        return static_cast<int>(
            std::count_if(connections_.begin(), connections_.end(), [&](const Slot& c) { return c.host == host; }));
    }
    int64_t Buffered()
    {
        Active();
        int64_t n = 0;
        for (const Slot& c : connections_) n += c.socket->bytesAvailable();
        return n;
    }

    void HandOver(QTcpSocket* socket)
    {
        // The WebSocket side owns the socket's end from here.
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        ws_.handleConnection(socket);
        // The handshake is in the socket already: nothing else would tell.
        emit socket->readyRead();
    }

    void Push(const QByteArray& state)
    {
        const QString text = QString::fromUtf8(state);
        for (auto it = pages_.begin(); it != pages_.end();) {
            QWebSocket* s = *it;
            if (!s) {
                it = pages_.erase(it);
                continue;
            }
            // A page that does not read would make the queue grow for ever.
            if (s->bytesToWrite() > WebMaxSocketQueue) {
                s->abort();
                s->deleteLater();
                it = pages_.erase(it);
                continue;
            }
            s->sendTextMessage(text);
            ++it;
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const int fd = static_cast<int>(descriptor);
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        QHostAddress host;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            host = HostOf(QHostAddress(reinterpret_cast<sockaddr*>(&peer)));
        if (Active() >= WebMaxClients || OfHost(host) >= WebMaxClientsPerHost) {
            Turn(fd);
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setReadBufferSize(ReadBufferBytes);
        connections_.push_back({socket, host});
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        new Connection(socket, this);
    }

private:
    // One answer, written straight to the new connection without waiting
    // (its buffer is empty), and the connection closed; what the client
    // sent already is read first, or the close would reset the answer away.
    static void Turn(int fd)
    {
        static const char busy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (send(fd, busy, sizeof busy - 1, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) shutdown(fd, SHUT_WR);
        char scratch[4096];
        for (int i = 0; i < 16 && recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
        }
        ::close(fd);
    }

    void TakeSockets()
    {
        while (ws_.hasPendingConnections()) {
            QWebSocket* s = ws_.nextPendingConnection();
            if (!s) continue;
            s->setParent(this);
            // The page talks only by what it is sent: its messages are
            // dropped, and one too long closes it before it is held.
            s->setMaxAllowedIncomingFrameSize(WebMaxPageMessage);
            s->setMaxAllowedIncomingMessageSize(WebMaxPageMessage);
            connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
            pages_.emplace_back(s);
            s->sendTextMessage(QString::fromStdString(WebPanelState()));
        }
    }

    struct Slot {
        QPointer<QTcpSocket> socket;
        QHostAddress host;
    };
    std::vector<Slot> connections_;
    QWebSocketServer ws_;
    std::vector<QPointer<QWebSocket>> pages_;
};

Connection::Connection(QTcpSocket* socket, WebServer* server) : QObject(socket), socket_(socket), server_(server)
{
    idle_.setSingleShot(true);
    idle_.setInterval(idleMs);
    connect(&idle_, &QTimer::timeout, socket_, &QTcpSocket::abort);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { Refuse(408); });
    linger_.setSingleShot(true);
    connect(&linger_, &QTimer::timeout, socket_, &QTcpSocket::abort);
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::Received);
    connect(socket_, &QTcpSocket::bytesWritten, this, &Connection::Written);
    // A connection that says nothing is no different from one that said
    // one byte: the first head's time runs from the start.
    deadline_.start(headMs);
}

void Connection::Received()
{
    if (socket_->state() != QAbstractSocket::ConnectedState) return;
    if (closing_) {
        Drop();
        return;
    }
    // One request at a time: the next once this answer has left.
    while (socket_->bytesToWrite() == 0 && !closing_ && !handedOver_ && socket_->bytesAvailable() > 0) {
        if (!inHead_) {
            inHead_ = true;
            idle_.stop();
            deadline_.start(headMs);
        }
        const QByteArray bytes = socket_->peek(WebMaxHeaderBytes);
        const size_t end = WebHeadEnd(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        if (end == std::string_view::npos) {
            if (bytes.size() >= WebMaxHeaderBytes) Refuse(431);
            return;
        }
        inHead_ = false;
        deadline_.stop();
        Serve(ParseWebHead(std::string_view(bytes.constData(), end)), static_cast<qsizetype>(end));
    }
}

void Connection::Written()
{
    if (socket_->bytesToWrite() > 0) {
        if (!closing_ && !inHead_) idle_.start();  // an answer on its way is traffic
        return;
    }
    if (closing_) {
        // All of the answer has left: the end of sending, while what still
        // comes is read and dropped until the client closes too.
        if (!halfClosed_) {
            halfClosed_ = true;
            shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
        }
        return;
    }
    if (!inHead_) idle_.start();
    Received();
}

void Connection::Send(int status, const Headers& headers, const QByteArray& body, bool close)
{
    socket_->write(Answer(status, headers, body, close));
    if (!close) return;
    closing_ = true;
    idle_.stop();
    deadline_.stop();
    linger_.start(std::min(LingerMs, headMs));
    Drop();
}

void Connection::Drop()
{
    while (socket_->bytesAvailable() > 0) {
        dropped_ += socket_->skip(socket_->bytesAvailable());
        if (dropped_ > LingerBytes) {
            socket_->abort();
            return;
        }
    }
}

void Connection::Serve(const WebHead& head, qsizetype size)
{
    if (head.fault == WebHeadFault::Malformed) return Refuse(400);
    if (head.fault == WebHeadFault::Body) return Refuse(413);
    const WebRequest& r = head.request;
    if (head.upgrade) {
        const int status = r.route != WebRoute::Socket ? 404 : !head.get ? 405 : !KeyAccepted(r) ? 403 : 0;
        if (status) return Refuse(status);
        // The WebSocket side reads the handshake itself: the head stays.
        idle_.stop();
        deadline_.stop();
        disconnect(socket_, nullptr, this, nullptr);
        handedOver_ = true;
        server_->HandOver(socket_);
        deleteLater();
        return;
    }
    socket_->skip(size);
    const bool close = !head.keepAlive;
    if (r.route == WebRoute::NotFound) return Send(404, {}, QByteArray(), close);
    if (!head.get) return Send(405, {{"Allow", "GET"}}, QByteArray(), close);
    // The page holds no data, so it needs no key: the page's own address
    // keeps the key in its fragment, which no request carries. A key that
    // is given must be the right one.
    if (r.route == WebRoute::Page) {
        if (r.hasKey && !KeyAccepted(r)) return Send(403, {}, QByteArray(), close);
        return Send(200,
                    {{"Content-Type", "text/html; charset=utf-8"},
                     {"Referrer-Policy", "no-referrer"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Content-Security-Policy", PagePolicy}},
                    PageBytes(), close);
    }
    if (!KeyAccepted(r)) return Send(403, {}, QByteArray(), close);
    const Headers json = {{"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"}};
    switch (r.route) {
    case WebRoute::State: return Send(200, json, QByteArray::fromStdString(WebPanelState()), close);
    case WebRoute::History:
        if (r.badSince) return Send(400, {}, QByteArray(), close);
        return Send(200, json, QByteArray::fromStdString(WebHistoryJson(r.since)), close);
    default:
        // "/ws" without the upgrade: nothing to serve as plain HTTP.
        return Send(400, {}, QByteArray(), close);
    }
}

struct Panel {
    std::unique_ptr<WebServer> server;
    std::string address;  // shown address, with the key
    uint16_t port = 0;
};
Panel panel;
std::string state = "{}";

// A whole field of /proc/net/route as a number of the given base.
bool Field(const std::string& text, int base, unsigned long& value)
{
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && at == end && !text.empty();
}

// The metric of a default route that is up (destination and mask 0, flag
// RTF_UP) from one line of /proc/net/route, with its interface; -1 for any
// other line, the heading among them.
long DefaultRouteMetric(const std::string& line, std::string& iface)
{
    std::istringstream fields(line);
    std::string destination, gateway, flags, refs, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) return -1;
    unsigned long d = 0, m = 0, f = 0, cost = 0;
    if (!Field(destination, 16, d) || !Field(mask, 16, m) || !Field(flags, 16, f) || !Field(metric, 10, cost) ||
        cost > 0x7FFFFFFF)
        return -1;
    return d == 0 && m == 0 && (f & 1u) != 0 ? static_cast<long>(cost) : -1;
}

// The address a phone on the home network uses for "every network".
QString ShownHost(const QHostAddress& listen)
{
    if (listen != QHostAddress(QHostAddress::AnyIPv4) && listen != QHostAddress(QHostAddress::Any) &&
        listen != QHostAddress(QHostAddress::AnyIPv6))
        return listen.protocol() == QAbstractSocket::IPv6Protocol ? "[" + listen.toString() + "]"
                                                                   : listen.toString();
    QFile routes(QStringLiteral("/proc/net/route"));
    const std::string table = routes.open(QIODevice::ReadOnly) ? routes.readAll().toStdString() : std::string();
    std::vector<WebInterfaceAddress> addresses;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (!i.flags().testFlag(QNetworkInterface::IsUp)) continue;
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                addresses.push_back({i.name().toStdString(), e.ip().toString().toStdString(), e.ip().isLoopback()});
    }
    return QString::fromStdString(ShownAddressOf(table, addresses));
}

}  // namespace

std::string ShownAddressOf(const std::string& routeTable, const std::vector<WebInterfaceAddress>& addresses)
{
    // The default route of the lowest metric: a VPN that routes everything
    // wins here too, as it does for the PC's own traffic, but a bridge
    // listed first does not.
    std::string via;
    long best = -1;
    std::istringstream lines(routeTable);
    for (std::string line, iface; std::getline(lines, line);) {
        const long metric = DefaultRouteMetric(line, iface);
        if (metric >= 0 && (best < 0 || metric < best)) {
            via = iface;
            best = metric;
        }
    }
    for (const WebInterfaceAddress& a : addresses)
        if (!via.empty() && a.interface == via && !a.loopback) return a.address;
    for (const WebInterfaceAddress& a : addresses)
        if (!a.loopback) return a.address;
    return "127.0.0.1";
}

void StopWebPanel()
{
    panel.server.reset();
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
    auto server = std::make_unique<WebServer>();
    if (!server->listen(address, w.Port)) {
        AddMessage("Веб-панель: не удалось открыть порт " + std::to_string(w.Port) + " на " + w.Address + ": " +
                       server->errorString().toStdString(),
                   MsgError);
        return;
    }
    panel.port = server->serverPort();
    panel.server = std::move(server);
    WebSettings shown = w;
    shown.Port = panel.port;
    panel.address = WebPanelAddressFor(shown);
    const std::string base = panel.address.substr(0, panel.address.find('#'));
    state = FormWebState();
    AddMessage("Веб-панель: " + base, MsgInfo);
}

std::string WebPanelAddressFor(const WebSettings& w)
{
    const QHostAddress address(QString::fromStdString(w.Address));
    return "http://" + ShownHost(address).toStdString() + ":" + std::to_string(w.Port) + "/#key=" + w.Key;
}

bool WebPanelRunning() { return panel.server != nullptr; }

void SetWebPanelIdleMs(int ms) { idleMs = ms > 0 ? ms : WebIdleMs; }

void SetWebPanelHeadMs(int ms) { headMs = ms > 0 ? ms : WebHeadMs; }

uint16_t WebPanelPort() { return panel.port; }

std::string WebPanelAddress() { return panel.address; }

int WebPanelConnections() { return panel.server ? panel.server->Active() : 0; }

int64_t WebPanelBufferedBytes() { return panel.server ? panel.server->Buffered() : 0; }

const std::string& WebPanelState() { return state; }

void WebPanelTick()
{
    if (!panel.server) return;
    state = FormWebState();
    panel.server->Push(QByteArray::fromStdString(state));
}
