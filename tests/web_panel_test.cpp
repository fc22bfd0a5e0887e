// The web panel's server on loopback, in this process: what each request
// gets (page, state, 403, 404, 405, 400, 413), where the key may travel, the
// limits (16 clients and 4 a host, 8 KiB of headers per request, a head's
// deadline, idle connections, a socket that does not read, a page's
// messages), the WebSocket push, the shown address, and starting and
// stopping by the settings.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "SensorRoles.h"
#include "bus/OWire_Module.h"
#include "control/ControlSettings.h"
#include "records/Log.h"
#include "remote/RemoteSettings.h"
#include "remote/WebPanel.h"
#include "remote/WebState.h"
#include "watch/Alarm.h"
#include "watch/AlarmSound.h"
#include "windows/GraphPlot.h"

namespace {

const std::string Key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Runs the event loop until done() or the time is up; true when done.
template <typename F>
bool Until(F done, int ms = 5000)
{
    // Server and client sockets share this thread, so neither moves unless events are processed
    // here; a blocking wait would stall both. The condition is tested before the clock, so one
    // that already holds succeeds even with no time left.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct Reply {
    int status = 0;  // 0: the connection closed without an answer
    std::string head;
    std::string body;
};

// Sends raw bytes on a new connection and reads one answer (or the close).
Reply Raw(uint16_t port, const std::string& request)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A refused connection may be answered and closed before it is seen
    // connected: its answer is still there to read.
    bool seen = false;
    QObject::connect(&s, &QTcpSocket::connected, [&] { seen = true; });
    if (!Until([&] { return seen || s.state() == QAbstractSocket::UnconnectedState; })) return {};
    // Nothing is sent on a connection that is already closed again; the reads below still pick up
    // what the server had answered.
    if (s.state() == QAbstractSocket::ConnectedState) s.write(request.data(), static_cast<qint64>(request.size()));
    std::string in;
    Reply r;
    // Each pass adds what has arrived and looks for the blank line that ends the headers. The
    // answer is complete once Content-Length bytes follow it, or when the connection closes;
    // without that header the length counts as 0. If the time runs out, whatever was parsed so far
    // is used.
    Until([&] {
        in += s.readAll().toStdString();
        const size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) return s.state() == QAbstractSocket::UnconnectedState;
        r.head = in.substr(0, end);
        size_t length = 0;
        const size_t cl = r.head.find("Content-Length: ");
        if (cl != std::string::npos) length = std::stoul(r.head.substr(cl + 16));
        return in.size() >= end + 4 + length || s.state() == QAbstractSocket::UnconnectedState;
    });
    if (!r.head.empty()) {
        // In "HTTP/1.1 200 OK" the version takes 8 characters and a space follows, so the status
        // starts at index 9.
        r.status = std::stoi(r.head.substr(9, 3));
        r.body = in.substr(r.head.size() + 4);
    }
    return r;
}

// The target goes out as written, with no normalising, so a path such as /../Setting.ini reaches
// the server intact.
Reply Get(uint16_t port, const std::string& target, const std::string& method = "GET")
{
    return Raw(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// A client of our own on a plain descriptor, from a chosen loopback address
// (127.0.0.2 is another host to the server), driven while the server's loop
// turns in this thread.
class Peer {
public:
    Peer(uint16_t port, const char* from = "127.0.0.1")
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &a.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind " << from;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)
            ADD_FAILURE() << "connect";
    }
    ~Peer() { close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Sends all of it, or less once the server has closed; false then.
    bool Send(std::string_view bytes)
    {
        QElapsedTimer t;
        t.start();
        while (!bytes.empty() && t.elapsed() < 5000) {
            Take();
            const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != ENOTCONN) {
                return false;
            } else {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
        }
        Take();
        return bytes.empty();
    }
    // Reads what has come; closed() once the server ended the connection.
    void Take()
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                in_.append(buf, static_cast<size_t>(n));
            } else {
                if (n == 0 || (errno != EAGAIN && errno != ENOTCONN)) closed_ = true;
                return;
            }
        }
    }
    bool WaitClosed(int ms = 5000)
    {
        return Until([&] { Take(); return closed_; }, ms);
    }
    bool WaitAnswers(size_t count, int ms = 5000)
    {
        return Until([&] { Take(); return Statuses().size() >= count || closed_; }, ms) && Statuses().size() >= count;
    }
    // The status of every answer so far, in order.
    std::vector<int> Statuses() const
    {
        std::vector<int> out;
        for (size_t at = in_.find("HTTP/1.1 "); at != std::string::npos; at = in_.find("HTTP/1.1 ", at + 1))
            out.push_back(std::stoi(in_.substr(at + 9, 3)));
        return out;
    }
    bool closed() const { return closed_; }
    const std::string& in() const { return in_; }

private:
    int fd_ = -1;
    std::string in_;
    bool closed_ = false;
};

