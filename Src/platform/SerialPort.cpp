#include "platform/SerialPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/ProgramPath.h"

int64_t MonotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SleepMilliseconds(int ms)
{
    if (ms <= 0)
        return;
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

int64_t SerialPort::NowUs() { return MonotonicUs(); }
void SerialPort::SleepMs(int ms) { SleepMilliseconds(ms); }

namespace {

// The folder of the running executable, ending with "/".
std::string ExeFolder()
{
    const std::string folder = ExecutableFolder();
    return folder.empty() ? "./" : folder;
}

std::string (*PortFolderSource)() = ExeFolder;

}  // namespace

void SetPortFolderSource(std::string (*source)()) { PortFolderSource = source ? source : ExeFolder; }

std::string ResolvePortName(const std::string& name, const std::string& folder)
{
    // Windows treats "com1" and "COM1" alike.
    if (name.size() < 4 || strncasecmp(name.c_str(), "COM", 3) != 0)
        return name;
    unsigned long n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        char c = name[i];
        if (c < '0' || c > '9' || i > 8)  // at most six digits
            return name;
        n = n * 10 + unsigned(c - '0');
    }
    if (n == 0)
        return "";
    std::string local = folder + "COM" + std::to_string(n);
    struct stat st{};
    // lstat: a link left dangling by an unplugged adapter still names this
    // port; falling through to a built-in ttyS would open the wrong device.
    if (lstat(local.c_str(), &st) == 0)
        return local;
    return "/dev/ttyS" + std::to_string(n - 1);
}

namespace {

bool SpeedOf(int baud, speed_t* speed)
{
    switch (baud) {
    case 1200: *speed = B1200; return true;
    case 2400: *speed = B2400; return true;
    case 4800: *speed = B4800; return true;
    case 9600: *speed = B9600; return true;
    case 19200: *speed = B19200; return true;
    case 38400: *speed = B38400; return true;
    case 57600: *speed = B57600; return true;
    case 115200: *speed = B115200; return true;
    case 230400: *speed = B230400; return true;
    default: return false;
    }
}

// Errors that mean the device is gone rather than busy.
bool IsGoneError(int err) { return err == EIO || err == ENXIO || err == ENODEV || err == EBADF; }

timespec Remaining(int64_t deadlineUs)
{
    int64_t left = deadlineUs - MonotonicUs();
    if (left < 0)
        left = 0;
    return timespec{time_t(left / 1000000), long(left % 1000000) * 1000L};
}

}  // namespace

PosixSerialPort::~PosixSerialPort() { Close(); }

bool PosixSerialPort::Open(const std::string& name, int baud)
{
    Close();
    path_ = ResolvePortName(name, PortFolderSource());
    speed_t speed;
    if (path_.empty() || !SpeedOf(baud, &speed))
        return false;
    int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {  // not a terminal
        close(fd);
        return false;
    }
    // Exclusive, as a COM port is on Windows. Root is exempt; that is fine.
    ioctl(fd, TIOCEXCL);
    cfmakeraw(&tio);  // also clears PARMRK and ISTRIP, which would alter 0xFF echoes
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // VMIN 1 with O_NONBLOCK: an empty input reads as EAGAIN, so a read of
    // 0 bytes can only mean a hung-up port (VMIN 0 would read 0 when empty).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetspeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return false;
    }
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    lost_ = false;
    in_.clear();
    inHead_ = 0;
    return true;
}

void PosixSerialPort::Close()
{
    if (fd_ >= 0) {
        // A pty keeps the exclusive flag past the last close (its master is
        // still open), which would lock out the next open by a non-root user.
        ioctl(fd_, TIOCNXCL);
        close(fd_);
    }
    fd_ = -1;
    lost_ = false;
    in_.clear();
    inHead_ = 0;
}

void PosixSerialPort::MarkLostOn(int err)
{
    if (IsGoneError(err))
        lost_ = true;
}

bool PosixSerialPort::SetBaud(int baud)
{
    speed_t speed;
    if (fd_ < 0 || !SpeedOf(baud, &speed))
        return false;
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) {
        MarkLostOn(errno);
        return false;
    }
    cfsetspeed(&tio, speed);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
        MarkLostOn(errno);
        return false;
    }
    // DTR and RTS keep the state they had: a speed change does not drop them,
    // and raising them again would cost a USB control transfer each.
    return true;
}

