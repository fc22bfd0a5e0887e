// The MQTT client's share of the one-second tick, in this process, for
//   - MQTT off,
//   - MQTT on, connected to Debian's mosquitto on loopback (started here with
//     a configuration of its own, killed at the end),
//   - MQTT on against a listener that takes the connection and never answers,
// each beside the tick's bus time of five sensors (131.5 ms, the graph
// benchmark's figure on the emulator's physical bus); and how long StopMqtt
// holds the event loop, connected (the clean end: "offline", a disconnect)
// and against the silent listener.
//
//   QT_QPA_PLATFORM=offscreen build/bench/mqtt_bench [ticks]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SensorRoles.h"
#include "remote/Mqtt.h"
#include "remote/RemoteSettings.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

// A listening socket on a free loopback port; connections wait in its
// backlog, taken by the kernel and never answered.
int Listener(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

struct Figures {
    double median = 0, p99 = 0;
};

Figures TimeTicks(int ticks)
{
    std::vector<double> v;
    for (int i = 0; i < ticks; ++i) {
        for (const RoleDef& d : RoleDefs)
            SetShownOfRole(d.role, RoleShown{FieldShows::Value, static_cast<int16_t>(700 + i % 100 + d.role), 1, 0});
        const auto s = Clock::now();
        MqttTick();
        v.push_back(Ms(Clock::now() - s));
        Pump(5);
    }
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(20, std::atoi(argv[1])) : 300;
    std::printf("command: %s %d\n", argv[0], ticks);
    const double busTickMs = 131.5;

    RemoteSettings.Mqtt = MqttSettings{};
    ApplyMqtt();
    const Figures off = TimeTicks(ticks);

    // The broker.
    uint16_t port = 0;
    const int probe = Listener(port);
    close(probe);
    char dir[] = "/tmp/selvar_mqtt_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string conf = std::string(dir) + "/broker.conf";
    std::ofstream(conf) << "persistence false\nuser root\nlistener " << port << " 127.0.0.1\nallow_anonymous true\n";
    std::fflush(stdout);  // or the child would print what is buffered again
    const pid_t broker = fork();
    if (broker == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(127);
        execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Pump(500);
    RemoteSettings.Mqtt.Enabled = true;
    RemoteSettings.Mqtt.Port = port;
    ApplyMqtt();
    for (int i = 0; i < 100 && !MqttConnected(); ++i) Pump(50);
    const bool connected = MqttConnected();
    const Figures on = TimeTicks(ticks);
    auto s = Clock::now();
    StopMqtt();
    const double stopConnected = Ms(Clock::now() - s);
    kill(broker, SIGKILL);
    waitpid(broker, nullptr, 0);

    // A listener that never answers.
    uint16_t silentPort = 0;
    const int silent = Listener(silentPort);
    RemoteSettings.Mqtt.Port = silentPort;
    ApplyMqtt();
    const Figures mute = TimeTicks(ticks);
    const std::string status = MqttStatus();
    s = Clock::now();
    StopMqtt();
    const double stopSilent = Ms(Clock::now() - s);
    close(silent);
    std::remove(conf.c_str());
    rmdir(dir);

    std::printf("MQTT off:                      MqttTick median %.4f ms, p99 %.4f ms\n", off.median, off.p99);
    std::printf("MQTT on, broker on loopback:   MqttTick median %.4f ms, p99 %.4f ms (connected: %s); "
                "%.3f %% of a %.1f ms five-sensor tick\n",
                on.median, on.p99, connected ? "yes" : "NO", 100.0 * (on.median - off.median) / busTickMs, busTickMs);
    std::printf("MQTT on, a broker that never answers: MqttTick median %.4f ms, p99 %.4f ms (status \"%s\")\n",
                mute.median, mute.p99, status.c_str());
    std::printf("StopMqtt: %.1f ms connected, %.1f ms against the silent listener (bound %d ms)\n", stopConnected,
                stopSilent, MqttStopWaitMs);
    return connected ? 0 : 1;
}