std::string StateRequest(const std::string& extra = "")
{
    return "GET /api/state?key=" + Key + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Counts what Qt warns of while it lives ("QIODevice::peek: device not
// open" and the like).
class QtWarnings {
public:
    QtWarnings() { old_ = qInstallMessageHandler(&QtWarnings::Take); }
    ~QtWarnings() { qInstallMessageHandler(old_); seen().clear(); }
    static std::vector<std::string>& seen()
    {
        static std::vector<std::string> s;
        return s;
    }

private:
    static void Take(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type != QtDebugMsg && type != QtInfoMsg) seen().push_back(text.toStdString());
    }
    QtMessageHandler old_ = nullptr;
};

class WebPanel : public ::testing::Test {
protected:
    ScratchFolder dir{true};

    void SetUp() override
    {
        ProgVar = {};
        ProgVar.LogInfo_FileName = dir / "Log/run.log";
        ProgSetting = {};
        ProgSetting.Log = {1, 1, 1, 1, 1, 1};
        ProgSetting.WinMain.d3_Limit = 785;
        ProgSetting.WinMain.d5_LimitMax = 300;
        ProgSetting.WinMain.d5_LimitMin = 150;
        ResetShownRoles();
        ClearRecentRows();
        RemoteSettings = {};
        RemoteSettings.Web = {true, "127.0.0.1", 0, Key};  // 0: a free port
        ApplyWebPanel();
        ASSERT_TRUE(WebPanelRunning());
        port = WebPanelPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        StopWebPanel();
        SetWebPanelIdleMs(0);
        SetWebPanelHeadMs(0);
        RemoteSettings = {};
        ProgVar = {};
        ProgSetting = {};
        ResetShownRoles();
        ClearRecentRows();
    }
    uint16_t port = 0;
};

TEST_F(WebPanel, EachRequestGetsItsAnswer)
{
    SetShownOfRole(RoleColumn, RoleShown{FieldShows::Value, 783, 1, 0});
    SetShownOfRole(RoleStill, RoleShown{FieldShows::Error, 0, 0, 0});
    WebPanelTick();
    const struct {
        const char* name;
        std::string method, target;
        int status;
        bool body;
    } cases[] = {
        {"the page", "GET", "/?key=" + Key, 200, true},
        {"the state", "GET", "/api/state?key=" + Key, 200, true},
        {"the history", "GET", "/api/history?since=0&key=" + Key, 200, true},
        {"the page without a key: it holds no data", "GET", "/", 200, true},
        {"no key", "GET", "/api/state", 403, false},
        {"no key for the history", "GET", "/api/history?since=0", 403, false},
        {"a wrong key", "GET", "/api/state?key=" + std::string(64, '0'), 403, false},
        {"the key cut short", "GET", "/?key=" + Key.substr(0, 63), 403, false},
        {"the key in upper case", "GET", "/?key=" + std::string(Key).replace(10, 6, "ABCDEF"), 403, false},
        {"POST", "POST", "/api/state?key=" + Key, 405, false},
        {"PUT without a key", "PUT", "/", 405, false},
        {"HEAD", "HEAD", "/?key=" + Key, 405, false},
        {"another path", "GET", "/favicon.ico?key=" + Key, 404, false},
        {"a path outside", "GET", "/../Setting.ini?key=" + Key, 404, false},
        {"a bad time", "GET", "/api/history?since=yesterday&key=" + Key, 400, false},
        {"the socket path without the upgrade", "GET", "/ws?key=" + Key, 400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = Get(port, c.target, c.method);
        EXPECT_EQ(r.status, c.status) << r.head;
        EXPECT_EQ(!r.body.empty(), c.body) << r.body.substr(0, 200);
        EXPECT_NE(r.head.find("Cache-Control: no-store"), std::string::npos) << r.head;
    }

    const Reply page = Get(port, "/?key=" + Key);
    EXPECT_NE(page.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_NE(page.head.find("Referrer-Policy: no-referrer"), std::string::npos);
    EXPECT_NE(page.body.find("var uPlot="), std::string::npos) << "the chart library is inside the page";
    EXPECT_EQ(page.body.find("/*UPLOT_JS*/"), std::string::npos);
    EXPECT_EQ(page.body.find("src=\"http"), std::string::npos) << "nothing is fetched from elsewhere";

    const auto state = nlohmann::json::parse(Get(port, "/api/state?key=" + Key).body);
    ASSERT_EQ(state["roles"].size(), 5u);
    EXPECT_EQ(state["roles"][2]["text"], "78.3 °C");
    EXPECT_DOUBLE_EQ(state["roles"][2]["value"].get<double>(), 78.3);
    EXPECT_DOUBLE_EQ(state["roles"][2]["limit"].get<double>(), 78.5);
    EXPECT_EQ(state["roles"][3]["text"], "Ошибка");
    EXPECT_TRUE(state["roles"][3]["value"].is_null());
    EXPECT_DOUBLE_EQ(state["roles"][4]["max"].get<double>(), 30.0);
    EXPECT_DOUBLE_EQ(state["roles"][4]["min"].get<double>(), 15.0);
    EXPECT_FALSE(state["roles"][4].contains("limit"));
}

TEST_F(WebPanel, TheStateIsWhatTheFieldsShowInRoleOrder)
{
    // The still is left as SetUp reset it, which gives the empty text expected at index 3. The
    // rest cover a negative value, two kinds of missing reading and a value of three whole digits.
    SetShownOfRole(RoleVent, RoleShown{FieldShows::Value, -5, 3, 0});
    SetShownOfRole(RoleCondenser, RoleShown{FieldShows::NotChosen, 0, 0, 0});
    SetShownOfRole(RoleColumn, RoleShown{FieldShows::NoData, 0, 0, 0});
    SetShownOfRole(RoleWash, RoleShown{FieldShows::Value, 1250, 9, 0});
    AddMessage("Найдено 2  '1-Wire' устройства", MsgInfo);
    WebPanelTick();
    const auto s = nlohmann::json::parse(WebPanelState());
    const char* texts[] = {"-0.5 °C", "Не выбран", "Нет данных", "", "125.0 °C"};
    const char* names[] = {"ав. ТСА", "ав. Конденсатор", "д. Колонна", "д. Куб", "д. браги"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s["roles"][i]["role"], i + 1);
        EXPECT_EQ(s["roles"][i]["name"], names[i]);
        EXPECT_EQ(s["roles"][i]["text"], texts[i]);
        EXPECT_FALSE(s["roles"][i]["alarm"]);
    }
    EXPECT_DOUBLE_EQ(s["roles"][0]["value"].get<double>(), -0.5);
    EXPECT_TRUE(s["roles"][1]["value"].is_null());
    EXPECT_FALSE(s["alarm"]);
    // Two rows: SetUp cleared the list before the panel's start message, and this test added one.
    ASSERT_EQ(s["messages"].size(), 2u) << "the start message and the search";
    EXPECT_TRUE(s["messages"][1]["text"].get<std::string>().ends_with("]  Найдено 2  '1-Wire' устройства"));
    EXPECT_EQ(s["time"].get<std::string>().size(), 19u) << "DD.MM.YYYY hh:mm:ss";
}

class SilentSound : public AlarmSound {
public:
    void startSiren() override {}
    void stopSiren() override {}
    void chime() override {}
    bool takeFailure() override { return false; }
};

// The state carries the alarms as the tick compared them: each role's, and
// at the top whether an emergency alarm is active.
TEST_F(WebPanel, TheStateCarriesTheAlarms)
{
    SilentSound sound;
    // The silent object lives on this stack frame, so the old sound must be put back before the
    // test returns.
    AlarmSound* old = SetAlarmSound(&sound);
    ResetAlarms();
    ProgSetting.WinMain.d1_Limit = 400;
    ProgSetting.WinMain.d3_Limit = 785;
    // Wide limits from here on keep the other roles out of the comparison; the steps move only the
    // vent tube and the column.
    ProgSetting.WinMain.d4_Limit = 1000;
    ProgSetting.WinMain.d2_Limit = 1000;
    ProgSetting.WinMain.d5_LimitMax = 1000;
    ProgSetting.WinMain.d5_LimitMin = -500;
    // Vent 412 passes its limit of 400 and column 790 passes 785; the second step has the column
    // alone over, which must not set the top-level flag.
    const struct {
        const char* name;
        int16_t vent, column;
        bool ventAlarm, columnAlarm;
    } steps[] = {
        {"all inside", 300, 780, false, false},
        {"the column above its threshold: no emergency", 300, 790, false, true},
        {"the vent tube above its threshold: an emergency", 412, 790, true, true},
        {"both back inside", 300, 770, false, false},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        SetShownOfRole(RoleVent, RoleShown{FieldShows::Value, st.vent, 1, 0});
        SetShownOfRole(RoleColumn, RoleShown{FieldShows::Value, st.column, 1, 0});
        // AlarmTick compares first, and the panel tick follows so that the state holds this step's
        // comparison, not the last one's.
        AlarmTick();
        WebPanelTick();
        const auto j = nlohmann::json::parse(WebPanelState());
        EXPECT_EQ(j["roles"][0]["alarm"], st.ventAlarm);
        EXPECT_EQ(j["roles"][2]["alarm"], st.columnAlarm);
        EXPECT_EQ(j["roles"][3]["alarm"], false);
        EXPECT_EQ(j["alarm"], st.ventAlarm) << "only the emergency section's";
    }
    ResetAlarms();
    SetAlarmSound(old);
}

// The kept history after a time: the graph's rows in Unix seconds, five
// series with null for a second without a reading, the graph's colours.
TEST_F(WebPanel, TheHistoryIsTheGraphsRowsAfterATime)
{
    ProgSetting.Graph.StoreHour = 1;
    ResetGraph();
    const int16_t column[] = {783, 784, 785, 786};
    LogTime t{2026, 12, 25, 10, 21, 10};
    for (int16_t v : column) {
        // Four consecutive seconds, 10 to 13. The still mirrors the column as negatives, so 783
        // becomes -78.3 there, except at 785, where its error must become a null in the third row.
        SetShownOfRole(RoleColumn, RoleShown{FieldShows::Value, v, 1, 0});
        SetShownOfRole(RoleStill, v == 785 ? RoleShown{FieldShows::Error, 0, 0, 0}
                                           : RoleShown{FieldShows::Value, static_cast<int16_t>(-v), 1, 0});
        GraphTick(t);
        ++t.Second;
    }
    auto all = nlohmann::json::parse(Get(port, "/api/history?since=0&key=" + Key).body);
    ASSERT_EQ(all["t"].size(), 4u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(all["t"][i].get<int64_t>() - all["t"][i - 1].get<int64_t>(), 1);
    ASSERT_EQ(all["s"].size(), 5u);
    EXPECT_TRUE(all["s"][0][0].is_null()) << "the vent tube had no reading";
    EXPECT_DOUBLE_EQ(all["s"][2][3].get<double>(), 78.6);
    EXPECT_DOUBLE_EQ(all["s"][3][0].get<double>(), -78.3);
    EXPECT_TRUE(all["s"][3][2].is_null()) << "a second without a reading is a gap";
    EXPECT_EQ(all["keep"], 3600);
    ASSERT_EQ(all["colors"].size(), 8u);
    EXPECT_NE(all["colors"][0], all["colors"][3]) << "never a curve in the background's colour";

    // The since time is exclusive: from the second row's time, the rows for 785 and 786 remain,
    // and the first of them reads 78.5.
    const int64_t second = all["t"][1].get<int64_t>();
    auto after = nlohmann::json::parse(
        Get(port, "/api/history?since=" + std::to_string(second) + "&key=" + Key).body);
    ASSERT_EQ(after["t"].size(), 2u) << "only what came after it";
    EXPECT_EQ(after["t"][0].get<int64_t>(), second + 1);
    EXPECT_DOUBLE_EQ(after["s"][2][0].get<double>(), 78.5);
    // TearDown does not clear the graph, so the rows are removed here.
    ResetGraph();
}

TEST_F(WebPanel, TheStartMessageNamesTheAddressButNeverTheKey)
{
    const std::string log = ReadFileBytes(ProgVar.LogInfo_FileName);
    EXPECT_NE(log.find("Веб-панель: http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos) << log;
    EXPECT_EQ(log.find(Key), std::string::npos);
    EXPECT_EQ(WebPanelAddress(), "http://127.0.0.1:" + std::to_string(port) + "/#key=" + Key)
        << "the key in the fragment, which no request carries";
}

// Four hosts with four connections each fill the sixteen places: the
// seventeenth is refused, from whatever host, until one leaves.
TEST_F(WebPanel, SixteenClientsAtOnceTheSeventeenthRefused)
{
    std::vector<std::unique_ptr<Peer>> held;
    for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        for (int i = 0; i < WebMaxClientsPerHost; ++i) held.push_back(std::make_unique<Peer>(port, host));
    ASSERT_TRUE(Until([&] { return WebPanelConnections() == WebMaxClients; }));
    Peer refused(port, "127.0.0.6");
    ASSERT_TRUE(refused.Send(StateRequest()));
    ASSERT_TRUE(refused.WaitAnswers(1));
    EXPECT_EQ(refused.Statuses(), std::vector<int>{503});
    EXPECT_EQ(WebPanelConnections(), WebMaxClients);

    held.pop_back();  // one leaves: room for the next
    ASSERT_TRUE(Until([&] { return WebPanelConnections() == WebMaxClients - 1; }));
    EXPECT_EQ(Get(port, "/api/state?key=" + Key).status, 200);
}

// Sixteen idle connections from one host, as a slow client holds them: it
// gets four, and the key holder on another host is served at once.
TEST_F(WebPanel, OneHostCannotTakeEveryPlace)
{
    std::vector<std::unique_ptr<Peer>> slow;
    for (int i = 0; i < WebMaxClients; ++i) {
        slow.push_back(std::make_unique<Peer>(port, "127.0.0.2"));
        slow.back()->Send("G");
    }
    int refused = 0;
    ASSERT_TRUE(Until([&] {
        refused = 0;
        for (auto& p : slow) {
            p->Take();
            refused += p->Statuses() == std::vector<int>{503} && p->closed();
        }
        return refused == WebMaxClients - WebMaxClientsPerHost;
    })) << refused << " refused";
    EXPECT_EQ(WebPanelConnections(), WebMaxClientsPerHost);

    for (const char* host : {"127.0.0.1", "127.0.0.3"}) {
        SCOPED_TRACE(host);
        Peer holder(port, host);
        ASSERT_TRUE(holder.Send(StateRequest()));
        ASSERT_TRUE(holder.WaitAnswers(1));
        EXPECT_EQ(holder.Statuses(), std::vector<int>{200});
    }
}

TEST_F(WebPanel, HeadersOverEightKiBAreRefusedAndTheServerGoesOn)
{
    // 8 KiB is 8192 bytes. Three cases pass it with one long part; the 600 short headers add up to
    // about 11 KB although none is long, so a limit on single lines would not catch them. The last
    // case never sends the blank line, so the refusal cannot wait for the end of the headers.
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"a long header", "GET /?key=" + Key + " HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n"},
        {"a long request line", "GET /?key=" + Key + "&pad=" + std::string(9000, 'b') + " HTTP/1.1\r\n\r\n"},
        {"many headers", [] {
             std::string r = "GET / HTTP/1.1\r\n";
             for (int i = 0; i < 600; ++i) r += "X-" + std::to_string(i) + ": 0123456789\r\n";
             return r + "\r\n";
         }()},
        {"headers that never end", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'c')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = Raw(port, c.request);
        // Closing while request bytes are still unread can reset the TCP connection and lose the
        // 431 on its way, so a close without an answer counts as a refusal too.
        EXPECT_TRUE(r.status == 431 || r.status == 0) << r.head;
        EXPECT_TRUE(r.body.empty());
    }
    // A request just under the limit is served.
    EXPECT_EQ(Raw(port, "GET /api/state?key=" + Key + " HTTP/1.1\r\nX-Pad: " + std::string(7000, 'a') +
                            "\r\nConnection: close\r\n\r\n")
                  .status,
              200);
    EXPECT_TRUE(Until([] { return WebPanelConnections() == 0; }));
}

// Between requests a connection may wait for the idle time, then it is
// closed.
TEST_F(WebPanel, AnIdleConnectionIsClosed)
{
    SetWebPanelIdleMs(300);
    Peer p(port);
    ASSERT_TRUE(p.Send(StateRequest()));
    ASSERT_TRUE(p.WaitAnswers(1));
    EXPECT_TRUE(p.WaitClosed(3000));
    EXPECT_EQ(p.Statuses(), std::vector<int>{200});
    EXPECT_TRUE(Until([] { return WebPanelConnections() == 0; }));
}

TEST_F(WebPanel, TheSocketPushesEveryTickAndOnlyWithTheKey)
{
    QWebSocket ws;
    std::vector<std::string> got;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& m) { got.push_back(m.toStdString()); });
    ws.open(QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(port) + "/ws?key=" + Key)));
    ASSERT_TRUE(Until([&] { return got.size() == 1; })) << "the state at once";
    SetShownOfRole(RoleStill, RoleShown{FieldShows::Value, 912, 1, 0});
    WebPanelTick();
    ASSERT_TRUE(Until([&] { return got.size() == 2; }));
    EXPECT_EQ(nlohmann::json::parse(got[1])["roles"][3]["text"], "91.2 °C");
    EXPECT_EQ(got[1], WebPanelState());

    // No key, a wrong key of the right length, and the right key on a path that does not take
    // sockets.
    for (const std::string& target : {std::string("/ws"), "/ws?key=" + std::string(64, 'f'), "/api/state?key=" + Key}) {
        SCOPED_TRACE(target);
        QWebSocket bad;
        int messages = 0;
        bool closed = false;
        QObject::connect(&bad, &QWebSocket::textMessageReceived, [&] { ++messages; });
        QObject::connect(&bad, &QWebSocket::disconnected, [&] { closed = true; });
        bad.open(QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(port) + target)));
        EXPECT_TRUE(Until([&] { return closed; }));
        WebPanelTick();
        QCoreApplication::processEvents();
        EXPECT_EQ(messages, 0);
    }
}

