/*
 * Repeats write or pwrite until the whole buffer is out, with the sign of the offset choosing the
 * call.
 */
#include "platform/FileWrite.h"

#include <unistd.h>

#include <cerrno>

namespace {

// at < 0: at the file position.
bool WriteLoop(int fd, const char* data, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t n = at < 0 ? write(fd, data, size) : pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        if (at >= 0) at += n;
    }
    return true;
}

}  // namespace

bool WriteAllBytes(int fd, const char* data, size_t size) { return WriteLoop(fd, data, size, -1); }

// A negative offset is refused here, because WriteLoop would take it for the file position.
bool WriteAllBytesAt(int fd, const char* data, size_t size, off_t at) { return at >= 0 && WriteLoop(fd, data, size, at); }
