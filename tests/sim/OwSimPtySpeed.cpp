// Kept apart: <asm/termbits.h> (struct termios2) cannot share a unit with
// <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace owsim {

// Output speed the host set on the slave side, read on the master: termios
// ioctls on a pty master act on the slave. termios2 gives the number even
// when the host set it with BOTHER, where tcgetattr shows only the flag.
int PtyHostBaud(int masterFd)
{
    struct termios2 tio {};
    if (ioctl(masterFd, TCGETS2, &tio) != 0)
        return -1;
    return int(tio.c_ospeed);
}

}  // namespace owsim
