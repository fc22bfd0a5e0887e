// D uses A and is used by none: outside every circle.
#include "A.h"

int D() { return A(3); }