// A page that never reads its socket: the server drops it once its queue
// passes the bound, and the other clients go on.
TEST_F(WebPanel, ASocketThatDoesNotReadIsDropped)
{
    // A plain socket that sends the upgrade and then never reads a byte.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;  // a small receive window fills soon
    // Set before connect, since the window offered in the handshake depends on it.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The server runs in this thread, so a blocking call on this socket could wait for work that
    // cannot happen. connect may therefore return before it is done; the wait for the count below
    // confirms it.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ASSERT_TRUE(Until([] { return WebPanelConnections() == 1; }));
    const std::string upgrade = "GET /ws?key=" + Key +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(send(fd, upgrade.data(), upgrade.size(), 0), static_cast<ssize_t>(upgrade.size()));
    // Long message rows make each pushed state a few KiB.
    for (int i = 0; i < 20; ++i) AddMessage(std::string(300, 'x'), MsgInfo);
    bool dropped = false;
    int ticks = 0;
    // The cap ends the test if the server never drops the client. Sent bytes first fill the
    // kernel's socket buffers, and only then does the server's own queue grow, so many ticks pass
    // before the bound is met.
    for (; ticks < 20000 && !dropped; ++ticks) {
        WebPanelTick();
        QCoreApplication::processEvents();
        // processEvents can leave out deleteLater() deletions when no event loop is running, so
        // they are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dropped = WebPanelConnections() == 0;
    }
    close(fd);
    EXPECT_TRUE(dropped) << "the queue would grow without bound";
    EXPECT_GT(ticks, 100) << "dropped for its queue, not at once";
    EXPECT_EQ(Get(port, "/api/state?key=" + Key).status, 200);
}

