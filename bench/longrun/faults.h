// The episodes of the long run: a fault injected on the emulator's bus, or an
// operator's act on the program, each undone after a while.
#pragma once

#include "devices.h"  // first: see there

#include <functional>
#include <string>
#include <vector>

#include "figures.h"

namespace longrun {

// Episodes go by pick number, 0 to EpisodePicks - 1. Picks 11 and 12 are the
// settings window, 13 and 14 a search: a random pick comes to them twice as
// often as to the others.
constexpr int EpisodePicks = 16;

// The pick of a kind named on the command line, -1 for an unknown name.
int PickOf(const std::string& kind);

// Every kind of episode once (the settings window twice, for both of its
// buttons), so that what a first time builds for good (styles, fonts, the
// window's caches) is in the baseline. Not shuffled yet.
std::vector<int> WarmupTour();

// What an episode needs from the run that drives it.
class EpisodeHost {
public:
    virtual ~EpisodeHost() = default;
    virtual int Rand(int lo, int hi) = 0;
    // One emulator command; a reply other than "ok" is reported.
    virtual std::string Sim(const std::string& cmd) = 0;
    // Runs f after ms unless the run has stopped by then.
    virtual void After(int ms, std::function<void()> f) = 0;
    virtual void BeginEpisode(const std::string& kind) = 0;
    // busFault: the role sensors are to read again, and the time until they
    // do is the recovery.
    virtual void EndEpisode(bool busFault) = 0;
};

// Starts episode `pick`; it ends itself through host.EndEpisode.
void StartEpisode(int pick, EpisodeHost& host, std::vector<Device>& devices, OperatorCounts& op);

}  // namespace longrun
