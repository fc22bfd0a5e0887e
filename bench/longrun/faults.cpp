/*
 * Turns a pick number into one disturbance, either a fault command to the emulator or an
 * operator's act in the program's windows. StartEpisode announces the episode to the host, acts,
 * and leaves a callback with host.After that ends it, so it returns long before the episode is
 * over. The host, the device list and the operator counts must therefore outlive the callbacks
 * still waiting. Bus faults end with true, which starts a recovery measurement; the window and
 * search episodes end with false.
 */
#include "faults.h"

#include <QAbstractButton>
#include <QWidget>
#include <iterator>

#include "platform/Controls.h"
#include "windows/Setting_Form.h"
#include "windows/WinFunct.h"

namespace longrun {

namespace {

// Both bounds passed to Rand are meant as reachable, and the list must not be empty: size 0 would
// ask for a number from 0 to -1.
Device& AnyDevice(EpisodeHost& host, std::vector<Device>& dev) { return dev[size_t(host.Rand(0, int(dev.size()) - 1))]; }

}  // namespace

// The position in the table is the case number in StartEpisode, so the two must be kept in the
// same order. A name listed twice gives its first position: "search" gives 13, never 14.
int PickOf(const std::string& kind)
{
    static const char* const names[] = {"scratchcrc", "dropecho", "extraecho", "delay-within", "delay-beyond", "nopresence",
                                         "noadapter", "remove-add", "vanish", "flaky", "poweron", "settings-window",
                                         "settings-window", "search", "search", "sensors-window"};
    // This catches a missing or surplus name, but not two names that have changed places.
    static_assert(std::size(names) == EpisodePicks);
    for (int i = 0; i < int(std::size(names)); ++i)
        if (kind == names[i]) return i;
    return -1;
}

// 14 is left out because it runs the same code as 13. 11 and 12 are both in, since successive
// openings of the settings window alternate between its buttons.
std::vector<int> WarmupTour() { return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15}; }

