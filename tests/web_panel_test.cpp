// The web panel's server on loopback, in this process: what each request
// gets (page, state, 403, 404, 405, 400), the limits (16 clients, 8 KiB of
// headers, idle connections, a socket that does not read), the WebSocket
// push, and starting and stopping by the settings.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "SensorRoles.h"
#include "records/Log.h"
#include "remote/RemoteSettings.h"
#include "remote/WebPanel.h"
#include "watch/Alarm.h"
#include "watch/AlarmSound.h"
#include "windows/GraphPlot.h"

namespace {

const std::string Key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Runs the event loop until done() or the time is up; true when done.
template <typename F>
bool Until(F done, int ms = 5000)
{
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
    if (s.state() == QAbstractSocket::ConnectedState) s.write(request.data(), static_cast<qint64>(request.size()));
    std::string in;
    Reply r;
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
        r.status = std::stoi(r.head.substr(9, 3));
        r.body = in.substr(r.head.size() + 4);
    }
    return r;
}

Reply Get(uint16_t port, const std::string& target, const std::string& method = "GET")
{
    return Raw(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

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
        {"no key", "GET", "/api/state", 403, false},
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
    AlarmSound* old = SetAlarmSound(&sound);
    ResetAlarms();
    ProgSetting.WinMain.d1_Limit = 400;
    ProgSetting.WinMain.d3_Limit = 785;
    ProgSetting.WinMain.d4_Limit = 1000;
    ProgSetting.WinMain.d2_Limit = 1000;
    ProgSetting.WinMain.d5_LimitMax = 1000;
    ProgSetting.WinMain.d5_LimitMin = -500;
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

    const int64_t second = all["t"][1].get<int64_t>();
    auto after = nlohmann::json::parse(
        Get(port, "/api/history?since=" + std::to_string(second) + "&key=" + Key).body);
    ASSERT_EQ(after["t"].size(), 2u) << "only what came after it";
    EXPECT_EQ(after["t"][0].get<int64_t>(), second + 1);
    EXPECT_DOUBLE_EQ(after["s"][2][0].get<double>(), 78.5);
    ResetGraph();
}

TEST_F(WebPanel, TheStartMessageNamesTheAddressButNeverTheKey)
{
    const std::string log = ReadFileBytes(ProgVar.LogInfo_FileName);
    EXPECT_NE(log.find("Веб-панель: http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos) << log;
    EXPECT_EQ(log.find(Key), std::string::npos);
    EXPECT_EQ(WebPanelAddress(), "http://127.0.0.1:" + std::to_string(port) + "/?key=" + Key);
}

TEST_F(WebPanel, SixteenClientsAtOnceTheSeventeenthRefused)
{
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < WebMaxClients; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    ASSERT_TRUE(Until([&] { return WebPanelConnections() == WebMaxClients; }));
    const Reply refused = Get(port, "/api/state?key=" + Key);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(WebPanelConnections(), WebMaxClients);

    held.pop_back();  // one leaves: room for the next
    ASSERT_TRUE(Until([&] { return WebPanelConnections() == WebMaxClients - 1; }));
    EXPECT_EQ(Get(port, "/api/state?key=" + Key).status, 200);
}

TEST_F(WebPanel, HeadersOverEightKiBAreRefusedAndTheServerGoesOn)
{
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

TEST_F(WebPanel, AnIdleConnectionIsClosed)
{
    SetWebPanelIdleMs(300);
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(Until([&] { return WebPanelConnections() == 1; }));
    EXPECT_TRUE(Until([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 3000));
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
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    for (; ticks < 20000 && !dropped; ++ticks) {
        WebPanelTick();
        QCoreApplication::processEvents();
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
    EXPECT_EQ(Get(port, "/?key=" + Key).status, 0) << "nobody listens";

    // A port another program holds: one message, no retries.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    RemoteSettings.Web.Enabled = true;
    RemoteSettings.Web.Port = other.serverPort();
    ApplyWebPanel();
    EXPECT_FALSE(WebPanelRunning());
    for (int i = 0; i < 3; ++i) WebPanelTick();
    const std::string log = ReadFileBytes(ProgVar.LogInfo_FileName);
    const std::string busy = "Веб-панель: не удалось открыть порт " + std::to_string(other.serverPort());
    EXPECT_NE(log.find(busy), std::string::npos) << log;
    EXPECT_EQ(log.find(busy), log.rfind(busy)) << "one message";

    // Enabled without a key: one is made and saved, never logged.
    RemoteSettings.Web = {true, "127.0.0.1", 0, ""};
    ApplyWebPanel();
    ASSERT_TRUE(WebPanelRunning());
    EXPECT_TRUE(IsRemoteKey(RemoteSettings.Web.Key));
    EXPECT_FALSE(RemoteSettings.Web.Key.empty());
    EXPECT_NE(ReadFileBytes(RemoteFileName).find("Key = " + RemoteSettings.Web.Key), std::string::npos);
    EXPECT_EQ(ReadFileBytes(ProgVar.LogInfo_FileName).find(RemoteSettings.Web.Key), std::string::npos);
    EXPECT_EQ(Get(WebPanelPort(), "/api/state?key=" + RemoteSettings.Web.Key).status, 200);
}

}  // namespace
