/*
 * Spawns real child processes for tests and cleans up after them: a private X server, and the
 * program under test inside a throwaway folder tree. A run goes from the constructor, which builds
 * the folders and places the program file, through start to waitReady, stop or waitExit, and the
 * destructor kills the process group before deleting the tree. running() sits under the waiting
 * calls: it polls without blocking, reaps the child and stores its exit status in exit_, which
 * later calls read. Folder snapshots are plain values taken from disk, so two of them can be
 * compared after the program has ended.
 */
#include "ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string makeRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/selvar-run-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer with its own
    // terminating null.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return std::string(buf.data()) + "/";
}

// A hard link keeps /proc/self/exe inside the program folder and costs
// nothing; across file systems the file is copied.
bool placeProgram(const std::string& from, const std::string& to)
{
    // link also fails when the target name already exists; the copy below then replaces that file.
    if (link(from.c_str(), to.c_str()) == 0) return true;
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add, ec);
    return !ec;
}

bool exists(const std::string& path)
{
    // lstat does not follow links, so a dangling symbolic link still counts as present.
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0;
}

ProgramRun::Exit decodeStatus(int status)
{
    // exit(3) gives exited, code 3 and signal 0; death by SIGKILL gives exited false, code -1 and
    // signal 9.
    ProgramRun::Exit e;
    e.finished = true;
    if (WIFEXITED(status)) {
        e.exited = true;
        e.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        e.signal = WTERMSIG(status);
    }
    return e;
}
}  // namespace

const std::vector<std::string>& NoSessionBus()
{
    static const std::vector<std::string> entries = {
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/selvar-test-session-bus",
        "NO_AT_BRIDGE=1",
    };
    return entries;
}

