#include "platform/CloseSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {

int pipeFds[2] = {-1, -1};
QSocketNotifier* notifier = nullptr;
void (*closeRequest)() = nullptr;

void onSignal(int)
{
    // write may change errno under the interrupted code.
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: a full pipe already holds a pending close request.
    [[maybe_unused]] ssize_t n = write(pipeFds[1], &byte, 1);
    errno = saved;
}

void drain()
{
    char buf[64];
    // Empties the pipe, so several queued signals make one request.
    while (read(pipeFds[0], buf, sizeof buf) > 0) {
    }
    if (closeRequest) closeRequest();
}

}  // namespace

bool InstallCloseSignals(void (*onClose)())
{
    closeRequest = onClose;
    if (pipeFds[0] < 0 && pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return false;
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // SIGHUP: the terminal the program was started from went away. Its
    // default would end the program where it stands, the outputs as they were.
    return sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0 &&
           sigaction(SIGHUP, &sa, nullptr) == 0;
}

void WatchCloseSignals()
{
    if (notifier || pipeFds[0] < 0) return;
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { drain(); });
}

void RemoveCloseSignals()
{
    closeRequest = nullptr;
    delete notifier;
    notifier = nullptr;
}