TEST_F(WebPanel, StartedAndStoppedByTheSettings)
{
    RemoteSettings.Web.Enabled = false;
    ApplyWebPanel();
    EXPECT_FALSE(WebPanelRunning());
    // port still holds the number from SetUp, where the panel listened until now.
    EXPECT_EQ(Get(port, "/?key=" + Key).status, 0) << "nobody listens";

    // A port another program holds: one message, no retries.
    QTcpServer other;
    // Port 0 lets the system choose, and the open listener keeps that port occupied while the
    // panel tries it.
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    RemoteSettings.Web.Enabled = true;
    RemoteSettings.Web.Port = other.serverPort();
    ApplyWebPanel();
    EXPECT_FALSE(WebPanelRunning());
    for (int i = 0; i < 3; ++i) WebPanelTick();
    const std::string log = ReadFileBytes(ProgVar.LogInfo_FileName);
    const std::string busy = "Веб-панель: не удалось открыть порт " + std::to_string(other.serverPort());
    EXPECT_NE(log.find(busy), std::string::npos) << log;
    // The first and last match being the same place proves a single occurrence.
    EXPECT_EQ(log.find(busy), log.rfind(busy)) << "one message";

    // Enabled without a key: one is made and saved, never logged.
    RemoteSettings.Web = {true, "127.0.0.1", 0, ""};
    ApplyWebPanel();
    ASSERT_TRUE(WebPanelRunning());
    EXPECT_TRUE(IsRemoteKey(RemoteSettings.Web.Key));
    EXPECT_FALSE(RemoteSettings.Web.Key.empty());
    EXPECT_NE(ReadFileBytes(RemoteFileName).find("Key = " + RemoteSettings.Web.Key), std::string::npos);
    EXPECT_EQ(ReadFileBytes(ProgVar.LogInfo_FileName).find(RemoteSettings.Web.Key), std::string::npos);
    // The restart was given port 0 again, so the number is asked for anew instead of using port.
    EXPECT_EQ(Get(WebPanelPort(), "/api/state?key=" + RemoteSettings.Web.Key).status, 200);
}

