// C and platform/P use each other: P.h is found in the platform folder,
// C.h from there in the folder above.
#pragma once
int C(int n);
