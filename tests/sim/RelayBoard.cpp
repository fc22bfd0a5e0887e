// Kept free of <termios.h>: the host's speed is read with struct termios2
// from <asm/termbits.h>, which cannot share a unit with it.
#include "RelayBoard.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace owsim {

namespace {

// Take refuses bytes sent at any other known speed; a speed that reads as 0 or less counts as
// unknown and is let through.
constexpr int BoardBaud = 9600;

// Steady clock, so stamps order events and measure gaps but are not times of day.
int64_t NowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// The speed the host set on the slave, read on the master (-1: unknown).
int HostBaud(int master)
{
    struct termios2 tio {};
    if (ioctl(master, TCGETS2, &tio) != 0) return -1;
    return int(tio.c_ospeed);
}

}  // namespace

// Clamped to 1 to 8 because states_ has one bit per relay in a uint8_t: 0 gives 1 relay, 12 gives
// 8.
RelayBoard::RelayBoard(int relays) : relays_(relays < 1 ? 1 : relays > 8 ? 8 : relays)
{
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RelayBoard::~RelayBoard()
{
    Stop();
    if (wake_ >= 0) close(wake_);
}

// Reads exactly four bytes, so a shorter input must be padded by the caller. The text is 11
// characters, such as "A0 01 01 A2".
std::string RelayBoard::FrameText(const uint8_t* frame)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", frame[0], frame[1], frame[2], frame[3]);
    return text;
}

void RelayBoard::SetLog(std::function<void(const std::string&)> log)
{
    std::lock_guard lock(mu_);
    log_ = std::move(log);
}

// Runs with mu_ held, by way of Service and Take, so a log function must not call back into
// methods that lock mu_.
void RelayBoard::Tell(const std::string& line)
{
    if (log_) log_(line);
    else std::fprintf(stderr, "relay board: %s\n", line.c_str());
}

// The caller holds mu_. The fields are set only after the last step that can fail, so a failed
// open leaves the board as it was.
bool RelayBoard::OpenPty(std::string* error)
{
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        if (error) *error = std::string("posix_openpt: ") + std::strerror(errno);
        if (m >= 0) close(m);
        return false;
    }
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) {
        if (error) *error = "ptsname failed";
        close(m);
        return false;
    }
    // Non-blocking, so that the read loop in Service ends with EAGAIN instead of waiting with mu_
    // held.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    // Opened and closed once, so that the master reports a hang-up until a
    // host opens it: a master whose slave was never opened reports none,
    // and the board could not tell when the first host came.
    const int s = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s < 0) {
        if (error) *error = std::string("open slave: ") + std::strerror(errno);
        close(m);
        return false;
    }
    close(s);
    chmod(name, 0660);
    master_ = m;
    path_ = name;
    hostOpen_ = false;
    pending_.clear();
    return true;
}

void RelayBoard::ClosePty()
{
    if (master_ >= 0) close(master_);
    master_ = -1;
    path_.clear();
    hostOpen_ = false;
    pending_.clear();
}

// Opens the pty without a thread, for a caller that drives PollFd and Service from its own loop.
// While vanished it succeeds without opening anything; only Return brings the port back.
bool RelayBoard::Open(std::string* error)
{
    std::lock_guard lock(mu_);
    if (master_ >= 0 || vanished_) return true;
    return OpenPty(error);
}