VirtualDisplay::VirtualDisplay()
{
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/selvar-xvfb-XXXXXX";
    // mkstemp creates the file and writes its final name into pattern. The descriptor is not
    // needed, since the server opens the file by name; outFile_ is set at once so that the
    // destructor removes the file even when no server comes up.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    close(fd);
    outFile_ = pattern;
    // A display number of this process's own, or the next free one; a
    // number another server takes meanwhile makes Xvfb end at once.
    for (int tries = 0, n = 300 + getpid() % 600; tries < 50; ++tries, n = 300 + (n - 299) % 600) {
        // n stays within 300 to 899. Process 12345 starts at 300 + 345 = 645 and goes on to 646;
        // after 899 comes 300 + 600 % 600 = 300.
        const std::string number = std::to_string(n);
        const std::string socket = "/tmp/.X11-unix/X" + number;
        if (exists(socket) || exists("/tmp/.X" + number + "-lock")) continue;
        std::string display = ":" + number, noTcp = "-nolisten", tcp = "tcp";
        char* argv[] = {const_cast<char*>(xvfb), display.data(), noTcp.data(), tcp.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Append mode keeps what a failed try wrote when the next one starts, and stderr joins the
        // same file through the dup2 below.
        posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, xvfb, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            // The socket appearing is the sign that the server is up. pid_ and name_ are set only
            // here, so ok() stays false on the other ways out.
            if (exists(socket)) {
                pid_ = pid;
                name_ = display;
                return;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) break;  // the number was taken: the next one
            if (Clock::now() > deadline) {
                // The waitpid after the kill reaps the child, which would otherwise stay a zombie
                // of the test process.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

VirtualDisplay::~VirtualDisplay()
{
    if (pid_ > 0) {
        // SIGTERM: the server removes its socket and lock file.
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!outFile_.empty()) unlink(outFile_.c_str());
}

std::string VirtualDisplay::output() const
{
    std::ifstream f(outFile_, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string DescribeChanges(const FolderSnapshot& before, const FolderSnapshot& after)
{
    std::ostringstream out;
    // Content is compared before the time stamp, so a changed file gives one line, and "rewritten"
    // means equal bytes with a different modification time. Files found only in the later snapshot
    // are left to the second loop.
    for (const auto& [name, state] : before) {
        auto it = after.find(name);
        if (it == after.end())
            out << "removed: " << name << "\n";
        else if (it->second.content != state.content)
            out << "content changed: " << name << " (" << state.size << " -> " << it->second.size << " bytes)\n";
        else if (it->second.mtimeNs != state.mtimeNs)
            out << "rewritten (same content): " << name << "\n";
    }
    for (const auto& [name, state] : after)
        if (!before.count(name)) out << "added: " << name << " (" << state.size << " bytes)\n";
    return out.str();
}

ProgramRun::ProgramRun(const std::string& programFolderName)
{
    root_ = makeRoot();
    if (root_.empty()) return;
    programFolder_ = root_ + programFolderName + "/";
    workFolder_ = root_ + "work/";
    homeFolder_ = root_ + "home/";
    std::error_code ec;
    fs::create_directories(programFolder_, ec);
    fs::create_directories(workFolder_, ec);
    fs::create_directories(homeFolder_ + "runtime", ec);
    // The XDG base directory specification asks for a runtime folder that only its owner can
    // access, hence replace and not add.
    fs::permissions(homeFolder_ + "runtime", fs::perms::owner_all, fs::perm_options::replace, ec);
    ok_ = !ec && placeProgram(SELVAR_EXE, programFile());
}

ProgramRun::~ProgramRun()
{
    // The processes go first, so that they do not write into the tree while it is being removed.
    endGroup();
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

void ProgramRun::endGroup()
{
    if (pid_ <= 0) return;
    // A negative number addresses the whole group, whose id equals pid_ because start makes the
    // program its leader. This also runs when the program itself has already ended, since others
    // may remain in the group.
    kill(-pid_, SIGKILL);
    if (running()) {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    // What the program left in its group ends too; members that became this
    // process's children (it may be a subreaper) are reaped here.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Signal 0 sends nothing and only asks whether the group still has members. Zombies count as
    // members, so without the inner reaping loop this could wait until the deadline.
    while (kill(-pid_, 0) == 0 && Clock::now() < deadline) {
        while (waitpid(-pid_, nullptr, WNOHANG) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ProgramRun::writeFile(const std::string& name, const std::string& bytes) const
{
    const fs::path path = fs::path(programFolder_) / name;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    return f.good();
}

std::optional<std::string> ProgramRun::readFile(const std::string& name) const
{
    std::ifstream f(fs::path(programFolder_) / name, std::ios::binary);
    // A missing file gives nullopt, an empty one an empty string.
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool ProgramRun::fileExists(const std::string& name) const
{
    std::error_code ec;
    return fs::exists(fs::path(programFolder_) / name, ec);
}

FolderSnapshot ProgramRun::snapshotOf(const std::string& folder)
{
    FolderSnapshot snap;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Folders get no entry, so creating an empty folder does not show up as a change.
        if (!it->is_regular_file(ec)) continue;
        struct stat st = {};
        if (stat(it->path().c_str(), &st) != 0) continue;
        FileState s;
        s.size = st.st_size;
        s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        std::ifstream f(it->path(), std::ios::binary);
        std::ostringstream c;
        c << f.rdbuf();
        s.content = c.str();
        snap[fs::relative(it->path(), folder).string()] = s;
    }
    return snap;
}

bool ProgramRun::start(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    // pid_ is never reset, so one object starts its program once, even after that program has
    // ended.
    if (!ok_ || pid_ > 0) return false;
    // The inherited environment, then the run's own entries, then the
    // caller's; each name once.
    std::vector<std::string> own{"QT_QPA_PLATFORM=offscreen", "HOME=" + homeFolder_,
                                 "XDG_RUNTIME_DIR=" + homeFolder_ + "runtime"};
    own.insert(own.end(), NoSessionBus().begin(), NoSessionBus().end());
    auto setIn = [](const std::vector<std::string>& list, const std::string& entry) {
        // The key keeps its "=", so "HOME=" does not match an entry such as "HOMEPAGE=x". The
        // caller's entries win over the run's own, and those over inherited ones.
        const std::string key = entry.substr(0, entry.find('=') + 1);
        for (const auto& e : list)
            if (e.compare(0, key.size(), key) == 0) return true;
        return false;
    };
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        if (!setIn(own, *e) && !setIn(env, *e)) envText.emplace_back(*e);
    for (const auto& e : own)
        if (!setIn(env, e)) envText.push_back(e);
    for (const auto& e : env) envText.push_back(e);

    std::vector<std::string> argText{programFile()};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    // argv and envp point into the strings of argText and envText, so neither vector may change
    // between here and the spawn.
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workFolder_.c_str());
    const std::string out = root_ + "output.txt";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    // The child starts with an empty mask and default actions, whatever the
    // test process has blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, led by the program
    // The mask, default actions and group set above take effect only through these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // posix_spawn returns the error number itself, and pid_ is left alone on failure so that start
    // can be tried again.
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    pid_ = pid;
    exit_ = Exit{};
    return true;
}

bool ProgramRun::running()
{
    if (pid_ <= 0 || exit_.finished) return false;
    int status = 0;
    // An ended child can be reaped only once, so its status is kept in exit_ and later calls
    // return before reaching waitpid.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exit_ = decodeStatus(status);
        return false;
    }
    return r == 0;
}

bool ProgramRun::waitReady(Millis limit)
{
    const auto deadline = Clock::now() + limit;
    const std::string statusFile = "/proc/" + std::to_string(pid_) + "/status";
    // SigCgt is a hexadecimal mask of caught signals in which signal n has bit n - 1. SIGTERM is
    // 15 on Linux, so the bit is 0x4000, and a mask of 4002 counts as ready.
    const uint64_t termBit = uint64_t(1) << (SIGTERM - 1);
    while (running()) {
        std::ifstream f(statusFile);
        std::string line;
        while (std::getline(f, line)) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            if (std::strtoull(line.c_str() + 7, nullptr, 16) & termBit) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(Millis(10));
    }
    return false;
}

// The checks matter: kill with -1 would reach every process it may signal, and a reaped pid may
// already belong to another process. Unlike endGroup, this signals the program alone.
bool ProgramRun::sendSignal(int sig) const { return pid_ > 0 && !exit_.finished && kill(pid_, sig) == 0; }

ProgramRun::Exit ProgramRun::waitExit(Millis limit)
{
    const auto deadline = Clock::now() + limit;
    while (running()) {
        // A default Exit has finished false, which tells a timeout from a real end; the program
        // keeps running.
        if (Clock::now() >= deadline) return Exit{};
        std::this_thread::sleep_for(Millis(5));
    }
    return exit_;
}

ProgramRun::Exit ProgramRun::stop(int sig, Millis limit)
{
    // When the program ended before the signal, the caller gets its recorded exit.
    if (!sendSignal(sig)) return running() ? Exit{} : exit_;
    return waitExit(limit);
}

std::string ProgramRun::output() const
{
    std::ifstream f(root_ + "output.txt", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
