/*
 * Declares P; with Src as root, the include check names this unit platform/P.
 */
#pragma once
int P(int n);
