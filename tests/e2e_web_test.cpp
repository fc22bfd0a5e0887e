// The web panel of the real program on the emulator: a Remote.ini that
// switches it on for this PC on a free port; what /api/state says against
// what the emulator was set to; the key, the methods, the client and header
// limits; a body that would fill the memory, slow clients of one host; a
// page socket that never reads while the tick keeps its rhythm and the
// memory stays put; and a real headless browser that loads the page, keeps
// the key out of its requests and marks the link lost when the tick stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

// The emulator's headers first: its counters have a member named like Qt's
// `slots` macro.
#include "LoopbackPort.h"
#include "SimPty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWebSocket>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "ConstStruct.h"
#include "ProgramRun.h"
#include "SimMemoryPort.h"

namespace {

using nlohmann::json;

// Temperatures given to the emulator are tenths of a degree: 784 is shown as 78.4 °C. The still's
// must be a multiple of 5, since its family reads in half degrees, which 925 is.
const owsim::Rom Column = owsim::MakeRom(0x28, 0x00A1B2C3D4);
const owsim::Rom Still = owsim::MakeRom(0x10, 0x0000080123);  // DS18S20: half degrees
const owsim::Rom Wash = owsim::MakeRom(0x28, 0x0000C0FFEE);
// 64 characters, the same length as the wrong key of zeros tried below, so that one has to be
// refused for its content and not for its length.
const std::string Key = "5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e";

std::string Id(const owsim::Rom& rom) { return std::to_string(SnToId(SimSn(rom))); }

// Column, still and wash have roles 3, 4, 5; the column's threshold 80.0.
std::string SettingIni()
{
    // Limits are in tenths too: d3_Limit = 800 comes back as 80.0 in the state. At the start 78.4,
    // 92.5 and 60.5 all lie inside their limits, which is why the first state must carry no alarm.
    return "\xEF\xBB\xBF\r\n"
           "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 3\r\n"
           "ID_1 = " + Id(Column) + "\r\nUse_1 = 3\r\n"
           "ID_2 = " + Id(Still) + "\r\nUse_2 = 4\r\n"
           "ID_3 = " + Id(Wash) + "\r\nUse_3 = 5\r\n"
           "[WinMain]\r\nd1_Limit = 400\r\nd2_Limit = 400\r\nd3_Limit = 800\r\nd4_Limit = 1000\r\n"
           "d5_LimitMax = 700\r\nd5_LimitMin = 100\r\n";
}

// A connection from `from`: another loopback address is another host to
// the server.
int Connect(uint16_t port, const char* from = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
        sockaddr_in b{};
        b.sin_family = AF_INET;
        inet_pton(AF_INET, from, &b.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The status also stays 0 when connecting or sending fails, or when what came back does not start
// as an HTTP/1.1 answer with a complete header.
struct Reply {
    int status = 0;  // 0: closed without an answer
    std::string body;
};

// One request on a connection of its own, read until the server closes it
// (or 5 s pass).
Reply Send(uint16_t port, const std::string& request, const char* from = nullptr)
{
    Reply r;
    const int fd = Connect(port, from);
    if (fd < 0) return r;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return r;
    }
    std::string in;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        // Whole when the body of its Content-Length is there.
        const size_t head = in.find("\r\n\r\n");
        const size_t cl = in.find("Content-Length:");
        if (head != std::string::npos && cl != std::string::npos && cl < head &&
            in.size() >= head + 4 + std::stoul(in.substr(cl + 15)))
            break;
    }
    close(fd);
    const size_t head = in.find("\r\n\r\n");
    if (in.rfind("HTTP/1.1 ", 0) == 0 && head != std::string::npos) {
        r.status = std::stoi(in.substr(9, 3));
        r.body = in.substr(head + 4);
    }
    return r;
}

// The method can be replaced so that a request differs from a good one in nothing else.
Reply Get(uint16_t port, const std::string& target, const std::string& method = "GET")
{
    return Send(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// A headless chromium driven over its DevTools socket: it loads a page,
// reports every request and WebSocket it makes, and evaluates expressions
// in the page, in real time.
class Browser {
public:
    explicit Browser(const std::string& profile)
    {
        process_.setProgram("/usr/bin/chromium");
        process_.setArguments({"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--remote-debugging-port=0", "--remote-allow-origins=*",
                               QString::fromStdString("--user-data-dir=" + profile), "--window-size=390,844",
                               "about:blank"});
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start();
        // The port is written to the profile once it listens.
        std::string text;
        Pump([&] {
            std::ifstream f(profile + "/DevToolsActivePort");
            return std::getline(f, text) && !text.empty();
        }, 30000);
        if (text.empty()) return;
        const std::string host = "127.0.0.1:" + text;
        const Reply list = Send(static_cast<uint16_t>(std::stoi(text)),
                                "GET /json/list HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        const json targets = json::parse(list.body, nullptr, false);
        std::string target;
        if (targets.is_array())
            for (const json& t : targets)
                if (t.value("type", "") == "page") target = t.value("webSocketDebuggerUrl", "");
        if (target.empty()) return;
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& m) {
            json j = json::parse(m.toStdString(), nullptr, false);
            if (j.contains("id"))
                replies_[j["id"].get<int>()] = j;
            else if (j.contains("method"))
                events_.push_back(j);
        });
        socket_.open(QUrl(QString::fromStdString(target)));
        ok_ = Pump([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, 10000);
    }
    ~Browser()
    {
        socket_.close();
        process_.kill();
        process_.waitForFinished(10000);
    }
    bool Ok() const { return ok_; }

    json Call(const std::string& method, const json& params = json::object())
    {
        const int id = ++last_;
        socket_.sendTextMessage(QString::fromStdString(json{{"id", id}, {"method", method}, {"params", params}}.dump()));
        Pump([&] { return replies_.count(id) > 0; }, 10000);
        return replies_.count(id) ? replies_[id] : json();
    }
    // The value of a JavaScript expression in the page (null on failure).
    json Eval(const std::string& expression)
    {
        const json r = Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
        return r.contains("result") && r["result"].contains("result") ? r["result"]["result"].value("value", json())
                                                                       : json();
    }
    // Turns this thread's loop until ok() or the time is up.
    template <typename F>
    static bool Pump(F ok, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!ok()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true;
    }
    template <typename F>
    bool WaitFor(const std::string& expression, F ok, int ms = 10000)
    {
        return Pump([&] { return ok(Eval(expression)); }, ms);
    }
    // Every address the page asked for, WebSockets included.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> urls;
        for (const json& e : events_) {
            if (e["method"] == "Network.requestWillBeSent") urls.push_back(e["params"]["request"].value("url", ""));
            if (e["method"] == "Network.webSocketCreated") urls.push_back(e["params"].value("url", ""));
        }
        return urls;
    }
    int Events(const std::string& method) const
    {
        return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                              [&](const json& e) { return e["method"] == method; }));
    }

private:
    QProcess process_;
    QWebSocket socket_;
    bool ok_ = false;
    int last_ = 0;
    std::map<int, json> replies_;
    std::vector<json> events_;
};

