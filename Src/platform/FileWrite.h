// Writing the whole of a buffer, however little each system call takes.
// Async-signal-safe: the crash handler writes its files with it.
#pragma once

#include <sys/types.h>

#include <cstddef>

// All of data at the file position (the end of an O_APPEND file), retrying
// short and interrupted writes. False on an error: a full disk, the file
// size limit, an I/O error.
bool WriteAllBytes(int fd, const char* data, size_t size);
// The same from offset at on; the file position stays where it was.
bool WriteAllBytesAt(int fd, const char* data, size_t size, off_t at);
