#include "records/IniText.h"

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view LineEnd = "\r\n";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string IniLowerName(std::string_view name)
{
    std::string s(name);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

IniDocument ParseIniText(std::string_view text)
{
    IniDocument ini;
    if (text.substr(0, Utf8Bom.size()) == Utf8Bom) text.remove_prefix(Utf8Bom.size());

    // Keys before the first group belong to none and are dropped.
    std::map<std::string, std::string>* group = nullptr;
    while (!text.empty()) {
        // CR LF, a lone LF and a lone CR all end a line; the empty line
        // between the CR and LF of a pair is skipped like any empty line.
        const size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        line = TrimBlanks(line);
        if (line.empty() || line.front() == ';') continue;
        // Only a whole "[" name "]" starts a group: a line cut short, like
        // "[oops", is no header, and the keys after it stay where they were.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            group = &ini.groups[IniLowerName(TrimBlanks(line.substr(1, line.size() - 2)))];
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || !group) continue;
        const std::string_view key = TrimBlanks(line.substr(0, eq));
        if (key.empty()) continue;
        group->emplace(IniLowerName(key), std::string(TrimBlanks(line.substr(eq + 1))));
    }
    return ini;
}

const std::map<std::string, std::string>* IniGroup(const IniDocument& ini, std::string_view group)
{
    const auto g = ini.groups.find(IniLowerName(group));
    return g == ini.groups.end() ? nullptr : &g->second;
}

const std::string* IniValue(const IniDocument& ini, std::string_view group, std::string_view key)
{
    const auto* g = IniGroup(ini, group);
    if (!g) return nullptr;
    const auto k = g->find(IniLowerName(key));
    return k == g->end() ? nullptr : &k->second;
}

int64_t ParseIniInteger(std::string_view value)
{
    size_t i = 0;
    while (i < value.size() && IsBlank(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    uint64_t magnitude = 0;  // unsigned arithmetic wraps, which gives the low-order bits
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        magnitude = magnitude * 10 + static_cast<uint64_t>(value[i] - '0');
    if (negative) magnitude = 0 - magnitude;
    return static_cast<int64_t>(magnitude);
}

int64_t IniReadInteger(const IniDocument& ini, std::string_view group, std::string_view key,
                       int64_t def)
{
    const std::string* v = IniValue(ini, group, key);
    return v ? ParseIniInteger(*v) : def;
}

void IniBeginText(std::string& out)
{
    out.append(Utf8Bom);
    out.append(LineEnd);
}

void IniWriteGroup(std::string& out, std::string_view group)
{
    out.append("[").append(group).append("]").append(LineEnd);
}

void IniWriteValue(std::string& out, std::string_view key, int64_t value)
{
    out.append(key).append(" = ").append(std::to_string(value)).append(LineEnd);
}

void IniWriteString(std::string& out, std::string_view key, std::string_view value)
{
    out.append(key).append(" = ");
    for (char c : value)
        if (c != '\r' && c != '\n') out += c;
    out.append(LineEnd);
}