// Resident memory of a process from the VmRSS line of its /proc status; stol skips the blanks
// before the number and stops at the unit. Gives -1 if the process or the line is not there.
long RssKiB(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class WebProgram : public ::testing::Test {
protected:
    ProgramRun run;
    std::unique_ptr<SimProcess> owsim;
    uint16_t port = 0;

    void SetUp() override
    {
        ASSERT_TRUE(run.ok());
        owsim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--link", run.programFolder() + "COM1", "--device", owsim::RomText(Column) + " 784", "--device",
            owsim::RomText(Still) + " 925", "--device", owsim::RomText(Wash) + " 605"});
        ASSERT_TRUE(owsim->Ok());
        ASSERT_TRUE(run.writeFile("Setting.ini", SettingIni()));
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(run.writeFile("Remote.ini", "[Web]\r\nEnabled = 1\r\nAddress = 127.0.0.1\r\nPort = " +
                                                    std::to_string(port) + "\r\nKey = " + Key + "\r\n"));
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(run.waitReady()) << run.output();
        // The first reading comes with the second tick; a loaded machine
        // (the whole suite side by side) may take a while to start the program.
        ASSERT_TRUE(WaitState([](const json& s) { return s["roles"][2]["text"] == "78.4 °C"; }, 30))
            << "no readings on the panel\n"
            << run.output();
    }
    void TearDown() override
    {
        const ProgramRun::Exit exit = run.stop(SIGTERM);
        EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();
        EXPECT_EQ(run.output().find("device not open"), std::string::npos) << "a read on a closed socket\n"
                                                                          << run.output();
    }

    // Any status but 200 gives a null value, and a body that is not JSON a discarded one; neither
    // throws.
    json State() const
    {
        const Reply r = Get(port, "/api/state?key=" + Key);
        return r.status == 200 ? json::parse(r.body, nullptr, false) : json();
    }
    // Asks for the state every 200 ms until the condition holds or the time is up.
    template <typename F>
    bool WaitState(F ok, int seconds = 10) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const json s = State();
            // The order matters: the condition indexes into "roles", so it is called only for an
            // object that has them, not for the null of a refused request.
            if (s.is_object() && s.contains("roles") && ok(s)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
};