// A request that carries a body is refused with 413 once its headers end,
// and its connection is closed: the panel serves GET only.
TEST_F(WebPanel, ARequestWithABodyIsRefusedAtTheEndOfItsHeaders)
{
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"a body too big to hold", StateRequest("Content-Length: 99999999999\r\n")},
        {"a small body", StateRequest("Content-Length: 5\r\n") + "hello"},
        {"a chunked body", StateRequest("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n"},
        {"a body on a POST", "POST /api/state?key=" + Key + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"},
        {"in upper case", StateRequest("CONTENT-LENGTH: 7\r\n") + "1234567"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer p(port);
        p.Send(c.request);
        EXPECT_TRUE(p.WaitClosed());
        EXPECT_EQ(p.Statuses(), std::vector<int>{413}) << p.in().substr(0, 200);
    }
    // No body: served, and the connection stays for the next request.
    Peer p(port);
    ASSERT_TRUE(p.Send(StateRequest("Content-Length: 0\r\n")));
    ASSERT_TRUE(p.Send(StateRequest()));
    ASSERT_TRUE(p.WaitAnswers(2));
    EXPECT_EQ(p.Statuses(), (std::vector<int>{200, 200}));
    EXPECT_FALSE(p.closed());
}

// As it was seen: a huge Content-Length, then blocks of 8000 bytes each
// followed by a blank line. The blank lines do not start new requests: the
// answer is 413 at the end of the real headers, and what the server holds
// for the connection stays within the header limit meanwhile.
TEST_F(WebPanel, BlankLinesInABodyDoNotResetTheHeaderCount)
{
    Peer p(port);
    p.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999\r\n\r\n");
    const std::string block = std::string(8000, 'x') + "\r\n\r\n";
    int64_t most = 0;
    int sent = 0;
    for (; sent < 2000 && p.Send(block); ++sent) most = std::max(most, WebPanelBufferedBytes());
    EXPECT_TRUE(p.WaitClosed());
    EXPECT_EQ(p.Statuses(), std::vector<int>{413});
    EXPECT_LT(sent, 2000) << "16 MB taken in";
    EXPECT_LE(most, WebMaxHeaderBytes + 4096) << "bytes held for the connection";
    EXPECT_EQ(Get(port, "/api/state?key=" + Key).status, 200) << "the server goes on";
}

// The 8 KiB are counted per request from its first byte: two requests of
// 7000 bytes each on one connection are both served, one of 9000 is not,
// wherever its blank-looking lines are.
TEST_F(WebPanel, TheHeaderLimitIsPerRequest)
{
    Peer p(port);
    const std::string pad = "X-Pad: " + std::string(7000, 'a') + "\r\n";
    ASSERT_TRUE(p.Send(StateRequest(pad) + StateRequest(pad)));
    ASSERT_TRUE(p.WaitAnswers(2));
    EXPECT_EQ(p.Statuses(), (std::vector<int>{200, 200}));

    Peer q(port);
    q.Send(StateRequest("X-A: " + std::string(4500, 'a') + "\r\n\r\nX-B: " + std::string(4500, 'b') + "\r\n"));
    EXPECT_TRUE(q.WaitClosed());
    ASSERT_FALSE(q.Statuses().empty());
    EXPECT_EQ(q.Statuses().front(), 200) << "the first head ends at its blank line";
    EXPECT_EQ(q.Statuses().back(), 400) << "what follows is no request";
}

// A request's headers have a deadline from their first byte that traffic
// does not extend: a client that sends a byte now and then is closed at it,
// while a connection that is served and then waits stays open for its next
// request.
TEST_F(WebPanel, AHeadHasADeadlineThatTrafficDoesNotExtend)
{
    SetWebPanelHeadMs(300);
    const std::string request = StateRequest();
    Peer slow(port);
    size_t sent = 0;
    QElapsedTimer t;
    t.start();
    while (sent < request.size() && slow.Send(request.substr(sent, 1))) {
        ++sent;
        Until([&] { slow.Take(); return slow.closed(); }, 40);
        if (slow.closed() || t.elapsed() > 5000) break;
    }
    EXPECT_TRUE(slow.WaitClosed(2000)) << sent << " bytes sent";
    EXPECT_LT(sent, request.size()) << "the request was let through";
    for (int s : slow.Statuses()) EXPECT_EQ(s, 408);

    Peer silent(port);
    EXPECT_TRUE(silent.WaitClosed(2000)) << "a connection that never sends";

    Peer kept(port);
    ASSERT_TRUE(kept.Send(request));
    ASSERT_TRUE(kept.WaitAnswers(1));
    Until([] { return false; }, 600);  // longer than a head may take, shorter than the idle time
    ASSERT_TRUE(kept.Send(request));
    ASSERT_TRUE(kept.WaitAnswers(2));
    EXPECT_EQ(kept.Statuses(), (std::vector<int>{200, 200}));
}

// The key in a header, so that the page keeps it out of every request line
// (it has it from the address's fragment); the query's key still works.
TEST_F(WebPanel, TheKeyMayTravelInAHeader)
{
    const struct {
        const char* name;
        std::string target, header;
        int status;
    } cases[] = {
        {"a bearer key", "/api/state", "Authorization: Bearer " + Key + "\r\n", 200},
        {"a bearer key for the history", "/api/history?since=0", "Authorization: Bearer " + Key + "\r\n", 200},
        {"a wrong bearer key", "/api/state", "Authorization: Bearer " + std::string(64, '1') + "\r\n", 403},
        {"another scheme", "/api/state", "Authorization: Basic " + Key + "\r\n", 403},
        {"the query's key", "/api/state?key=" + Key, "", 200},
        {"a wrong query key with a right header", "/api/state?key=00", "Authorization: Bearer " + Key + "\r\n", 403},
        {"a wrong key on the page", "/?key=00", "", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer p(port);
        ASSERT_TRUE(p.Send("GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.header + "\r\n"));
        ASSERT_TRUE(p.WaitAnswers(1));
        EXPECT_EQ(p.Statuses(), std::vector<int>{c.status});
    }

    // The page's socket offers its key as a subprotocol; the answer names
    // only "selvar".
    const struct {
        const char* name;
        QStringList protocols;
        bool opens;
    } sockets[] = {
        {"the key offered", {"selvar", QString::fromStdString("key." + Key)}, true},
        {"a wrong key offered", {"selvar", "key." + QString(64, '2')}, false},
        {"no key", {"selvar"}, false},
    };
    for (const auto& c : sockets) {
        SCOPED_TRACE(c.name);
        QWebSocket ws;
        int messages = 0;
        bool closed = false;
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [&] { ++messages; });
        QObject::connect(&ws, &QWebSocket::disconnected, [&] { closed = true; });
        QWebSocketHandshakeOptions options;
        options.setSubprotocols(c.protocols);
        ws.open(QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(port) + "/ws")), options);
        ASSERT_TRUE(Until([&] { return messages > 0 || closed; }));
        EXPECT_EQ(messages > 0, c.opens);
        if (c.opens) {
            EXPECT_EQ(ws.subprotocol(), "selvar");
        }
    }
}

// The page talks only by what it is sent: a message of up to 4 KiB from it
// is dropped, a longer one closes its socket before it is held.
TEST_F(WebPanel, APageMessageOverFourKiBClosesItsSocket)
{
    QWebSocket ws;
    std::vector<std::string> got;
    bool closed = false;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& m) { got.push_back(m.toStdString()); });
    QObject::connect(&ws, &QWebSocket::disconnected, [&] { closed = true; });
    ws.open(QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(port) + "/ws?key=" + Key)));
    ASSERT_TRUE(Until([&] { return got.size() == 1; }));

    ws.sendTextMessage(QString(WebMaxPageMessage, 'a'));
    Until([] { return false; }, 200);
    WebPanelTick();
    ASSERT_TRUE(Until([&] { return got.size() == 2 || closed; }));
    EXPECT_FALSE(closed) << "4 KiB is allowed";

    ws.sendTextMessage(QString(WebMaxPageMessage + 1, 'b'));
    EXPECT_TRUE(Until([&] { return closed; })) << "one byte over";
    EXPECT_EQ(ws.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_TRUE(Until([] { return WebPanelConnections() == 0; }));
}

