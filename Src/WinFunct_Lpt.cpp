/*
 * OpenLptWindow has an empty body, so a call changes nothing.
 */
#include "WinFunct.h"

void OpenLptWindow() {}
