// Finds circles among the program's units. A unit is a header and the .cpp
// of the same name; it uses another unit when one of its files includes the
// other's header ("--sources SRC"), or when its object file needs a symbol
// that the other's object file defines ("--objects A.o B.o ..."; nm reads
// them). Every use is to point one way, from the windows down to the
// records and the platform; a circle means two units cannot be read, tested
// or changed apart. Prints each circle and exits with 1; 0 when there is none.
// "--grain SRC" lists the includes that run against the folders' order
// (from the operator's side down: the core at SRC's top, windows, remote,
// control, watch, records, bus, platform); the core's shared records are
// below every folder but platform. It lists and always exits with 0.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// unit -> used unit -> why (an include line, a symbol)
using Graph = std::map<std::string, std::map<std::string, std::string>>;
// unit -> its files
std::map<std::string, int> g_files;

std::string UnitOf(const fs::path& file, const fs::path& root)
{
    fs::path rel = file.lexically_relative(root);
    return rel.replace_extension().generic_string();
}

bool IsSource(const fs::path& p) { return p.extension() == ".h" || p.extension() == ".cpp"; }

// Quoted includes are looked for beside the file, then in the include
// folders of the build: SRC and SRC/platform.
Graph IncludeGraph(const fs::path& root, size_t& files)
{
    std::vector<fs::path> all;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && IsSource(e.path())) all.push_back(fs::canonical(e.path()));
    std::sort(all.begin(), all.end());
    files = all.size();
    const std::set<fs::path> known(all.begin(), all.end());
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    Graph g;
    for (const fs::path& file : all) {
        const std::string unit = UnitOf(file, root);
        g[unit];
        ++g_files[unit];
        std::ifstream in(file);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            for (const fs::path& dir : {file.parent_path(), root, root / "platform"}) {
                std::error_code ec;
                const fs::path target = fs::weakly_canonical(dir / m[1].str(), ec);
                if (ec || !known.count(target)) continue;
                const std::string used = UnitOf(target, root);
                if (used != unit && !g[unit].count(used))
                    g[unit][used] = file.lexically_relative(root).generic_string() + ":" + std::to_string(n) + " " + line;
                break;
            }
        }
    }
    return g;
}

// One line of nm's output per symbol: "<value> <type> <name>" or "U <name>".
Graph SymbolGraph(const std::vector<std::string>& objects, size_t& files)
{
    std::map<std::string, std::string> definedIn;  // symbol -> unit
    std::map<std::string, std::set<std::string>> needs;
    for (const std::string& object : objects) {
        // Code that moc and rcc generate belongs to no unit of ours.
        if (object.find("_autogen/") != std::string::npos) continue;
        // "Foo.cpp.o" or "Foo.o" -> "Foo"
        std::string unit = fs::path(object).filename().string();
        for (const char* ext : {".o", ".cpp"})
            if (unit.size() > strlen(ext) && unit.compare(unit.size() - strlen(ext), strlen(ext), ext) == 0)
                unit.resize(unit.size() - strlen(ext));
        needs[unit];
        ++g_files[unit];
        ++files;
        const std::string command = "nm -g '" + object + "'";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe) continue;
        char buf[8192];
        while (fgets(buf, sizeof buf, pipe.get())) {
            std::string line(buf);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            const size_t last = line.rfind(' ');
            if (last == std::string::npos || last < 1) continue;
            const char type = line[last - 1];
            const std::string symbol = line.substr(last + 1);
            // Weak and unique symbols (inline functions, templates) belong to
            // whoever includes them: no use of a unit.
            if (type == 'U')
                needs[unit].insert(symbol);
            else if (type == 'T' || type == 'D' || type == 'B' || type == 'R')
                definedIn.emplace(symbol, unit);
        }
    }
    Graph g;
    for (const auto& [unit, symbols] : needs) {
        g[unit];
        for (const std::string& s : symbols) {
            const auto it = definedIn.find(s);
            if (it != definedIn.end() && it->second != unit && !g[unit].count(it->second))
                g[unit][it->second] = s;
        }
    }
    return g;
}

// Tarjan's strongly connected components with more than one unit.
std::vector<std::vector<std::string>> Circles(const Graph& g)
{
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> onStack;
    std::vector<std::vector<std::string>> out;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        onStack.insert(v);
        for (const auto& [w, why] : g.at(v)) {
            if (!g.count(w)) continue;
            if (!index.count(w)) {
                visit(w);
                low[v] = std::min(low[v], low[w]);
            } else if (onStack.count(w)) {
                low[v] = std::min(low[v], index[w]);
            }
        }
        if (low[v] != index[v]) return;
        std::vector<std::string> component;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            component.push_back(w);
        } while (w != v);
        if (component.size() > 1) {
            std::sort(component.begin(), component.end());
            out.push_back(component);
        }
    };
    for (const auto& [v, uses] : g)
        if (!index.count(v)) visit(v);
    return out;
}

