#include "OwSimServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace owsim {

namespace {

int64_t NowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// Below this the thread spins for an echo's due time instead of sleeping:
// a timed sleep overshoots by the scheduler's wake-up latency (tens of us
// here, more after a 1 ms sleep), which would be counted as bus time. Only
// UART timing ever makes an echo wait, so only then does the thread spin.
constexpr int64_t SpinBelowNs = 1200000;

}  // namespace

Server::Server(Bus& bus) : bus_(bus) { wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

Server::~Server()
{
    Stop();
    if (wake_ >= 0)
        close(wake_);
}

bool Server::OpenPty(std::string* error)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        if (error)
            *error = std::string("posix_openpt: ") + std::strerror(errno);
        if (m >= 0)
            close(m);
        return false;
    }
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) {
        if (error)
            *error = "ptsname failed";
        close(m);
        return false;
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    // Holding one slave handle keeps the master from reading EIO (and poll
    // from reporting a hang-up) while no host has the port open.
    int s = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s < 0) {
        if (error)
            *error = std::string("open slave: ") + std::strerror(errno);
        close(m);
        return false;
    }
    // Raw from the start: a cooked slave would echo our echoes back to us.
    termios tio{};
    tcgetattr(s, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(s, TCSANOW, &tio);
    chmod(name, 0660);
    std::lock_guard lock(mu_);
    master_ = m;
    heldSlave_ = s;
    path_ = name;
    queue_.clear();
    lineFreeNs_ = 0;
    return true;
}

void Server::ClosePty()
{
    std::lock_guard lock(mu_);
    if (master_ >= 0)
        close(master_);
    if (heldSlave_ >= 0)
        close(heldSlave_);
    master_ = heldSlave_ = -1;
    path_.clear();
    queue_.clear();
}

bool Server::StartThread()
{
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void Server::StopThread()
{
    if (!thread_.joinable())
        return;
    stop_ = true;
    uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
    }
    thread_.join();
}

bool Server::Start(std::string* error)
{
    if (running_)
        return true;
    if (!OpenPty(error))
        return false;
    StartThread();
    running_ = true;
    vanished_ = false;
    return true;
}

void Server::Stop()
{
    StopThread();
    ClosePty();
    std::string link;
    {
        std::lock_guard lock(mu_);
        link.swap(link_);
    }
    struct stat st{};
    if (!link.empty() && lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        unlink(link.c_str());
    running_ = false;
}

std::string Server::Path() const
{
    std::lock_guard lock(mu_);
    return path_;
}

std::string Server::LinkPath() const
{
    std::lock_guard lock(mu_);
    return link_;
}

int Server::HostBaud() const
{
    std::lock_guard lock(mu_);
    return master_ >= 0 ? PtyHostBaud(master_) : -1;
}

bool Server::PointLink(const std::string& target, std::string* error)
{
    std::string link = LinkPath();
    if (link.empty())
        return true;
    std::string tmp = link + ".new";
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0) {
        if (error)
            *error = "cannot link " + link + ": " + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool Server::SetLink(const std::string& linkPath, std::string* error)
{
    {
        std::lock_guard lock(mu_);
        link_ = linkPath;
    }
    // While vanished the link points at a name that never exists, so that a
    // pty number reused by someone else cannot be opened through it.
    return PointLink(vanished_ ? linkPath + ".vanished" : Path(), error);
}

bool Server::Vanish()
{
    if (!running_ || vanished_)
        return false;
    StopThread();
    ClosePty();  // the host's handle hangs up
    vanished_ = true;
    PointLink(LinkPath() + ".vanished", nullptr);
    bus_.NoteEvent("port vanished");
    return true;
}

bool Server::Return(std::string* error)
{
    if (!running_ || !vanished_)
        return false;
    if (!OpenPty(error))
        return false;
    vanished_ = false;
    PointLink(Path(), error);
    StartThread();
    bus_.NoteEvent("port returned at " + Path());
    return true;
}

void Server::Serve(const uint8_t* data, size_t count, int64_t nowNs)
{
    int baud = PtyHostBaud(master_);
    if (queue_.empty())
        bus_.NoteExchange(count, baud);
    const int64_t delayNs = int64_t(bus_.Faults().delayMs) * 1000000;
    const int64_t byteNs = baud > 0 ? int64_t(10e9 / baud) : 0;
    const int64_t frameNs = usbFrameNs_;
    std::vector<uint8_t> echo;
    for (size_t i = 0; i < count; ++i) {
        echo.clear();
        bus_.Transfer(data[i], baud, echo);
        int64_t due = nowNs;
        if (uartTiming_) {
            // Bytes go out back to back; each echo is complete with its stop bit.
            const int64_t start = lineFreeNs_ > nowNs ? lineFreeNs_ : nowNs;
            lineFreeNs_ = start + byteNs;
            due = lineFreeNs_;
        }
        due += delayNs;
        // The adapter collects echoes and hands them over when its frame
        // (or latency timer) ends. Rounding up keeps the queue in order.
        if (frameNs > 0)
            due = (due + frameNs - 1) / frameNs * frameNs;
        for (uint8_t e : echo)
            queue_.push_back(Echo{due, e});
    }
}

bool Server::Flush(int64_t nowNs)
{
    uint8_t out[4096];
    size_t n = 0;
    while (n < sizeof out && n < queue_.size() && queue_[n].dueNs <= nowNs)
        out[n] = queue_[n].byte, ++n;
    if (n == 0)
        return true;
    ssize_t w = write(master_, out, n);
    if (w > 0)
        queue_.erase(queue_.begin(), queue_.begin() + w);
    return w == ssize_t(n);
}

void Server::Run()
{
    // Timed waits of a few tens of microseconds must not be stretched by the
    // default 50 us timer slack.
    prctl(PR_SET_TIMERSLACK, 1UL);
    uint8_t buf[4096];
    bool blocked = false;
    while (!stop_) {
        int64_t now = NowNs();
        if (!queue_.empty() && queue_.front().dueNs <= now)
            blocked = !Flush(now);
        timespec ts{};
        timespec* timeout = nullptr;
        if (!queue_.empty() && !blocked) {
            int64_t left = queue_.front().dueNs - NowNs();
            if (left < SpinBelowNs) {
                // Spin to the due time, still taking in what the host sends.
                left = 0;
            }
            if (left > 0)
                left -= SpinBelowNs / 2;
            ts.tv_sec = time_t(left / 1000000000);
            ts.tv_nsec = long(left % 1000000000);
            timeout = &ts;
        }
        pollfd fds[2] = {{master_, short(POLLIN | (blocked ? POLLOUT : 0)), 0}, {wake_, POLLIN, 0}};
        int r = ppoll(fds, 2, timeout, nullptr);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            if (read(wake_, &v, sizeof v) < 0) {
            }
        }
        if (fds[0].revents & POLLOUT)
            blocked = false;
        if (fds[0].revents & POLLIN) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0)
                Serve(buf, size_t(n), NowNs());
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Cannot happen while the slave handle is held; never spin on it.
            timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
}

}  // namespace owsim
