// Fixture of the unit circle check: A and B use each other.
#pragma once
int A(int n);
