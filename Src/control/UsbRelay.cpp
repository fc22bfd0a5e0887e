/*
 * Drives a USB relay board by sending one frame per relay over a serial port. Open must succeed
 * before Write sends anything; Write turns a state byte and its changed bits into ordered frames
 * and sends them in one call. A failed or short write marks the board lost, and Write then refuses
 * until Open succeeds or Close clears the mark. OffWrite prepares the frames that switch
 * everything off, without sending them.
 */
#include "control/UsbRelay.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/SerialPort.h"

namespace {

// 32 bytes at 9600 baud leave the chip in 33 ms; the kernel takes them at
// once, so the wait is for a port that has stopped taking anything.
constexpr int64_t WriteLimitUs = 200000;

}  // namespace

std::array<uint8_t, RelayFrameBytes> RelayFrame(int relay, bool on)
{
    const auto r = static_cast<uint8_t>(relay);
    const uint8_t s = on ? 1 : 0;
    // Relay 2 on gives A0 02 01 A3; the cast keeps the sum to one byte.
    return {RelayFrameStart, r, s, static_cast<uint8_t>(RelayFrameStart + r + s)};
}

UsbRelayOutput::UsbRelayOutput(int comPort, int relays, std::unique_ptr<SerialPort> port)
    : comPort_(comPort),
      relays_(relays < 1 ? 1 : relays > MaxRelays ? MaxRelays : relays),
      port_(port ? std::move(port) : std::make_unique<PosixSerialPort>())
{
}

UsbRelayOutput::~UsbRelayOutput() { Close(); }

std::string UsbRelayOutput::Name() const { return "Реле USB (COM" + std::to_string(comPort_) + ")"; }

bool UsbRelayOutput::Open(std::string& reason)
{
    Close();
    const std::string name = "COM" + std::to_string(comPort_);
    // Cleared so that a failure which sets no errno is told apart below: err 0 becomes the "not a
    // serial port" text.
    errno = 0;
    if (!port_->Open(name, RelayBaud)) {
        const int err = errno;
        switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            reason = "нет порта " + name + " (плата не подключена?)";
            break;
        case EACCES:
        case EPERM:
            reason = "нет прав на порт " + name + " (пользователь не в группе dialout)";
            break;
        case EBUSY:
            reason = "порт " + name + " занят другой программой";
            break;
        default:
            reason = err ? name + ": " + std::strerror(err) : name + " не последовательный порт";
            break;
        }
        return false;
    }
    lost_ = false;
    return true;
}

void UsbRelayOutput::Close()
{
    port_->Close();
    lost_ = false;
}

bool UsbRelayOutput::IsOpen() const { return port_->IsOpen(); }

bool UsbRelayOutput::Lost() const { return lost_ || port_->Lost(); }

// One bit per relay from bit 0 up: 4 relays give 0x0F, 8 give 0xFF.
uint8_t UsbRelayOutput::Outputs() const { return static_cast<uint8_t>((1u << relays_) - 1); }

namespace {

// The frames for the relays of `which` that are to be `on`, in relay order.
void AddFrames(std::vector<uint8_t>& frames, int relays, uint8_t which, uint8_t state, bool on)
{
    for (int r = 1; r <= relays; ++r) {
        const uint8_t bit = OutputBit(r);
        // Skips a relay outside the mask, and one whose wanted level belongs to the other pass.
        if (!(which & bit) || ((state & bit) != 0) != on) continue;
        const auto f = RelayFrame(r, on);
        frames.insert(frames.end(), f.begin(), f.end());
    }
}

}  // namespace

bool UsbRelayOutput::Write(uint8_t state, uint8_t changed, uint8_t urgent)
{
    if (!port_->IsOpen() || Lost()) return false;
    std::vector<uint8_t> frames;
    // With state 0x02 and changed 0x03, relay 1 goes off before relay 2 comes on.
    AddFrames(frames, relays_, changed & urgent, state, false);
    AddFrames(frames, relays_, changed & ~urgent, state, false);
    AddFrames(frames, relays_, changed, state, true);
    if (frames.empty()) return true;
    const auto count = static_cast<int64_t>(frames.size());
    // The deadline is a point on the port's own clock. A short count is a failure too, since the
    // last frames, or part of one, did not go out.
    if (port_->Write(frames.data(), count, port_->NowUs() + WriteLimitUs) == count) return true;
    lost_ = true;  // unplugged (EIO, hang-up), or a port that takes nothing
    return false;
}

FatalOffWrite UsbRelayOutput::OffWrite(uint8_t urgent) const
{
    FatalOffWrite off;
    off.fd = port_->IsOpen() ? port_->Handle() : -1;
    std::vector<uint8_t> frames;
    // State 0 with on false matches each relay in the mask, whatever was written before; the two
    // masks together cover the board once, at most 32 bytes.
    AddFrames(frames, relays_, urgent, 0, false);
    AddFrames(frames, relays_, static_cast<uint8_t>(~urgent), 0, false);
    for (uint8_t b : frames) off.bytes[off.count++] = b;
    return off;
}
