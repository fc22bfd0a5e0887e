/*
 * Drops each message and reports failure for both file operations.
 */
#include "Log.h"

void AddMessage(const std::string&, uint8_t) {}
bool WriteLogLine(const std::string&, const std::string&) { return false; }
bool CreatePath(const std::string&) { return false; }
