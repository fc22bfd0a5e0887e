/*
 * Counts down in turn with P, a unit one folder below.
 */
#include "C.h"

#include "P.h"

// C(2) -> P(1) -> C(0) = 2; odd positive n ends in P with 3.
int C(int n) { return n > 0 ? P(n - 1) : 2; }
