/*
 * Supplies the driver with serial ports for tests through its port factory: one simulated in
 * memory, one that wraps the real POSIX port and records calls. Each fixture sets a file-level
 * pointer that its factory or ports use to find it, so a later fixture of the same kind takes the
 * pointer over. In memory, written bytes pass through the bus model and become timed echoes in one
 * sorted queue, which reads compare with the virtual clock. Waiting and sleeping move that clock;
 * writing and reading do not.
 */
#include "SimMemoryPort.h"

#include <algorithm>
#include <memory>

#include "bus/OWire_Module.h"

namespace {

SimMemoryBus* CurrentMemory = nullptr;
SimRecordingPorts* CurrentRecording = nullptr;

// Ten bit times per byte, in whole microseconds: 115200 baud gives 86, 9600 gives 1041. A baud of
// zero or less gives 0 rather than a division by zero.
int64_t ByteUs(int baud) { return baud > 0 ? 10000000 / baud : 0; }

}  // namespace

// Byte 0 is the type, 1 to 6 the number and 7 the CRC, which is copied and not recomputed.
OW_SN SimSn(const owsim::Rom& rom)
{
    OW_SN sn;
    sn.Type = rom[0];
    for (int i = 0; i < 6; ++i)
        sn.Number[i] = rom[1 + i];
    sn.CRC = rom[7];
    return sn;
}

owsim::Rom SimRom(const OW_SN& sn)
{
    owsim::Rom rom{};
    rom[0] = sn.Type;
    for (int i = 0; i < 6; ++i)
        rom[1 + i] = sn.Number[i];
    rom[7] = sn.CRC;
    return rom;
}

// The first bit on the bus becomes the key's highest bit, so comparing keys as plain numbers gives
// the search order. A first byte of 0x10 puts 0x08 at the top of the key and 0x28 puts 0x14, so
// 0x10 is met first.
uint64_t SimTreeKey(const owsim::Rom& rom)
{
    uint64_t key = 0;
    for (int pos = 0; pos < 64; ++pos)
        if (rom[size_t(pos / 8)] >> (pos % 8) & 1)
            key |= uint64_t(1) << (63 - pos);
    return key;
}

// Holds no state but a reference: line state, queue and trace live in SimMemoryBus, so a test can
// still look at them after the driver has dropped the port.
class SimMemoryPort final : public SerialPort {
public:
    explicit SimMemoryPort(SimMemoryBus& m) : m_(m) {}