void RelayBoard::StartThread()
{
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

// Tells whether a thread was running, so that Vanish restarts only what it stopped. Never call it
// with mu_ held: the thread may be waiting for mu_ in Service, and the join would not end.
bool RelayBoard::StopThread()
{
    if (!thread_.joinable()) return false;
    stop_ = true;
    const uint64_t one = 1;
    // Run may be in a poll without timeout. The eventfd stays readable until it is read, so a
    // wake-up sent before the thread reaches its poll is not lost.
    if (write(wake_, &one, sizeof one) < 0) {
    }
    thread_.join();
    return true;
}

bool RelayBoard::Start(std::string* error)
{
    if (!Open(error)) return false;
    if (!thread_.joinable()) StartThread();
    return true;
}

void RelayBoard::Stop()
{
    StopThread();
    std::string link;
    {
        std::lock_guard lock(mu_);
        ClosePty();
        // Taking the link out of the field means a second Stop finds none to remove. Below, lstat
        // looks at the link itself, so an ordinary file at that path is left alone.
        link.swap(link_);
    }
    struct stat st {};
    if (!link.empty() && lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
}

std::string RelayBoard::Path() const
{
    std::lock_guard lock(mu_);
    return path_;
}

bool RelayBoard::Vanished() const
{
    std::lock_guard lock(mu_);
    return vanished_;
}

// The caller holds mu_. The new link is made beside the old one and renamed over it, so a host
// opening the path finds either the old target or the new one. A leftover ".new" is removed first,
// since symlink fails on an existing name.
bool RelayBoard::PointLink(const std::string& target, std::string* error)
{
    if (link_.empty()) return true;
    const std::string tmp = link_ + ".new";
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link_.c_str()) != 0) {
        if (error) *error = "cannot link " + link_ + ": " + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool RelayBoard::SetLink(const std::string& linkPath, std::string* error)
{
    std::lock_guard lock(mu_);
    link_ = linkPath;
    // While vanished the link points at a name that never exists, so that a
    // pty number reused by someone else cannot be opened through it.
    return PointLink(vanished_ ? link_ + ".vanished" : path_, error);
}

bool RelayBoard::Vanish()
{
    {
        std::lock_guard lock(mu_);
        if (master_ < 0 || vanished_) return false;
    }
    // A master that the thread is polling is released only when the poll
    // returns: the host would go on writing for a moment. Unplugged is
    // unplugged the moment Vanish returns.
    const bool threaded = StopThread();
    {
        std::lock_guard lock(mu_);
        const int64_t ns = NowNs();
        ClosePty();  // the host's handle hangs up
        vanished_ = true;
        PointLink(link_ + ".vanished", nullptr);
        // Relays drop out with the port, and each one that was on gets an off entry with the same
        // stamp: states_ 0x05 adds entries for relays 1 and 3. This comes before Note, whose event
        // copies states_.
        for (int r = 1; r <= relays_; ++r)
            if (states_ & (1u << (r - 1))) history_.push_back({ns, r, false});
        states_ = 0;
        Note(EventKind::Vanished, ns);
    }
    if (threaded) StartThread();
    return true;
}

bool RelayBoard::Return(std::string* error)
{
    {
        std::lock_guard lock(mu_);
        if (!vanished_) return false;
        // On failure vanished_ stays true, so Return can be tried again.
        if (!OpenPty(error)) return false;
        vanished_ = false;
        PointLink(path_, error);
        Note(EventKind::Returned, NowNs());
    }
    // Without a host the thread sleeps on wake_ and a timer only; this makes it look at the new
    // master at once.
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
    }
    return true;
}

uint8_t RelayBoard::States() const
{
    std::lock_guard lock(mu_);
    return states_;
}

std::vector<RelayBoard::Change> RelayBoard::History() const
{
    std::lock_guard lock(mu_);
    return history_;
}

std::vector<RelayBoard::Event> RelayBoard::Events() const
{
    std::lock_guard lock(mu_);
    return events_;
}

size_t RelayBoard::Count(EventKind kind) const
{
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const Event& e : events_) n += e.kind == kind;
    return n;
}

bool RelayBoard::HostConnected() const
{
    std::lock_guard lock(mu_);
    return hostOpen_;
}

// Calls done without holding mu_, so the condition may use States, Count and the other locking
// methods. An event that lands between that call and the lock is already in `seen` and wakes
// nobody; the 20 ms slice then limits the delay. The condition is checked once more at the
// deadline.
bool RelayBoard::WaitUntil(const std::function<bool(const RelayBoard&)>& done, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done(*this)) return true;
        std::unique_lock lock(mu_);
        const size_t seen = events_.size();
        // Woken by the next event; the slice bounds a condition that looks
        // at something else than the events (the clock, say).
        const auto until = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        changed_.wait_until(lock, until, [&] { return events_.size() != seen; });
        lock.unlock();
        if (std::chrono::steady_clock::now() >= end) return done(*this);
    }
}

// The caller holds mu_ and has already updated states_, which the event records as the state after
// it. Without a frame its four bytes stay zero. WaitUntil compares the size of events_, so entries
// must only be added.
void RelayBoard::Note(EventKind kind, int64_t ns, const uint8_t* frame)
{
    Event e{ns, kind, {}, states_};
    if (frame) std::memcpy(e.frame, frame, 4);
    events_.push_back(e);
    changed_.notify_all();
}

// Cuts the byte stream into frames of four: 0xA0, relay, state 0 or 1, and the low byte of the sum
// of those three. A0 03 01 A4 switches relay 3 on, bit 0x04. A partial frame waits in pending_ for
// the next read. `count` must be at least 1, as data[0] is read at once.
void RelayBoard::Take(const uint8_t* data, size_t count, int64_t ns, int baud)
{
    if (baud > 0 && baud != BoardBaud) {
        // The board's UART reads nothing sensible at another speed.
        const uint8_t first[4] = {data[0], 0, 0, 0};
        // One event stands for the whole chunk, however many bytes it holds.
        Note(EventKind::BadFrame, ns, first);
        Tell(std::to_string(count) + " bytes at " + std::to_string(baud) + " baud, not " + std::to_string(BoardBaud));
        pending_.clear();
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        // 0xA0 is required only at the start of a frame; further in, the value is plain data. Each
        // stray byte is an event of its own.
        if (pending_.empty() && data[i] != 0xA0) {
            const uint8_t stray[4] = {data[i], 0, 0, 0};
            Note(EventKind::BadFrame, ns, stray);
            Tell("stray byte " + FrameText(stray).substr(0, 2));
            continue;
        }
        pending_.push_back(data[i]);
        if (pending_.size() < 4) continue;
        const uint8_t* f = pending_.data();
        const int relay = f[1];
        const char* wrong = nullptr;
        // The cast keeps the sum to 8 bits: A0 + FF + 01 is 0x1A0 and must match A0. A frame that
        // fails is dropped whole, without looking for a new start inside it.
        if (static_cast<uint8_t>(f[0] + f[1] + f[2]) != f[3]) wrong = "check sum";
        else if (f[2] > 1) wrong = "state byte";
        if (wrong) {
            Note(EventKind::BadFrame, ns, f);
            Tell("bad frame " + FrameText(f) + ": " + wrong);
        } else if (relay < 1 || relay > relays_) {
            // Well formed but for a relay this board lacks, so it is counted apart from bad frames
            // and changes no state.
            Note(EventKind::Ignored, ns, f);
            Tell("frame " + FrameText(f) + " for relay " + std::to_string(relay) + " of a board with " +
                 std::to_string(relays_));
        } else {
            const auto bit = static_cast<uint8_t>(1u << (relay - 1));
            const bool on = f[2] == 1;
            // History takes changes only, events take every valid frame: the same "on" sent twice
            // gives two Frame events and one history entry.
            if (((states_ & bit) != 0) != on) {
                states_ = static_cast<uint8_t>(on ? states_ | bit : states_ & ~bit);
                history_.push_back({ns, relay, on});
            }
            Note(EventKind::Frame, ns, f);
        }
        pending_.clear();
    }
}