// Sixteen clients that come and go in every way a client can: Qt warns of
// nothing, in particular of no read on a socket that is closed already.
TEST_F(WebPanel, SixteenClientsLeaveNoWarning)
{
    QtWarnings warnings;
    SetWebPanelHeadMs(200);
    const std::string requests[] = {
        "G",
        StateRequest("Connection: close\r\n") + StateRequest(),
        StateRequest() + "GET /",
        StateRequest("Content-Length: 99999999999\r\n") + std::string(20000, 'x'),
        "GET / HTTP/1.1\r\nX: " + std::string(20000, 'c'),
        "garbage\r\n\r\nmore",
    };
    for (const std::string& request : requests) {
        for (int close = 0; close < 2; ++close) {
            std::vector<std::unique_ptr<Peer>> peers;
            for (int i = 0; i < WebMaxClients; ++i) {
                peers.push_back(std::make_unique<Peer>(port, ("127.0.0." + std::to_string(2 + i % 4)).c_str()));
                peers.back()->Send(request);
            }
            Until([] { return false; }, 50);
            if (close) peers.clear();  // the clients leave first
            ASSERT_TRUE(Until([] { return WebPanelConnections() == 0; }, 3000));
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(QtWarnings::seen().empty()) << QtWarnings::seen().front();
}

// The address the QR code shows for "every network": the one of the
// interface that the default route leaves by, not a bridge listed first.
TEST(WebPanelAddress, TheShownAddressIsThatOfTheDefaultRoute)
{
    const std::string head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::vector<WebInterfaceAddress> all = {
        {"lo", "127.0.0.1", true},
        {"docker0", "172.17.0.1", false},
        {"wlan0", "192.168.1.20", false},
        {"eth0", "10.0.0.5", false},
        {"tun0", "10.8.0.2", false},
    };
    const struct {
        const char* name;
        std::string routes;
        std::vector<WebInterfaceAddress> addresses;
        const char* shown;
    } cases[] = {
        {"the default route's interface", head +
             "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
             "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n",
         all, "192.168.1.20"},
        {"the lowest metric of two", head +
             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
             "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         all, "10.0.0.5"},
        {"a default route that is down", head + "eth0\t00000000\t0100000A\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"
             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         all, "192.168.1.20"},
        {"no default route: the first that is not the loopback", head +
             "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n", all, "172.17.0.1"},
        {"no route table", "", all, "172.17.0.1"},
        {"a table that is no table", "garbage\n\t\t\n00000000\n", all, "172.17.0.1"},
        {"the default route's interface has no IPv4 address", head +
             "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", all, "172.17.0.1"},
        {"only the loopback", head, {{"lo", "127.0.0.1", true}}, "127.0.0.1"},
        {"nothing at all", "", {}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShownAddressOf(c.routes, c.addresses), c.shown);
    }
}

// Each sensor in the state, after what was there: its code, role and
// correction (so a remote reader knows a value is corrected), its own
// value and its counts; the role the corrected sensor reads says so too.
TEST(WebStateSensors, EachSensorWithItsCorrectionAndCounts)
{
    ProgVar = {};
    ControlSettings = {};
    SensorParam a;
    a.SetID(0x9A041691604CFF28);
    a.Use = RoleColumn;
    a.Flag = FlagThermometer;
    a.Termo = 773;
    a.RawTermo = 785;
    a.ReadCount = 7;
    a.CrcErrors = 1;
    a.NoAnswer = 2;
    a.PowerOnRefused = 3;
    a.Resolution = 10;
    a.Parasite = 1;
    a.LastGoodMs = OW_NowUs(OW_SensorPortId) / 1000 - 4000;
    SensorParam b;
    b.SetID(0x5C0000000C0C0C10);
    b.Flag = FlagThermometer;
    ProgVar.Sensors.Sensor = {a, b};
    ControlSettings.Corrections[a.ID()] = -12;
    const auto s = nlohmann::json::parse(FormWebState());
    ControlSettings = {};
    ProgVar = {};
    for (const char* key : {"time", "unix", "alarm", "roles", "messages", "output", "runs"})
        EXPECT_TRUE(s.contains(key)) << key << ": what was there stays";
    ASSERT_EQ(s["roles"].size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(s["roles"][i]["correction"].get<double>(), i + 1 == RoleColumn ? -1.2 : 0.0) << i;

    ASSERT_EQ(s["sensors"].size(), 2u);
    const auto& ja = s["sensors"][0];
    EXPECT_EQ(ja["id"], "28-041691604CFF-9A");
    EXPECT_EQ(ja["role"], RoleColumn);
    EXPECT_DOUBLE_EQ(ja["correction"].get<double>(), -1.2);
    EXPECT_DOUBLE_EQ(ja["raw"].get<double>(), 78.5);
    const std::pair<const char*, int> counts[] = {{"reads", 7}, {"crc_errors", 1}, {"no_answer", 2},
                                                  {"power_on_refused", 3}, {"age", 4}, {"resolution", 10}};
    for (const auto& [key, want] : counts) EXPECT_EQ(ja[key], want) << key;
    EXPECT_EQ(ja["parasite"], true);
    const auto& jb = s["sensors"][1];
    EXPECT_EQ(jb["role"], RoleNone);
    EXPECT_DOUBLE_EQ(jb["correction"].get<double>(), 0.0);
    EXPECT_EQ(jb["reads"], 0);
    for (const char* key : {"raw", "age", "resolution", "parasite"})
        EXPECT_TRUE(jb[key].is_null()) << key << ": not known, not made up";
}

}  // namespace