    bool Open(const std::string& name, int baud) override
    {
        PortEvent e{PortEvent::Open};
        e.atUs = m_.nowUs;
        e.value = baud;
        e.name = name;
        // A refused open is traced too, but leaves the open flag, baud and queue as they were.
        e.result = !m_.failOpen;
        m_.events.push_back(e);
        if (m_.failOpen)
            return false;
        m_.open = true;
        m_.baud = baud;
        m_.input_.clear();
        return true;
    }
    void Close() override
    {
        Record(PortEvent::Close, 0);
        m_.open = false;
    }
    bool IsOpen() const override { return m_.open; }
    bool SetLowLatency() override
    {
        Record(PortEvent::LowLatency, 1, m_.lowLatency);
        return m_.lowLatency;
    }
    bool SetBaud(int baud) override
    {
        // A refused change keeps the old baud, which still sets both the echo timing and the speed
        // the bus model sees.
        bool ok = !m_.failBaud && !m_.vanished;
        Record(PortEvent::Baud, baud, ok);
        if (ok)
            m_.baud = baud;
        return ok;
    }
    bool SetDtr(bool on) override
    {
        Record(PortEvent::Dtr, on);
        m_.dtr = on;
        return true;
    }
    bool SetRts(bool on) override
    {
        Record(PortEvent::Rts, on);
        m_.rts = on;
        return true;
    }
    // Takes the bytes at once, without moving the clock; the deadline is only recorded. The result
    // may be short: with acceptLimit 3, a write of 5 returns 3 and only those 3 reach the bus.
    int64_t Write(const uint8_t* data, int64_t count, int64_t deadlineUs) override
    {
        int64_t accepted = m_.vanished ? 0 : count;
        if (m_.acceptLimit >= 0)
            accepted = std::min(accepted, m_.acceptLimit);
        PortEvent e{PortEvent::Write};
        e.atUs = m_.nowUs;
        e.value = count;
        e.limitUs = deadlineUs - m_.nowUs;
        e.bytes.assign(data, data + accepted);
        m_.events.push_back(e);
        std::vector<TimedByte> echoes;
        std::vector<uint8_t> one;
        std::vector<TimedByte> mine;
        for (int64_t i = 0; i < accepted; ++i) {
            one.clear();
            m_.bus.Transfer(data[i], m_.baud, one);
            // At 115200 baud the second byte (i = 1) echoes 2 * 86 = 172 us after the write.
            int64_t at = m_.nowUs + (m_.uartTiming ? (i + 1) * ByteUs(m_.baud) : 0);
            // Rounds up to the next frame end: with frames of 1000 us, 1041 becomes 2000, while
            // 1000 stays 1000.
            if (m_.frameUs > 0)
                at = (at + m_.frameUs - 1) / m_.frameUs * m_.frameUs;
            mine.clear();
            for (uint8_t b : one)
                mine.push_back(TimedByte{b, at});
            if (m_.byteFilter)
                m_.byteFilter(m_.byteIndex_, mine);
            ++m_.byteIndex_;
            echoes.insert(echoes.end(), mine.begin(), mine.end());
        }
        // Runs even when no byte was accepted, and such a write still uses up an index.
        if (m_.filter)
            m_.filter(m_.writeIndex_, echoes);
        ++m_.writeIndex_;
        for (const TimedByte& t : echoes)
            m_.input_.push_back(t);
        // Filters may move echoes and earlier ones may still be queued, while Read and WaitPending
        // need the earliest in front. The stable sort keeps bus order among equal times, as when a
        // frame delivers several bytes together.
        std::stable_sort(m_.input_.begin(), m_.input_.end(),
                         [](const TimedByte& a, const TimedByte& b) { return a.atUs < b.atUs; });
        return accepted;
    }
    int64_t Pending() override { return m_.vanished ? 0 : m_.Pending(); }
    int64_t Read(uint8_t* buffer, int64_t count) override
    {
        int64_t n = 0;
        // Never waits: it stops at the first byte that has yet to arrive, so the result may be
        // short or 0.
        while (n < count && !m_.vanished && !m_.input_.empty() && m_.input_.front().atUs <= m_.nowUs) {
            buffer[n++] = m_.input_.front().byte;
            m_.input_.pop_front();
        }
        Record(PortEvent::Read, n);
        return n;
    }
    void Discard() override
    {
        // Recorded before the bytes go, so the event holds how many had arrived.
        Record(PortEvent::Discard, m_.Pending());
        // Bytes still on the wire are not in the input yet: they arrive later.
        while (!m_.input_.empty() && m_.input_.front().atUs <= m_.nowUs)
            m_.input_.pop_front();
    }
    // Jumps the clock instead of sleeping. With echoes at 86, 172 and 258, waiting for 2 moves it
    // from 0 to 172. When too few bytes are queued or the last one needed comes after the
    // deadline, the clock goes to the deadline and the wait fails. The clock never runs backwards.
    bool WaitPending(int64_t count, int64_t deadlineUs) override
    {
        PortEvent e{PortEvent::Wait};
        e.atUs = m_.nowUs;
        e.value = count;
        e.limitUs = deadlineUs - m_.nowUs;
        bool ok = false;
        if (!m_.vanished && count >= 1 && int64_t(m_.input_.size()) >= count) {
            const int64_t at = m_.input_[size_t(count - 1)].atUs;
            if (at <= deadlineUs) {
                m_.nowUs = std::max(m_.nowUs, at);
                ok = true;
            }
        }
        if (!ok)
            m_.nowUs = std::max(m_.nowUs, deadlineUs);
        e.result = ok;
        m_.events.push_back(e);
        return ok;
    }
    bool Lost() const override { return m_.vanished; }
    int64_t NowUs() override { return m_.nowUs; }
    void SleepMs(int ms) override
    {
        Record(PortEvent::Sleep, ms);
        m_.nowUs += int64_t(ms) * 1000;
    }

private:
    void Record(PortEvent::Kind kind, int64_t value, bool result = true)
    {
        PortEvent e{kind};
        e.atUs = m_.nowUs;
        e.value = value;
        e.result = result;
        m_.events.push_back(e);
    }
    SimMemoryBus& m_;
};

