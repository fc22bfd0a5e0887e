// Helpers of the crash tests: a unique temporary program folder with blanks
// in its path, whole-file reads and writes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace crashtest {

namespace fs = std::filesystem;

// A fresh folder "<tmp>/selvar crash XXXXXX/prog dir/", removed at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "selvar crash XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) std::abort();
        root_ = buf.data();
        path_ = root_ + "/prog dir/";
        fs::create_directories(path_);
    }
    ~TempFolder()
    {
        std::error_code ec;
        // Read-only leftovers of a test must not stop the clean-up.
        for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Ends with "/".
    const std::string& Path() const { return path_; }
    const std::string& Root() const { return root_; }

private:
    std::string root_;
    std::string path_;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Names in folder that start with prefix, sorted.
inline std::vector<std::string> NamesStarting(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a process that did not end in time is doing: its state, signal
// masks, kernel wait and, where gdb is installed, the stacks of its threads.
inline std::string DescribeStuckProcess(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string out = "process " + std::to_string(pid) + ":\n";
    std::istringstream status(ReadFile(proc + "/status"));
    for (std::string line; std::getline(status, line);)
        for (const char* key : {"State:", "Threads:", "SigPnd:", "ShdPnd:", "SigBlk:", "SigIgn:", "SigCgt:"})
            if (line.rfind(key, 0) == 0) out += "  " + line + "\n";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
        const std::string t = task.path().string();
        out += "  task " + task.path().filename().string() + " wchan " + ReadFile(t + "/wchan") + "\n" +
               ReadFile(t + "/stack");
    }
    if (access("/usr/bin/gdb", X_OK) == 0) {
        const std::string cmd = "timeout 30 /usr/bin/gdb -batch -nx -p " + std::to_string(pid) +
                                " -ex 'thread apply all bt' 2>&1";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            pclose(p);
        }
    }
    return out;
}

}  // namespace crashtest