// A shortest way from a unit back to itself inside its circle, to show why.
std::vector<std::string> ShortestLoop(const Graph& g, const std::vector<std::string>& circle)
{
    const std::set<std::string> in(circle.begin(), circle.end());
    const std::string& start = circle.front();
    std::map<std::string, std::string> from;
    std::vector<std::string> queue{start};
    for (size_t i = 0; i < queue.size(); ++i) {
        for (const auto& [w, why] : g.at(queue[i])) {
            if (!in.count(w)) continue;
            if (w == start) {
                std::vector<std::string> loop{start};
                for (std::string at = queue[i]; at != start; at = from[at]) loop.insert(loop.begin() + 1, at);
                loop.push_back(start);
                return loop;
            }
            if (!from.count(w)) {
                from[w] = queue[i];
                queue.push_back(w);
            }
        }
    }
    return {};
}

// Folders from the operator's side down; a unit may use its own folder and
// those after it.
const char* const FolderOrder[] = {"", "windows", "remote", "control", "watch", "records", "bus", "platform"};
// Core units that every folder above platform shares: the records, roles,
// degree texts and the program context.
const char* const SharedCore[] = {"ConstStruct", "SensorRoles", "DegreeText", "ProgramContext"};

int RankOf(const std::string& unit)
{
    const size_t slash = unit.find('/');
    const std::string folder = slash == std::string::npos ? "" : unit.substr(0, slash);
    if (folder.empty())
        for (const char* s : SharedCore)
            if (unit == s) return 6;  // just above platform
    for (size_t i = 0; i < std::size(FolderOrder); ++i)
        if (folder == FolderOrder[i]) return static_cast<int>(i);
    return -1;
}

int ListAgainstTheGrain(const Graph& g)
{
    int count = 0;
    for (const auto& [unit, uses] : g)
        for (const auto& [used, why] : uses)
            if (RankOf(used) < RankOf(unit)) {
                std::printf("%s -> %s: %s\n", unit.c_str(), used.c_str(), why.c_str());
                ++count;
            }
    std::printf("against the grain: %d includes\n", count);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 ||
        (std::string(argv[1]) != "--sources" && std::string(argv[1]) != "--objects" && std::string(argv[1]) != "--grain")) {
        std::fprintf(stderr, "usage: %s --sources SRC | --objects FILE.o... | --grain SRC\n", argv[0]);
        return 2;
    }
    if (std::string(argv[1]) == "--grain") {
        size_t files = 0;
        return ListAgainstTheGrain(IncludeGraph(fs::canonical(argv[2]), files));
    }
    const bool sources = std::string(argv[1]) == "--sources";
    size_t files = 0;
    Graph g;
    if (sources) {
        const fs::path root = fs::canonical(argv[2]);
        g = IncludeGraph(root, files);
    } else {
        // CMake hands a target's objects over as one ";"-separated list.
        std::vector<std::string> objects;
        for (int i = 2; i < argc; ++i) {
            std::string list = argv[i];
            for (size_t from = 0, to; from <= list.size(); from = to + 1) {
                to = std::min(list.find(';', from), list.size());
                if (to > from) objects.push_back(list.substr(from, to - from));
            }
        }
        g = SymbolGraph(objects, files);
    }
    // Nothing read is no proof of anything.
    if (files == 0) {
        std::fprintf(stderr, "%s: no %s read\n", argv[0], sources ? "source files" : "object files");
        return 2;
    }
    const auto circles = Circles(g);
    size_t units = 0, inCircles = 0;
    for (const auto& c : circles) {
        units += c.size();
        for (const std::string& u : c) inCircles += static_cast<size_t>(g_files[u]);
        std::printf("circle of %zu units:", c.size());
        for (const std::string& u : c) std::printf(" %s", u.c_str());
        std::printf("\n  for one:");
        const std::vector<std::string> loop = ShortestLoop(g, c);
        for (size_t i = 0; i + 1 < loop.size(); ++i)
            std::printf("\n    %s -> %s: %s", loop[i].c_str(), loop[i + 1].c_str(), g.at(loop[i]).at(loop[i + 1]).c_str());
        std::printf("\n");
    }
    std::printf("%s: %zu units of %zu in circles, %zu files of %zu\n", sources ? "includes" : "symbols", units, g.size(),
                inCircles, files);
    return circles.empty() ? 0 : 1;
}
