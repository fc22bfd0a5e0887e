// Timer ticks: the one-second tick drives the polling, the autosave and
// every consumer of the readings, the windows' included.
#pragma once

// Timer 0, every 1000 ms: autosave, one polling step, then the consumers of
// the readings in a fixed order (the display first), and the sensors
// window's table while it is open.
void MainTick();
// Timer 1, every 100 ms: no work in this system.
void FastTick();
// Saves Setting.ini on the eleventh tick after the last threshold change.
void AutoSaveTick();

// The save that AutoSaveTick and ExitProgram make when a threshold change is
// pending: SaveSettings, unless a test puts a counter in its place.
using SaveFunction = void (*)();
SaveFunction SetThresholdSaver(SaveFunction save);  // returns the previous one
void SaveThresholds();
