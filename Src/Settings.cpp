/*
 * Loading and saving settings have empty bodies, so calls change nothing.
 */
#include "Settings.h"

void LoadSettings() {}
void SaveSettings() {}