TEST_F(WebProgram, TheStateIsWhatTheEmulatorWasSetToAndOnlyTheKeyOpensIt)
{
    json s = State();
    const char* texts[] = {"Не выбран", "Не выбран", "78.4 °C", "92.5 °C", "60.5 °C"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s["roles"][i]["text"], texts[i]) << i;
    EXPECT_DOUBLE_EQ(s["roles"][3]["value"].get<double>(), 92.5);
    EXPECT_DOUBLE_EQ(s["roles"][2]["limit"].get<double>(), 80.0);
    EXPECT_FALSE(s["alarm"]);

    // rfind with position 0 tests for a prefix: the emulator's reply must begin with "ok". 81.2 is
    // past the 80.0 threshold, so both text and alarm have to change.
    ASSERT_EQ(owsim->Command("temp " + owsim::RomText(Column) + " 812").rfind("ok", 0), 0u);
    EXPECT_TRUE(WaitState([](const json& j) { return j["roles"][2]["text"] == "81.2 °C" && j["roles"][2]["alarm"]; }))
        << "the column past its threshold";

    EXPECT_EQ(Get(port, "/api/state").status, 403);
    EXPECT_EQ(Get(port, "/api/state?key=" + std::string(64, '0')).status, 403);
    EXPECT_TRUE(Get(port, "/api/state?key=bad").body.empty());
    // From here on the key is right, so the refusals are due to the method, the path or the header
    // size. Setting.ini does exist in the program folder but must not be served.
    EXPECT_EQ(Get(port, "/api/state?key=" + Key, "POST").status, 405);
    EXPECT_EQ(Get(port, "/Setting.ini?key=" + Key).status, 404);
    // The 9000 bytes of padding may be answered with 431 or by closing the connection, which Send
    // reports as 0; the next request shows that the server survived.
    const Reply big = Send(port, "GET /?key=" + Key + " HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(big.status == 431 || big.status == 0) << big.status;
    EXPECT_EQ(Get(port, "/?key=" + Key).status, 200) << "the server goes on";
    // The key is in Remote.ini and nowhere else: not in the message log.
    for (const auto& [name, state] : run.snapshot())
        if (name != "Remote.ini") {
            EXPECT_EQ(state.content.find(Key), std::string::npos) << name;
        }
}

TEST_F(WebProgram, SixteenClientsAndASocketThatNeverReadsDoNotStopTheTick)
{
    // A page socket that sends its upgrade and never reads a byte.
    const int slow = Connect(port);
    ASSERT_GE(slow, 0);
    const int small = 4096;
    setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string upgrade = "GET /ws?key=" + Key +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(send(slow, upgrade.data(), upgrade.size(), MSG_NOSIGNAL), static_cast<ssize_t>(upgrade.size()));

    // The tick's rhythm as a page sees it: one push a second.
    QWebSocket page;
    std::vector<int64_t> pushes;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&page, &QWebSocket::textMessageReceived, [&] { pushes.push_back(clock.elapsed()); });
    page.open(QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(port) + "/ws?key=" + Key)));

    // Fourteen more idle connections from four other hosts: sixteen in all,
    // the next one refused.
    std::vector<int> idle;
    const char* hosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    for (int i = 0; i < 14; ++i) idle.push_back(Connect(port, hosts[i % 4]));
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(Get(port, "/api/state?key=" + Key).status, 503);

    const long rssBefore = RssKiB(run.pid());
    while (clock.elapsed() < 12000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const long rssAfter = RssKiB(run.pid());
    for (int fd : idle) close(fd);
    close(slow);
    page.close();

    ASSERT_GE(pushes.size(), 9u) << "a push each tick";
    for (size_t i = 2; i < pushes.size(); ++i)
        EXPECT_LE(pushes[i] - pushes[i - 1], 2000) << "tick " << i;
    EXPECT_LT(rssAfter - rssBefore, 16 * 1024) << "KiB; the slow page's queue is bounded";
    EXPECT_TRUE(WaitState([](const json& j) { return j["roles"][2]["text"] == "78.4 °C"; }, 5))
        << "served again once they left";
}

