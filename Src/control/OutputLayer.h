// The output layer: one byte of outputs on the device the operator chose.
// A state is written when it changes, once when the device is opened, and
// once a second as a refresh (a board that lost its supply meanwhile gets
// it back). A device that cannot be opened or is lost is said once and
// tried again once a second, quietly; when it is back it gets the current
// state at once. Nothing here knows the column's functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/OutputDevice.h"

constexpr int64_t OutputRefreshMs = 1000;
constexpr int64_t OutputRetryMs = 1000;
// Ticks come a period apart give or take the scheduler: a tick a few
// milliseconds early must not put the refresh or the retry off by a second.
constexpr int64_t OutputClockSlackMs = 100;

class OutputLayer {
public:
    using MessageSink = std::function<void(const std::string& text, uint8_t level)>;
    // How an output is named in the message that refuses it ("Выход 7").
    using OutputLabel = std::function<std::string(int output)>;
    using OffPublisher = void (*)(const FatalOffWrite& off);

    // publish: where the fatal-error handler's off write goes whenever the
    // device opens or closes (the program's FatalSetOffWrite; none in tests).
    explicit OutputLayer(MessageSink sink, OffPublisher publish = nullptr);
    ~OutputLayer();
    OutputLayer(const OutputLayer&) = delete;
    OutputLayer& operator=(const OutputLayer&) = delete;

    // The device chosen anew (nullptr: none): every output off on the one
    // in use, which is closed; the new one opened and every output off.
    void Choose(std::unique_ptr<OutputDevice> device, int64_t nowMs);
    // The state wanted now: written when due (see above). Outputs the
    // device does not have stay off, each said once.
    void Put(uint8_t state, int64_t nowMs);
    // Every output off at once and the device closed (exit).
    void Shut();

    // The outputs as the station commands them (those refused left out).
    uint8_t State() const { return state_; }
    bool HasDevice() const { return device_ != nullptr; }
    // Open and not lost.
    bool DeviceAnswers() const;
    std::string DeviceName() const;
    OutputDevice* Device() const { return device_.get(); }
    void SetOutputLabel(OutputLabel label) { label_ = std::move(label); }
    // The outputs whose off goes first, in every write and in the fatal
    // handler's (the heating's).
    void SetUrgent(uint8_t outputs);

private:
    bool TryOpen(int64_t nowMs);
    bool WriteNow(uint8_t changed, int64_t nowMs);
    void Publish();

    MessageSink sink_;
    OffPublisher publish_;
    OutputLabel label_;
    std::unique_ptr<OutputDevice> device_;
    uint8_t state_ = 0;
    uint8_t written_ = 0;
    bool everWritten_ = false;
    int64_t lastWriteMs_ = 0;
    int64_t lastAttemptMs_ = 0;
    bool failTold_ = false;  // the open failure or the loss has been said
    bool wasLost_ = false;   // the device was lost while running
    uint8_t refusedTold_ = 0;
    uint8_t urgent_ = 0;
};