SimMemoryBus::SimMemoryBus()
{
    // Set before the factory goes in, since the lambda captures nothing and follows this pointer
    // whenever the driver asks for a port.
    CurrentMemory = this;
    OW_SetPortFactory([]() -> SerialPort* { return new SimMemoryPort(*CurrentMemory); });
    OW_Init();
}

SimMemoryBus::~SimMemoryBus()
{
    // Closing comes first because a port's Close writes to this object's trace.
    OW_CloseAll();
    OW_SetPortFactory(nullptr);
    CurrentMemory = nullptr;
}

// Filters count from 0 again; queued echoes, clock and line state stay.
void SimMemoryBus::ClearEvents()
{
    events.clear();
    writeIndex_ = 0;
    byteIndex_ = 0;
}

std::vector<PortEvent> SimMemoryBus::Of(PortEvent::Kind kind) const
{
    std::vector<PortEvent> out;
    for (const PortEvent& e : events)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

int64_t SimMemoryBus::Pending() const
{
    return std::count_if(input_.begin(), input_.end(), [&](const TimedByte& t) { return t.atUs <= nowUs; });
}

int64_t SimMemoryBus::InFlight() const { return int64_t(input_.size()) - Pending(); }

// The real POSIX port, with every call recorded.
class SimRecordingPort final : public SerialPort {
public:
    bool Open(const std::string& name, int baud) override
    {
        bool ok = port_.Open(name, baud);
        PortEvent e{PortEvent::Open};
        e.value = baud;
        e.name = name;
        e.result = ok;
        Push(e);
        return ok;
    }
    void Close() override
    {
        port_.Close();
        Push(PortEvent{PortEvent::Close});
    }
    bool IsOpen() const override { return port_.IsOpen(); }
    bool SetLowLatency() override { return Note(PortEvent::LowLatency, 1, port_.SetLowLatency()); }
    bool SetBaud(int baud) override { return Note(PortEvent::Baud, baud, port_.SetBaud(baud)); }
    bool SetDtr(bool on) override { return Note(PortEvent::Dtr, on, port_.SetDtr(on)); }
    bool SetRts(bool on) override { return Note(PortEvent::Rts, on, port_.SetRts(on)); }
    int64_t Write(const uint8_t* data, int64_t count, int64_t deadlineUs) override
    {
        int64_t n = port_.Write(data, count, deadlineUs);
        PortEvent e{PortEvent::Write};
        e.value = count;
        e.limitUs = n;
        // A negative result is recorded as no bytes, while limitUs keeps the result itself.
        e.bytes.assign(data, data + std::max<int64_t>(n, 0));
        Push(e);
        return n;
    }
    int64_t Pending() override { return port_.Pending(); }
    int64_t Read(uint8_t* buffer, int64_t count) override { return port_.Read(buffer, count); }
    void Discard() override { port_.Discard(); }
    bool WaitPending(int64_t count, int64_t deadlineUs) override
    {
        PortEvent e{PortEvent::Wait};
        e.value = count;
        // Worked out before the wait, which uses up the time left.
        e.limitUs = deadlineUs - port_.NowUs();
        e.result = port_.WaitPending(count, deadlineUs);
        Push(e);
        return e.result;
    }
    bool Lost() const override { return port_.Lost(); }

private:
    bool Note(PortEvent::Kind kind, int64_t value, bool ok)
    {
        PortEvent e{kind};
        e.value = value;
        e.result = ok;
        Push(e);
        return ok;
    }
    // Does not stamp atUs, which stays 0 in these events; with no fixture in place the event is
    // dropped.
    void Push(const PortEvent& e)
    {
        if (CurrentRecording)
            CurrentRecording->events.push_back(e);
    }
    PosixSerialPort port_;
};

SimRecordingPorts::SimRecordingPorts()
{
    CurrentRecording = this;
    OW_SetPortFactory([]() -> SerialPort* { return new SimRecordingPort; });
    OW_Init();
}

SimRecordingPorts::~SimRecordingPorts()
{
    // Ports close while the pointer is still set, so their Close events have a list to go to.
    OW_CloseAll();
    OW_SetPortFactory(nullptr);
    CurrentRecording = nullptr;
}

std::vector<PortEvent> SimRecordingPorts::Of(PortEvent::Kind kind) const
{
    std::vector<PortEvent> out;
    for (const PortEvent& e : events)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}
