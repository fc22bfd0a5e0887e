/*
 * Returns the countdown to C, so the circle spans two folders.
 */
#include "P.h"

#include "C.h"

// P(1) -> C(0) = 2; zero or negative n stops here with 3.
int P(int n) { return n > 0 ? C(n - 1) : 3; }