void StartEpisode(int pick, EpisodeHost& host, std::vector<Device>& devices, OperatorCounts& op)
{
    // The callbacks run after this function has returned, so they take a copy of this pointer.
    EpisodeHost* h = &host;
    switch (pick) {
    case 0: {
        Device& d = AnyDevice(host, devices);
        const std::string rom = owsim::RomText(d.rom);
        host.BeginEpisode("scratchcrc");
        host.Sim("fault scratchcrc " + rom + " on");
        host.After(host.Rand(5, 20) * 1000, [h, rom] {
            h->Sim("fault scratchcrc " + rom + " off");
            h->EndEpisode(true);
        });
        break;
    }
    case 1:
        host.BeginEpisode("dropecho");
        // No command takes this fault back: it carries a number instead of "on", and the episode
        // simply ends 3 s later.
        host.Sim("fault dropecho " + std::to_string(host.Rand(1, 8)));
        host.After(3000, [h] { h->EndEpisode(true); });
        break;
    case 2:
        host.BeginEpisode("extraecho");
        host.Sim("fault extraecho " + std::to_string(host.Rand(1, 8)));
        host.After(3000, [h] { h->EndEpisode(true); });
        break;
    case 3:
        host.BeginEpisode("delay-within");
        // The same command as in delay-beyond, only with a smaller number; 0 ends either of them.
        host.Sim("fault delay " + std::to_string(host.Rand(5, 20)));
        host.After(host.Rand(10, 30) * 1000, [h] {
            h->Sim("fault delay 0");
            h->EndEpisode(true);
        });
        break;
    case 4:
        host.BeginEpisode("delay-beyond");
        host.Sim("fault delay " + std::to_string(host.Rand(40, 100)));
        host.After(host.Rand(5, 15) * 1000, [h] {
            h->Sim("fault delay 0");
            h->EndEpisode(true);
        });
        break;
    case 5:
        host.BeginEpisode("nopresence");
        host.Sim("fault nopresence on");
        host.After(host.Rand(5, 20) * 1000, [h] {
            h->Sim("fault nopresence off");
            h->EndEpisode(true);
        });
        break;
    case 6:
        host.BeginEpisode("noadapter");
        host.Sim("fault noadapter on");
        host.After(host.Rand(5, 30) * 1000, [h] {
            h->Sim("fault noadapter off");
            h->EndEpisode(true);
        });
        break;
    case 7: {
        Device& d = AnyDevice(host, devices);
        host.BeginEpisode("remove-add");
        host.Sim("remove " + owsim::RomText(d.rom));
        // While this is false, Figures::CheckReadings passes over the device, so its absence does
        // not count as a bad reading.
        d.onBus = false;
        // d refers to an element of devices, so the vector must not be resized while this callback
        // is pending.
        host.After(host.Rand(10, 40) * 1000, [h, &d] {
            // The temperature is read when the device comes back, so a change made during its
            // absence is included.
            h->Sim("add " + owsim::RomText(d.rom) + " " + std::to_string(d.tenths));
            d.onBus = true;
            d.changedUs = NowUs();  // back with its power-on value
            h->EndEpisode(true);
        });
        break;
    }
    case 8: {
        host.BeginEpisode("vanish");
        host.Sim("vanish");
        const int back = host.Rand(4, 20);
        // Nobody touches the port: the program opens it again by itself
        // once the adapter is back.
        host.After(back * 1000, [h] {
            h->Sim("return");
            h->EndEpisode(true);
        });
        break;
    }
    case 9: {
        Device& d = AnyDevice(host, devices);
        const std::string rom = owsim::RomText(d.rom);
        host.BeginEpisode("flaky");
        host.Sim("fault flaky " + rom + " " + std::to_string(host.Rand(2, 5)));
        host.After(host.Rand(10, 30) * 1000, [h, rom] {
            h->Sim("fault flaky " + rom + " 0");
            h->EndEpisode(true);
        });
        break;
    }
    case 10: {
        Device& d = AnyDevice(host, devices);
        const std::string rom = owsim::RomText(d.rom);
        host.BeginEpisode("poweron");
        host.Sim("fault poweron " + rom + " on");
        host.After(host.Rand(5, 20) * 1000, [h, rom] {
            h->Sim("fault poweron " + rom + " off");
            h->EndEpisode(true);
        });
        break;
    }
    case 11:
    case 12: {
        host.BeginEpisode("settings-window");
        OpenSettingsWindow(-1);
        // The counter rises first: the first opening gives 1 and presses Cancel, the second gives
        // 2 and presses OK.
        const bool ok = (++op.settingsOpened % 2) == 0;
        OperatorCounts* o = &op;
        host.After(host.Rand(2, 6) * 1000, [h, o, ok] {
            if (auto* b = qobject_cast<QAbstractButton*>(ControlByNumber(WinSettingsNo, ok ? SetOk : SetCancel)))
                b->click();
            else
                ++o->settingsMissing;
            h->EndEpisode(false);
        });
        break;
    }
    case 13:
    case 14: {
        host.BeginEpisode("search");
        const int before = MessageRows();
        SearchSensors();
        // Counted as soon as SearchSensors returns, so rows that come later are not among them.
        op.searchRows += MessageRows() - before;
        host.After(1000, [h] { h->EndEpisode(false); });
        break;
    }
    // 15 lands here, and so would a number outside the table, so a caller must deal with the -1 of
    // PickOf first.
    default: {
        // Sensors without a role are polled only while that window is
        // open; the window's own unit may still be a stub, then its flag
        // stands in for it.
        host.BeginEpisode("sensors-window");
        OpenSensorsWindow();
        QWidget* w = WindowByNumber(WinSensorsNo);
        if (!w) ProgSetting.SensorsWindowOpen = 1;
        // The window may be gone by the time this runs, so w is compared with a fresh lookup
        // before it is used.
        host.After(host.Rand(10, 30) * 1000, [h, w] {
            if (w && WindowByNumber(WinSensorsNo) == w)
                w->close();
            else
                ProgSetting.SensorsWindowOpen = 0;
            h->EndEpisode(false);
        });
        break;
    }
    }
}

}  // namespace longrun
