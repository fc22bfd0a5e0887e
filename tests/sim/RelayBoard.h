// An emulated USB relay board (the common CH340 boards with 1 to 8 relays)
// on a pseudo-terminal of its own. The host opens the slave side as its
// serial port and sends frames of four bytes at 9600 baud,
//   A0 <relay 1..8> <00 off | 01 on> <sum of the first three bytes>,
// and, like the real boards, the emulator answers nothing. It keeps each
// relay's state with a monotonic time stamp of every change, every frame
// it took or refused, and when a host opened and closed the port.
//
// Two ways to run it: Start() serves it from a thread of its own; or a host
// loop calls Open() and then polls PollFd() (when it is not -1) for POLLIN,
// calling Service() when it is readable and at least every
// ServiceIntervalMs() while PollFd() is -1.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace owsim {

class RelayBoard {
public:
    enum class EventKind {
        Frame,       // a good frame for one of the board's relays
        Ignored,     // a good frame for a relay the board does not have
        BadFrame,    // wrong check sum, state byte or speed: dropped
        HostOpened,  // a host has the port open
        HostClosed,  // the last host handle went (a program's exit among them)
        Vanished,    // unplugged: every relay drops
        Returned,    // plugged in again, on a new pty
    };
    struct Event {
        int64_t ns;  // CLOCK_MONOTONIC
        EventKind kind;
        uint8_t frame[4];  // for the three frame kinds
        uint8_t states;    // the relays right after the event; bit r - 1 is relay r
    };
    struct Change {
        int64_t ns;  // CLOCK_MONOTONIC
        int relay;   // 1 to 8
        bool on;
    };

    explicit RelayBoard(int relays = 8);  // 1 to 8
    ~RelayBoard();
    RelayBoard(const RelayBoard&) = delete;
    RelayBoard& operator=(const RelayBoard&) = delete;

    // The pty, without a thread (see above).
    bool Open(std::string* error = nullptr);
    // The pty and a service thread.
    bool Start(std::string* error = nullptr);
    // Ends the thread, closes the pty and removes the link.
    void Stop();

    std::string Path() const;  // slave path; "" while vanished or stopped
    // Keeps a symbolic link at linkPath pointing at the slave (a "COM2" in
    // a program folder), re-pointed when the pty changes.
    bool SetLink(const std::string& linkPath, std::string* error = nullptr);

    // Unplugged: the host's handle hangs up (EIO) before Vanish returns (in
    // the host-loop way, call it from the loop's thread), the link points nowhere
    // and every relay drops, as a board without supply does. Return brings
    // it back on a fresh pty, every relay off until the host writes.
    bool Vanish();
    bool Return(std::string* error = nullptr);
    bool Vanished() const;

    int Relays() const { return relays_; }
    uint8_t States() const;  // bit r - 1: relay r is on
    std::vector<Change> History() const;
    std::vector<Event> Events() const;
    size_t Count(EventKind kind) const;
    bool HostConnected() const;

    // Waits until done(*this) holds, at most timeoutMs; rechecked after
    // every event. True when it holds.
    bool WaitUntil(const std::function<bool(const RelayBoard&)>& done, int timeoutMs) const;

    // Where the refused frames are told, one line each ("bad frame A0 01 01
    // A3: check sum"); stderr when none is set.
    void SetLog(std::function<void(const std::string&)> log);

    // For a host loop.
    int PollFd() const;  // -1 while no host has the port open: the master then reports a hang-up all the time
    int ServiceIntervalMs() const { return 2; }
    void Service();

    // "A0 01 01 A2"
    static std::string FrameText(const uint8_t* frame);

private:
    bool OpenPty(std::string* error);
    void StartThread();
    bool StopThread();  // false when none ran
    void ClosePty();
    void Run();
    void Take(const uint8_t* data, size_t count, int64_t ns, int baud);
    void Note(EventKind kind, int64_t ns, const uint8_t* frame = nullptr);
    void Tell(const std::string& line);
    bool PointLink(const std::string& target, std::string* error);

    const int relays_;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    int master_ = -1;
    std::string path_, link_;
    bool hostOpen_ = false;
    bool vanished_ = false;
    uint8_t states_ = 0;
    std::vector<uint8_t> pending_;  // bytes of a frame not yet complete
    std::vector<Change> history_;
    std::vector<Event> events_;
    std::function<void(const std::string&)> log_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int wake_ = -1;
};

// One command of the relaysim tool's language (tests/sim/README.md) on the
// board; the reply line, "ok ..." or "err ...":
//   states   "ok 10100000": relay 1 first, 1 on, 0 off
//   history  "ok <n> <relay>:<on|off>@<ns> ...", every change, oldest first
//   frames   "ok <taken> <ignored> <bad>"
//   vanish   unplugged; "back": plugged in again, "ok <new pty path>"
std::string RelayCommand(RelayBoard& board, const std::string& line);

}  // namespace owsim
