// Helpers of the crash tests: a unique temporary program folder with blanks
// in its path, whole-file reads and writes.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramRun.h"

extern char** environ;

namespace crashtest {

namespace fs = std::filesystem;

// A fresh folder "<tmp>/selvar crash XXXXXX/" + name + "/", removed at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string& name = "prog dir")
    {
        std::string pattern = (fs::temp_directory_path() / "selvar crash XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) std::abort();
        root_ = buf.data();
        path_ = root_ + "/" + name + "/";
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

// Starts exe with args from the working folder cwd, its output to outFile.
// The environment is this process's without the names in unset, off every
// session bus (NoSessionBus), with the entries of set added. Returns the
// pid, or -1.
inline pid_t SpawnProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                          const std::vector<std::string>& unset, const std::vector<std::string>& set,
                          const std::string& outFile)
{
    std::vector<std::string> added;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    auto inSet = [&](const std::string& name) {
        return std::any_of(set.begin(), set.end(), [&](const std::string& s) { return nameOf(s) == name; });
    };
    for (const auto& e : NoSessionBus())
        if (!inSet(nameOf(e))) added.push_back(e);
    added.insert(added.end(), set.begin(), set.end());
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = nameOf(entry);
        bool drop = std::find(unset.begin(), unset.end(), name) != unset.end();
        for (const auto& s : added) drop = drop || nameOf(s) == name;
        if (!drop) envText.push_back(entry);
    }
    envText.insert(envText.end(), added.begin(), added.end());
    std::vector<std::string> argText{exe};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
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
