/*
 * Other half of the countdown; including A.h here closes the include circle.
 */
#include "B.h"

#include "A.h"

// B(1) -> A(0) = 0, but B(2) ends back here with 1.
int B(int n) { return n > 0 ? A(n - 1) : 1; }