bool PosixSerialPort::SetLowLatency()
{
    if (fd_ < 0)
        return false;
    // FTDI's and most USB serial drivers then set their latency timer to
    // 1 ms. Pseudo-terminals and plain UARTs refuse (ENOTTY, EINVAL).
    serial_struct ss{};
    if (ioctl(fd_, TIOCGSERIAL, &ss) != 0)
        return false;
    if (ss.flags & ASYNC_LOW_LATENCY)
        return true;
    ss.flags |= ASYNC_LOW_LATENCY;
    return ioctl(fd_, TIOCSSERIAL, &ss) == 0;
}

bool PosixSerialPort::SetModemLine(int line, bool on)
{
    if (fd_ < 0)
        return false;
    int bits = line;
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0)
        return true;
    // Pseudo-terminals and some adapters have no modem lines.
    if (errno == ENOTTY || errno == EINVAL)
        return true;
    MarkLostOn(errno);
    return false;
}

bool PosixSerialPort::SetDtr(bool on) { return SetModemLine(TIOCM_DTR, on); }
bool PosixSerialPort::SetRts(bool on) { return SetModemLine(TIOCM_RTS, on); }

bool PosixSerialPort::Drain()
{
    if (fd_ < 0 || lost_)
        return false;
    if (inHead_ > 0 && inHead_ == in_.size()) {
        in_.clear();
        inHead_ = 0;
    }
    uint8_t chunk[4096];
    for (;;) {
        ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            try {
                in_.insert(in_.end(), chunk, chunk + n);
            } catch (const std::bad_alloc&) {
                return true;  // leave the rest in the kernel
            }
            if (size_t(n) < sizeof chunk)
                return true;  // all there was; spare the syscall that says so
            continue;
        }
        if (n == 0) {  // a hung-up terminal reads as end of file
            lost_ = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        MarkLostOn(errno);
        return !lost_;
    }
}

int64_t PosixSerialPort::Write(const uint8_t* data, int64_t count, int64_t deadlineUs)
{
    if (fd_ < 0 || lost_ || count <= 0)
        return 0;
    int64_t done = 0;
    while (done < count) {
        ssize_t n = write(fd_, data + done, size_t(count - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            MarkLostOn(errno);
            break;
        }
        // Output full: wait for room, taking in echoes meanwhile so that a
        // long block cannot stall on a full input side.
        if (MonotonicUs() >= deadlineUs)
            break;
        pollfd pfd{fd_, POLLOUT | POLLIN, 0};
        timespec left = Remaining(deadlineUs);
        int r = ppoll(&pfd, 1, &left, nullptr);
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            lost_ = true;
            break;
        }
        if (r > 0 && (pfd.revents & POLLIN) && !Drain())
            break;
    }
    return done;
}

int64_t PosixSerialPort::Pending()
{
    Drain();
    return int64_t(in_.size() - inHead_);
}

int64_t PosixSerialPort::Read(uint8_t* buffer, int64_t count)
{
    if (int64_t(in_.size() - inHead_) < count)
        Drain();
    int64_t avail = int64_t(in_.size() - inHead_);
    int64_t n = count < avail ? count : avail;
    if (n <= 0)
        return 0;
    std::memcpy(buffer, in_.data() + inHead_, size_t(n));
    inHead_ += size_t(n);
    return n;
}

void PosixSerialPort::Discard()
{
    in_.clear();
    inHead_ = 0;
    if (fd_ < 0 || lost_)
        return;
    // On a hung-up terminal (adapter unplugged) the flush fails with EIO.
    if (tcflush(fd_, TCIFLUSH) != 0)
        MarkLostOn(errno);
}

bool PosixSerialPort::WaitPending(int64_t count, int64_t deadlineUs)
{
    if (fd_ < 0 || lost_)
        return false;
    // No read before the first poll: right after a write nothing is there
    // yet, and poll() returns at once for input already in the kernel.
    for (;;) {
        if (int64_t(in_.size() - inHead_) >= count)
            return true;
        pollfd pfd{fd_, POLLIN, 0};
        timespec left = Remaining(deadlineUs);
        int r = ppoll(&pfd, 1, &left, nullptr);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r == 0)
            return false;  // deadline passed with nothing more
        if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLIN)) {
            lost_ = true;
            return false;
        }
        if (!Drain())
            return false;
    }
}
