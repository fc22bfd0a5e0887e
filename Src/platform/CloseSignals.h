// SIGTERM, SIGINT and SIGHUP as a close request of the main window.
//
// The signal handler only writes one byte into a pipe; a QSocketNotifier on
// the other end calls onClose from the event loop, where the orderly end
// (ExitProgram, exit code 0) can run. A signal that comes before the loop
// runs waits in the pipe.
#pragma once

// Sets up the pipe and the handlers; callable before the application object
// exists, so that a signal during Qt's own start-up already waits in the
// pipe. False when that fails; the signals then keep their default action.
bool InstallCloseSignals(void (*onClose)());

// Watches the pipe from the event loop; once the application object exists.
void WatchCloseSignals();

// Stops delivering to onClose (at release, before the application object
// goes). The handlers stay, so a late signal cannot cut the release short.
void RemoveCloseSignals();
