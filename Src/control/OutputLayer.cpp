#include "control/OutputLayer.h"

#include "records/Log.h"

OutputLayer::OutputLayer(MessageSink sink, OffPublisher publish)
    : sink_(std::move(sink)), publish_(publish), label_([](int output) { return "Выход " + std::to_string(output); })
{
}

OutputLayer::~OutputLayer()
{
    if (device_) device_->Close();
    device_.reset();
    Publish();
}

bool OutputLayer::DeviceAnswers() const { return device_ && device_->IsOpen() && !device_->Lost(); }

std::string OutputLayer::DeviceName() const { return device_ ? device_->Name() : std::string(); }

void OutputLayer::Publish()
{
    if (!publish_) return;
    publish_(DeviceAnswers() ? device_->OffWrite(urgent_) : FatalOffWrite{});
}

void OutputLayer::SetUrgent(uint8_t outputs)
{
    urgent_ = outputs;
    Publish();
}

bool OutputLayer::WriteNow(uint8_t changed, int64_t nowMs)
{
    if (device_->Write(state_, changed, urgent_)) {
        written_ = state_;
        everWritten_ = true;
        lastWriteMs_ = nowMs;
        return true;
    }
    // Lost (unplugged, hung up): said once, then tried again once a second
    // without a word until a write goes through again.
    device_->Close();
    Publish();
    lastAttemptMs_ = nowMs;
    if (!failTold_) sink_("Потеряна связь с устройством вывода " + device_->Name(), MsgError);
    failTold_ = wasLost_ = true;
    return false;
}

bool OutputLayer::TryOpen(int64_t nowMs)
{
    lastAttemptMs_ = nowMs;
    std::string reason;
    if (!device_->Open(reason)) {
        if (!failTold_) sink_("Не удалось открыть устройство вывода " + device_->Name() + ": " + reason, MsgError);
        failTold_ = true;
        return false;
    }
    // Whatever the lines held before (a port's power-on state, a board that
    // kept its relays), they get the whole state now; a device is back only
    // when that write goes through (one that opens and fails at once is
    // not said back and lost again every second).
    Publish();
    if (!WriteNow(0xFF, nowMs)) return false;
    if (failTold_)
        sink_(wasLost_ ? "Связь с устройством вывода " + device_->Name() + " восстановлена"
                       : "Устройство вывода " + device_->Name() + " открыто",
              MsgInfo);
    failTold_ = wasLost_ = false;
    return true;
}

void OutputLayer::Choose(std::unique_ptr<OutputDevice> device, int64_t nowMs)
{
    state_ = 0;
    if (device_) {
        if (DeviceAnswers()) device_->Write(0, 0xFF, urgent_);
        device_->Close();
    }
    device_ = std::move(device);
    Publish();
    everWritten_ = false;
    failTold_ = wasLost_ = false;
    refusedTold_ = 0;
    written_ = 0;
    if (device_) TryOpen(nowMs);
}

void OutputLayer::Put(uint8_t state, int64_t nowMs)
{
    if (device_) {
        const uint8_t missing = static_cast<uint8_t>(state & ~device_->Outputs());
        for (int n = 1; n <= OutputCount; ++n) {
            const uint8_t bit = OutputBit(n);
            if (!(missing & bit) || (refusedTold_ & bit)) continue;
            refusedTold_ = static_cast<uint8_t>(refusedTold_ | bit);
            // Only a relay board has fewer than eight outputs.
            sink_(label_(n) + " не включён: на плате " + device_->Name() + " только " +
                      std::to_string(__builtin_popcount(device_->Outputs())) + " реле",
                  MsgError);
        }
        state = static_cast<uint8_t>(state & device_->Outputs());
    }
    state_ = state;
    if (!device_) return;  // kept and shown, written nowhere
    if (!DeviceAnswers()) {
        // TryOpen writes the whole state when the device is back.
        if (nowMs - lastAttemptMs_ >= OutputRetryMs - OutputClockSlackMs) TryOpen(nowMs);
        return;
    }
    const bool refresh = !everWritten_ || nowMs - lastWriteMs_ >= OutputRefreshMs - OutputClockSlackMs;
    if (refresh) WriteNow(0xFF, nowMs);
    else if (state_ != written_) WriteNow(static_cast<uint8_t>(state_ ^ written_), nowMs);
}

void OutputLayer::Shut()
{
    state_ = 0;
    if (!device_) return;
    if (DeviceAnswers()) WriteNow(0xFF, 0);
    device_->Close();
    Publish();
}
