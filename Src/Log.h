// The message log: message list rows and the log file.
#pragma once

#include <cstdint>
#include <string>

enum MsgLevel : uint8_t { MsgInfo = 0, MsgWarning = 1, MsgError = 2 };

void AddMessage(const std::string& text, uint8_t level);
bool WriteLogLine(const std::string& fileName, const std::string& text);
bool CreatePath(const std::string& fileName);
