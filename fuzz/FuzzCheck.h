// Checks of the fuzz targets. Under libFuzzer a failed check aborts, which
// the engine records as a crash with its input; the ordinary test suite runs
// the same target bodies with a handler that reports a test failure instead.
#pragma once

#include <cstdio>
#include <cstdlib>

using FuzzFailFn = void (*)(const char* what, const char* file, int line);

inline FuzzFailFn& FuzzFailHandler()
{
    static FuzzFailFn handler = nullptr;
    return handler;
}

inline void FuzzFail(const char* what, const char* file, int line)
{
    if (FuzzFailHandler()) {
        FuzzFailHandler()(what, file, line);
        return;
    }
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond)                                         \
    do {                                                         \
        if (!(cond)) FuzzFail(#cond, __FILE__, __LINE__);        \
    } while (0)