// Gives -1 while no host is connected, because a hung-up master makes poll return at once and the
// loop would spin. The caller then has to call Service on a timer to notice a host.
int RelayBoard::PollFd() const
{
    std::lock_guard lock(mu_);
    return hostOpen_ ? master_ : -1;
}

// One pass that never waits. A host that opened, wrote a frame and closed since the last pass
// still yields HostOpened, Frame and HostClosed in that order.
void RelayBoard::Service()
{
    std::lock_guard lock(mu_);
    if (master_ < 0) return;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return;
    const int64_t ns = NowNs();
    if (p.revents & POLLIN) {
        // What a host wrote just before it closed is still there to read.
        if (!hostOpen_) {
            hostOpen_ = true;
            Note(EventKind::HostOpened, ns);
        }
        const int baud = HostBaud(master_);
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) {
                Take(buf, size_t(n), ns, baud);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EAGAIN: all there was; EIO: nobody has the port open
        }
        p.revents = 0;
        // Asked again after the reading, so that a close that came meanwhile is handled in this
        // pass.
        if (poll(&p, 1, 0) < 0) return;
    }
    const bool hungUp = (p.revents & POLLHUP) != 0;
    if (hungUp && hostOpen_) {
        hostOpen_ = false;
        pending_.clear();  // a frame cut by the close is no frame
        Note(EventKind::HostClosed, NowNs());
    } else if (!hungUp && !hostOpen_) {
        hostOpen_ = true;
        Note(EventKind::HostOpened, ns);
    }
}

void RelayBoard::Run()
{
    while (!stop_) {
        const int fd = PollFd();
        pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
        // With a host open the bytes or the hang-up end the wait; without one only the timeout
        // leads to Service, which finds the next host.
        const int r = poll(fds, fd >= 0 ? 2 : 1, fd >= 0 ? -1 : ServiceIntervalMs());
        if (r < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            // Resets the eventfd; left unread, it would make each later poll return at once.
            if (read(wake_, &v, sizeof v) < 0) {
            }
        }
        Service();
    }
}

// The trimmed line is compared as a whole, so a command followed by further words is unknown.
std::string RelayCommand(RelayBoard& board, const std::string& line)
{
    const size_t from = line.find_first_not_of(" \t");
    const size_t to = line.find_last_not_of(" \t\r");
    const std::string word = from == std::string::npos ? "" : line.substr(from, to - from + 1);
    if (word == "states") {
        std::string text = "ok ";
        const uint8_t s = board.States();
        // Relay 1 comes first: states 0x05 on a board of four reads "ok 1010".
        for (int r = 1; r <= board.Relays(); ++r) text += (s & (1u << (r - 1))) ? '1' : '0';
        return text;
    }
    if (word == "history") {
        const auto h = board.History();
        std::string text = "ok " + std::to_string(h.size());
        for (const auto& c : h)
            text += " " + std::to_string(c.relay) + ":" + (c.on ? "on" : "off") + "@" + std::to_string(c.ns);
        return text;
    }
    if (word == "frames") {
        // Valid, ignored and bad frames, in that order. Each count locks separately, so a host
        // that is sending can change them in between.
        return "ok " + std::to_string(board.Count(RelayBoard::EventKind::Frame)) + " " +
               std::to_string(board.Count(RelayBoard::EventKind::Ignored)) + " " +
               std::to_string(board.Count(RelayBoard::EventKind::BadFrame));
    }
    if (word == "vanish") return board.Vanish() ? "ok" : "err not there";
    if (word == "back") {
        std::string error;
        if (board.Return(&error)) return "ok " + board.Path();
        // Return leaves the text empty only when it refuses because the port had not vanished.
        return "err " + (error.empty() ? std::string("not vanished") : error);
    }
    return "err unknown command: " + word;
}

}  // namespace owsim
