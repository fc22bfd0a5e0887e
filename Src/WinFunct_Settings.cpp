/*
 * OpenSettingsWindow ignores its argument and does nothing.
 */
#include "WinFunct.h"

void OpenSettingsWindow(int) {}