// A real browser: the page shows the emulator's values, the curves' canvas
// is drawn, and a role in alarm is red.
TEST_F(WebProgram, AHeadlessBrowserShowsThePage)
{
    const char* browser = "/usr/bin/chromium";
    ASSERT_EQ(access(browser, X_OK), 0) << "chromium is part of the test set-up (tools/install-deps.sh)";
    ASSERT_EQ(owsim->Command("temp " + owsim::RomText(Column) + " 812").rfind("ok", 0), 0u);
    ASSERT_TRUE(WaitState([](const json& j) { return j["roles"][2]["alarm"] == true; }));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/#key=" + Key;
    std::string dom;
    RunTool({browser, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + run.workFolder() + "chromium",
             "--window-size=390,844", "--virtual-time-budget=4000", "--dump-dom", url},
            60000, &dom);
    ASSERT_NE(dom.find("id=\"roles\""), std::string::npos) << dom.substr(0, 500);
    EXPECT_NE(dom.find(">81.2 °C<"), std::string::npos) << "the column's value";
    EXPECT_NE(dom.find(">92.5 °C<"), std::string::npos) << "the still's value";
    EXPECT_NE(dom.find(">60.5 °C<"), std::string::npos) << "the wash's value";
    EXPECT_NE(dom.find("class=\"role alarm\" id=\"role3\""), std::string::npos) << "the column in red";
    EXPECT_NE(dom.find("class=\"role\" id=\"role4\""), std::string::npos) << "the still not";
    const size_t chart = dom.find("id=\"chart\"");
    ASSERT_NE(chart, std::string::npos);
    EXPECT_NE(dom.find("<canvas", chart), std::string::npos) << "the curves are drawn";
    EXPECT_NE(dom.find("<title>Селвар</title>"), std::string::npos) << "no emergency: a plain title";
}

