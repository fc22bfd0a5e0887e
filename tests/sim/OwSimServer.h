// Serves a Bus on a pseudo-terminal from its own thread: the host opens the
// slave side as its serial port; every byte it sends is read on the master,
// classified by the speed the host set, and answered with its echo.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "OwSimBus.h"
#include "OwSimColumn.h"
#include "RelayBoard.h"

namespace owsim {

int PtyHostBaud(int masterFd);

class Server {
public:
    explicit Server(Bus& bus);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Creates the pty and starts the service thread.
    bool Start(std::string* error = nullptr);
    // Stops the thread, closes the pty and removes the link made by SetLink.
    void Stop();
    bool Running() const { return running_; }

    std::string Path() const;  // slave path, "" while vanished or stopped
    // Keeps a symbolic link at `linkPath` pointing at the slave (a "COM1" in
    // a program folder). Replaced atomically when the pty changes.
    bool SetLink(const std::string& linkPath, std::string* error = nullptr);
    std::string LinkPath() const;

    // The port vanishes as an unplugged USB adapter does: the host's open
    // handle hangs up (EIO, POLLHUP) and the link points nowhere. Return
    // brings up a fresh pty (a new path) and re-points the link.
    bool Vanish();
    bool Return(std::string* error = nullptr);
    bool Vanished() const { return vanished_; }

    // Holds each echo back by the bytes' bit times at the host's speed (10
    // bit times per byte, back to back), so the host sees the physical bus.
    void SetUartTiming(bool on) { uartTiming_ = on; }
    bool UartTiming() const { return uartTiming_; }

    // USB adapter: echoes reach the host only at the ends of frames of this
    // length (1 ms for a USB serial chip at latency 1, 16 ms for an FTDI
    // chip's default latency timer), on top of UART timing and delay. 0: off.
    void SetUsbFrameMs(int ms) { usbFrameNs_ = int64_t(ms > 0 ? ms : 0) * 1000000; }
    int UsbFrameMs() const { return int(usbFrameNs_ / 1000000); }

    // Speed the host set last, read on the master (-1 when unknown).
    int HostBaud() const;

private:
    struct Echo {
        int64_t dueNs;
        uint8_t byte;
    };
    bool OpenPty(std::string* error);
    void ClosePty();
    bool StartThread();
    void StopThread();
    void Run();
    void Serve(const uint8_t* data, size_t count, int64_t nowUs);
    bool Flush(int64_t nowUs);
    bool PointLink(const std::string& target, std::string* error);

    Bus& bus_;
    mutable std::mutex mu_;
    int master_ = -1;
    int heldSlave_ = -1;  // keeps the slave side alive between host opens
    int wake_ = -1;
    std::string path_;
    std::string link_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> vanished_{false};
    std::atomic<bool> uartTiming_{false};
    std::atomic<int64_t> usbFrameNs_{0};
    std::deque<Echo> queue_;
    int64_t lineFreeNs_ = 0;
};

// A bus and its server together, with the control commands of the tool,
// the column model behind the bus and the relay board that switches it
// when they are set up.
struct Emulator {
    Bus bus;
    Server server{bus};
    std::unique_ptr<RelayBoard> board;   // before the column: it reads the board until it stops
    std::unique_ptr<ColumnHost> column;  // after the bus: it stops first
    ColumnHost& EnableColumn(const ColumnOptions& options)
    {
        column = std::make_unique<ColumnHost>(bus, options);
        PlugBoard();
        return *column;
    }
    // A board of 1 to 8 relays, not yet served (Start() it, or host it);
    // the column's relays then follow its states.
    RelayBoard& EnableBoard(int relays)
    {
        if (column)
            column->SetRelaySource(nullptr);
        board = std::make_unique<RelayBoard>(relays);
        PlugBoard();
        return *board;
    }
    // Runs one control command (see README); returns "ok ..." or "err ...".
    std::string Command(const std::string& line);

private:
    void PlugBoard()
    {
        // Relay n is output n; the column's pin table makes them functions.
        if (column && board)
            column->SetRelaySource([b = board.get()] { return b->States(); });
    }
};

}  // namespace owsim
