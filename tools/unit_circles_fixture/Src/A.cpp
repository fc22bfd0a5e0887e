/*
 * Half of a mutual countdown with B: each call passes on n - 1.
 */
#include "A.h"

#include "B.h"

// A(3) -> B(2) -> A(1) -> B(0) = 1; zero or negative n ends here with 0.
int A(int n) { return n > 0 ? B(n - 1) : 0; }
