// SIGTERM and SIGINT as a close request of the main window.
//
// The signal handler only writes one byte into a pipe; a QSocketNotifier on
// the other end calls onClose from the event loop, where the orderly end
// (ExitProgram, exit code 0) can run. A signal that comes before the loop
// runs waits in the pipe.
#pragma once

// False when the pipe or the handlers cannot be set up; the signals then
// keep their default action.
bool InstallCloseSignals(void (*onClose)());

// Stops delivering to onClose (at release, before the application object
// goes). The handlers stay, so a late signal cannot cut the release short.
void RemoveCloseSignals();