// As it was seen: a huge Content-Length, then 150 MB in blocks of 8000
// bytes each followed by a blank line. The program answers 413 at the end
// of the headers and closes; it does not grow.
TEST_F(WebProgram, ABodyWithBlankLinesIsRefusedAndTheProgramDoesNotGrow)
{
    const long before = RssKiB(run.pid());
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999\r\n\r\n";
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    const std::string block = std::string(8000, 'x') + "\r\n\r\n";
    std::string in;
    int64_t sent = 0;
    bool refused = false;
    while (sent < int64_t{150} * 1000 * 1000) {
        const ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        char buf[4096];
        for (ssize_t got; (got = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) in.append(buf, static_cast<size_t>(got));
        if (n < 0) {
            refused = errno == EPIPE || errno == ECONNRESET;
            break;
        }
        sent += n;
    }
    close(fd);
    const long after = RssKiB(run.pid());
    EXPECT_TRUE(refused) << sent << " bytes taken in";
    EXPECT_EQ(in.rfind("HTTP/1.1 413 ", 0), 0u) << in.substr(0, 100);
    EXPECT_LT(after - before, 8 * 1024) << "KiB grown";
    EXPECT_EQ(Get(port, "/api/state?key=" + Key).status, 200) << "the server goes on";
}

// As it was seen: sixteen connections from one host, each of which sent a
// single byte. The key holder on another host is served all the same.
TEST_F(WebProgram, SlowConnectionsOfOneHostDoNotShutTheKeyHolderOut)
{
    std::vector<int> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(Connect(port, "127.0.0.2"));
        if (slow.back() >= 0) send(slow.back(), "G", 1, MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Get(port, "/api/state?key=" + Key).status, 200) << "the key holder on this PC";
    EXPECT_EQ(Send(port, "GET /api/state?key=" + Key + " HTTP/1.1\r\nConnection: close\r\n\r\n", "127.0.0.3").status, 200)
        << "another host";
    EXPECT_EQ(Send(port, "GET /api/state?key=" + Key + " HTTP/1.1\r\nConnection: close\r\n\r\n", "127.0.0.2").status, 503)
        << "the slow host has its four";
    for (int fd : slow) close(fd);
}

// The address the QR code gives has the key in its fragment, which no
// request carries: the page sends it in headers. The old form with the key
// in the query still opens the page, which moves the key to the fragment.
TEST_F(WebProgram, TheBrowserKeepsTheKeyOutOfEveryRequestLine)
{
    ASSERT_EQ(access("/usr/bin/chromium", X_OK), 0) << "chromium is part of the test set-up (tools/install-deps.sh)";
    Browser browser(run.workFolder() + "chromium");
    ASSERT_TRUE(browser.Ok());
    browser.Call("Network.enable");
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    browser.Call("Page.navigate", {{"url", base + "#key=" + Key}});
    EXPECT_TRUE(browser.WaitFor("document.querySelector('#role3 .value').textContent",
                                [](const json& v) { return v == "78.4 °C"; }))
        << "the values";
    EXPECT_TRUE(browser.WaitFor("document.getElementById('link').textContent", [](const json& v) { return v == "на связи"; }));
    EXPECT_TRUE(browser.WaitFor("document.querySelector('#chart canvas') !== null", [](const json& v) { return v == true; }))
        << "the history drawn";
    const std::vector<std::string> urls = browser.Requests();
    EXPECT_GE(urls.size(), 4u) << "the page, its state, its history, its socket";
    bool socket = false;
    for (const std::string& u : urls) {
        EXPECT_EQ(u.find(Key), std::string::npos) << u;
        socket = socket || u.rfind("ws://", 0) == 0;
    }
    EXPECT_TRUE(socket) << "the socket, not the polling";

    browser.Call("Page.navigate", {{"url", base + "?key=" + Key}});
    EXPECT_TRUE(browser.WaitFor("location.search === '' && location.hash === '#key=" + Key + "'",
                                [](const json& v) { return v == true; }));
    EXPECT_TRUE(browser.WaitFor("document.getElementById('link').textContent", [](const json& v) { return v == "на связи"; }));
}

// The tick stops (the program is halted, its sockets stay open): within a
// few seconds the page says "нет связи" and greys its values; it comes back
// with the ticks.
TEST_F(WebProgram, ThePageMarksTheLinkLostWhenNoStateComes)
{
    ASSERT_EQ(access("/usr/bin/chromium", X_OK), 0) << "chromium is part of the test set-up (tools/install-deps.sh)";
    Browser browser(run.workFolder() + "chromium");
    ASSERT_TRUE(browser.Ok());
    browser.Call("Network.enable");
    browser.Call("Page.navigate", {{"url", "http://127.0.0.1:" + std::to_string(port) + "/?key=" + Key}});
    const std::string link = "document.getElementById('link').textContent";
    const std::string grey = "getComputedStyle(document.querySelector('#role3 .value')).color";
    ASSERT_TRUE(browser.WaitFor(link, [](const json& v) { return v == "на связи"; }));
    ASSERT_TRUE(browser.WaitFor("document.querySelector('#role3 .value').textContent",
                                [](const json& v) { return v == "78.4 °C"; }));
    const json live = browser.Eval(grey);

    ASSERT_TRUE(run.sendSignal(SIGSTOP));
    const bool lost = browser.WaitFor(link, [](const json& v) { return v == "нет связи"; }, 8000);
    const json greyed = browser.Eval(grey);
    const json stale = browser.Eval("document.body.classList.contains('stale')");
    const int closed = browser.Events("Network.webSocketClosed");
    ASSERT_TRUE(run.sendSignal(SIGCONT));
    EXPECT_TRUE(lost) << "still shown as live";
    EXPECT_EQ(closed, 0) << "the socket stayed open";
    EXPECT_EQ(stale, true);
    EXPECT_NE(greyed, live) << "the values greyed";
    EXPECT_EQ(browser.Eval("document.querySelector('#role3 .value').textContent"), "78.4 °C") << "the last values stay";

    EXPECT_TRUE(browser.WaitFor(link, [](const json& v) { return v == "на связи"; }, 8000)) << "back with the ticks";
    EXPECT_EQ(browser.Eval(grey), live);
}

}  // namespace
