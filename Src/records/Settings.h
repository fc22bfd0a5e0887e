// Setting.ini load and save.
#pragma once

#include <string>
#include <string_view>

#include "ConstStruct.h"

// Setting.ini in the current directory (start-up makes it the program's
// folder) into ProgSetting; a missing or unreadable file gives the defaults.
void LoadSettings();
// ProgSetting into Setting.ini. The old file is replaced in one step or not
// at all (in place when its folder takes no new files); on failure the operator gets a warning and the values stay in memory.
void SaveSettings();

constexpr const char* SettingsFileName = "Setting.ini";

// Assigns every persisted value of s from the INI text by the reading rules;
// Sensor.Table is appended to, not emptied. Leaves the run-time fields alone.
void ReadSettingsText(std::string_view text, ProgSettingRecord& s);
// The whole Setting.ini content for s, in the written form.
std::string WriteSettingsText(const ProgSettingRecord& s);

// Writes content to a temporary file beside fileName, flushes it to disk and
// renames it over fileName; when the folder refuses the temporary file, an
// existing fileName is rewritten in place and flushed instead. False, with
// fileName as it was, when the file is read-only, missing in such a folder,
// or any write fails.
bool ReplaceFileContent(const std::string& fileName, std::string_view content);
