// The INI text of Setting.ini: reading it into groups of keys, and writing it.
//
// Our own small reader rather than a library: the file's rules are exact
// (indented lines are ordinary lines, names match without regard to case,
// the first line of a key counts), and common INI readers differ on each.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Groups and keys by their lower-case names; each key keeps the raw value
// text of its first line. A group that appears twice is one group.
struct IniDocument {
    std::map<std::string, std::map<std::string, std::string>> groups;
};

IniDocument ParseIniText(std::string_view text);

// The keys of a group, or nullptr when the group is absent.
const std::map<std::string, std::string>* IniGroup(const IniDocument& ini, std::string_view group);
// The raw value of a key, or nullptr when the group or the key is absent.
const std::string* IniValue(const IniDocument& ini, std::string_view group, std::string_view key);

// Decimal integer: blanks skipped, optional sign, digits up to the first
// non-digit. No digits reads as 0. Digits beyond 64 bits wrap, so a value
// keeps the low-order bits of its two's-complement form at any width.
int64_t ParseIniInteger(std::string_view value);

// The value of a key read as ParseIniInteger does, or def when it is absent.
int64_t IniReadInteger(const IniDocument& ini, std::string_view group, std::string_view key,
                       int64_t def);

// Written form: the caller starts with IniBeginText, then groups and values.
// Lines end with CR LF; the text begins with the UTF-8 byte-order mark and
// an empty first line.
void IniBeginText(std::string& out);
void IniWriteGroup(std::string& out, std::string_view group);
void IniWriteValue(std::string& out, std::string_view key, int64_t value);
// A string value as it stands; line ends in it would start new lines, so
// they are dropped.
void IniWriteString(std::string& out, std::string_view key, std::string_view value);

std::string IniLowerName(std::string_view name);
