// Setting.ini load and save.
#pragma once

void LoadSettings();
void SaveSettings();
