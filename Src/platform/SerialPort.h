// The small serial port interface below the 1-Wire driver. The driver sees
// only this class: the POSIX implementation sits behind it, and so does the
// in-memory double of the tests (a Win32 one can follow).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Opens the port of the platform name (see ResolvePortName) raw at
    // `baud`, 8N1, no flow control, exclusive.
    virtual bool Open(const std::string& name, int baud) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Asks the driver to hand over input at once instead of batching it
    // (a USB adapter otherwise holds echoes for its latency timer, up to
    // 16 ms). False where the port has no such setting; that is no error.
    virtual bool SetLowLatency() { return false; }

    // Changes the speed and keeps every other line setting. The modem lines
    // are not touched: they stay as raised at open (on a USB adapter each
    // change is a control transfer of its own).
    virtual bool SetBaud(int baud) = 0;
    // Modem lines. A port without them (a pseudo-terminal) counts as success.
    virtual bool SetDtr(bool on) = 0;
    virtual bool SetRts(bool on) = 0;

    // Writes up to `count` bytes, waiting for room in the output until
    // `deadlineUs` (NowUs clock). Returns the number of bytes accepted.
    virtual int64_t Write(const uint8_t* data, int64_t count, int64_t deadlineUs) = 0;
    // Bytes received and not yet read.
    virtual int64_t Pending() = 0;
    // Reads at most `count` pending bytes without waiting; returns how many.
    virtual int64_t Read(uint8_t* buffer, int64_t count) = 0;
    // Drops every byte received and not yet read.
    virtual void Discard() = 0;
    // Waits until at least `count` bytes are pending or the deadline passes.
    // Ends the moment the bytes are there; never spins.
    virtual bool WaitPending(int64_t count, int64_t deadlineUs) = 0;

    // The device went away under an open handle (USB adapter unplugged):
    // every exchange fails from now on until the port is reopened.
    virtual bool Lost() const = 0;

    // The open descriptor, for the one write the fatal-error handler makes
    // on its own (see FatalOffWrite); -1 where there is none.
    virtual int Handle() const { return -1; }

    // Monotonic clock and sleep used for every time limit of the driver.
    virtual int64_t NowUs();
    virtual void SleepMs(int ms);
};

// Serial port on a POSIX terminal device (termios).
class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort() = default;
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    bool Open(const std::string& name, int baud) override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    bool SetLowLatency() override;
    bool SetBaud(int baud) override;
    bool SetDtr(bool on) override;
    bool SetRts(bool on) override;
    int64_t Write(const uint8_t* data, int64_t count, int64_t deadlineUs) override;
    int64_t Pending() override;
    int64_t Read(uint8_t* buffer, int64_t count) override;
    void Discard() override;
    bool WaitPending(int64_t count, int64_t deadlineUs) override;
    bool Lost() const override { return lost_; }
    int Handle() const override { return fd_; }

    // The device path that Open resolved the name to (for messages and tests).
    const std::string& DevicePath() const { return path_; }

private:
    bool SetModemLine(int line, bool on);
    // Moves what the kernel holds into in_; false when the port is gone.
    bool Drain();
    void MarkLostOn(int err);

    int fd_ = -1;
    bool lost_ = false;
    std::string path_;
    // Input taken from the kernel but not yet read by the driver. Keeping it
    // here lets a wait for n bytes sleep in poll() while fewer are pending
    // (poll() reports a readable port at once as long as input is unread).
    std::vector<uint8_t> in_;
    size_t inHead_ = 0;
};

// Platform name -> device path. "COM" + n (n >= 1) is `folder` + "COM" + n
// when that entry exists (a symlink the user made, even one left dangling by
// an unplugged adapter), else /dev/ttyS(n-1). Any other name is a path.
// Returns "" for a name that names no port ("COM0", "COM").
std::string ResolvePortName(const std::string& name, const std::string& folder);

// Where Open looks for "COM" + n links: the program folder. Until
// SetProgramFolder hands over its own (SetPortFolderSource(ProgramFolder)),
// the folder of the running executable; nullptr goes back to that.
void SetPortFolderSource(std::string (*source)());

// Monotonic microseconds and a plain sleep, for code without a port at hand.
int64_t MonotonicUs();
void SleepMilliseconds(int ms);
