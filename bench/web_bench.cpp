// The web panel with 100 hours of history kept (360 000 rows x 5 roles) and
// 16 page sockets open (four hosts of four, 127.0.0.2 to 127.0.0.5: the
// panel takes four from a host), on loopback, in this process:
//   - the panel's share of a tick (forming the state, pushing it to the 16
//     sockets), beside the tick's bus time of five sensors (the graph
//     benchmark's figure, 131.5 ms, measured on the emulator's physical bus);
//   - /api/history of the whole 100 hours, answered over loopback;
//   - the page's first load over loopback.
//
//   QT_QPA_PLATFORM=offscreen build/bench/web_bench [ticks]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SensorRoles.h"
#include "records/Log.h"
#include "remote/RemoteSettings.h"
#include "remote/WebPanel.h"
#include "windows/GraphPlot.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Milliseconds until the whole answer of a GET is in, and its size.
std::pair<double, size_t> Fetch(uint16_t port, const std::string& target)
{
    const auto start = Clock::now();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {-1, 0};
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, req.data(), req.size(), 0) < 0) return {-1, 0};
    // The server runs in this thread: turn its loop while reading.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string in;
    size_t want = std::string::npos;
    while (Ms(Clock::now() - start) < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        char buf[1 << 16];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) in.append(buf, static_cast<size_t>(n));
        const size_t head = in.find("\r\n\r\n");
        const size_t cl = in.find("Content-Length: ");
        if (want == std::string::npos && head != std::string::npos && cl != std::string::npos)
            want = head + 4 + std::stoul(in.substr(cl + 16));
        if (want != std::string::npos && in.size() >= want) break;
    }
    close(fd);
    return {Ms(Clock::now() - start), in.size()};
}

// A page's socket from a loopback host of its own, on a plain descriptor:
// the upgrade, then the pushed messages counted as they come.
class PageSocket {
public:
    PageSocket(uint16_t port, const std::string& key, const char* from)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in b{};
        b.sin_family = AF_INET;
        inet_pton(AF_INET, from, &b.sin_addr);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string upgrade = "GET /ws?key=" + key +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0 ||
            connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            send(fd_, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) < 0)
            std::printf("a page socket from %s failed\n", from);
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~PageSocket() { close(fd_); }
    PageSocket(const PageSocket&) = delete;
    PageSocket& operator=(const PageSocket&) = delete;

    // Reads what came; the number of whole messages so far.
    int Take()
    {
        char buf[1 << 16];
        for (ssize_t n; (n = recv(fd_, buf, sizeof buf, 0)) > 0;) in_.append(buf, static_cast<size_t>(n));
        if (!upgraded_) {
            const size_t head = in_.find("\r\n\r\n");
            if (head == std::string::npos) return messages_;
            upgraded_ = true;
            in_.erase(0, head + 4);
        }
        // The server's frames: unmasked, a length of 7, 16 or 64 bits.
        for (;;) {
            if (in_.size() < 2) break;
            size_t length = static_cast<unsigned char>(in_[1]) & 0x7F, at = 2;
            const size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
            if (in_.size() < at + extra) break;
            if (extra) {
                length = 0;
                for (size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<unsigned char>(in_[at + i]);
                at += extra;
            }
            if (in_.size() < at + length) break;
            in_.erase(0, at + length);
            ++messages_;
        }
        return messages_;
    }

private:
    int fd_ = -1;
    std::string in_;
    bool upgraded_ = false;
    int messages_ = 0;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    std::printf("command: %s %d\n", argv[0], ticks);

    ProgSetting.Graph.StoreHour = 99;
    ProgSetting.Graph.StoreMin = 59;
    ResetGraph();
    LogTime t{2026, 12, 21, 0, 0, 0};
    const int rows = 100 * 3600;
    for (int s = 0; s < rows; ++s) {
        for (const RoleDef& d : RoleDefs)
            SetShownOfRole(d.role, RoleShown{FieldShows::Value, static_cast<int16_t>(200 + d.role * 100 + s % 50), 1, 0});
        GraphTick(t);
        if (++t.Second == 60) {
            t.Second = 0;
            if (++t.Minute == 60) {
                t.Minute = 0;
                if (++t.Hour == 24) {
                    t.Hour = 0;
                    ++t.Day;
                }
            }
        }
    }
    std::printf("history kept: %zu rows x 5 roles\n", TheGraphHistory().rows.size());
    for (int i = 0; i < 20; ++i) AddMessage("Превышен порог: д. Колонна 78.6 °C (порог 78.5 °C)", MsgWarning);

    RemoteSettings.Web = {true, "127.0.0.1", 0, NewRemoteKey()};
    ApplyWebPanel();
    const uint16_t port = WebPanelPort();
    const std::string key = RemoteSettings.Web.Key;

    // The panel's work of a tick without a client, then with 16 sockets.
    auto timeTicks = [&] {
        std::vector<double> v;
        for (int i = 0; i < ticks; ++i) {
            const auto s = Clock::now();
            WebPanelTick();
            v.push_back(Ms(Clock::now() - s));
            Pump(2);
        }
        return v;
    };
    const std::vector<double> none = timeTicks();
    std::vector<std::unique_ptr<PageSocket>> pages;
    const char* hosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    for (int i = 0; i < WebMaxClients; ++i) pages.push_back(std::make_unique<PageSocket>(port, key, hosts[i % 4]));
    auto takeAll = [&] {
        int n = 0;
        for (auto& p : pages) n += p->Take();
        return n;
    };
    Pump(500);
    const int before = takeAll();  // the state each is sent at once
    const std::vector<double> sixteen = [&] {
        std::vector<double> v;
        for (int i = 0; i < ticks; ++i) {
            const auto s = Clock::now();
            WebPanelTick();
            v.push_back(Ms(Clock::now() - s));
            Pump(2);
            takeAll();
        }
        return v;
    }();
    Pump(200);
    const int received = takeAll() - before;
    const double busTickMs = 131.5;
    std::printf("panel's share of a tick: median %.3f ms without clients, %.3f ms with %d sockets "
                "(pushes received %d of %d); against a 5-sensor tick of %.1f ms: %.2f %%\n",
                Median(none), Median(sixteen), WebMaxClients, received, ticks * WebMaxClients, busTickMs,
                100.0 * Median(sixteen) / busTickMs);
    pages.clear();
    Pump(200);

    std::vector<double> history, page;
    size_t historyBytes = 0, pageBytes = 0;
    for (int i = 0; i < 5; ++i) {
        const auto [ms, bytes] = Fetch(port, "/api/history?since=0&key=" + key);
        history.push_back(ms);
        historyBytes = bytes;
        const auto [pms, pbytes] = Fetch(port, "/?key=" + key);
        page.push_back(pms);
        pageBytes = pbytes;
    }
    std::printf("/api/history of 100 h: median %.1f ms (%zu bytes)\n", Median(history), historyBytes);
    std::printf("page's first load: median %.2f ms (%zu bytes)\n", Median(page), pageBytes);
    StopWebPanel();
    return 0;
}
