// The real program (build/selvar) placed as a copied folder of its own or as
// an installed program (P/bin/selvar beside P/share/applications/<id>.desktop),
// started from another working folder: which folder it keeps its files in, the
// data folder it makes, the start it refuses, and a crash restart of an
// installed program. Read-only rows run as an unprivileged user when this test
// runs as root, for whom no folder is read-only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "SimMemoryPort.h"
#include "SimPty.h"
#include "platform/ProgramPath.h"

// Each test builds a throwaway Tree, places the program and its settings in it, spawns the program
// with a controlled environment and judges it from outside, by exit status, captured output, log
// text and files on disk. Start-up counts as done once the kernel reports a SIGTERM handler for
// the process, so a later SIGTERM tests the orderly end instead of killing a half-started program.
// Different port numbers in the settings files show in the log which file was read. Folder strings
// end with "/" throughout, because paths are built by plain concatenation.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Serves as both user and group id; the placed program's folder is never handed over to it, which
// is what makes that folder read-only for it.
constexpr uid_t Nobody = 65534;
const std::string Bom = "\xEF\xBB\xBF";

// The text ends inside the [Sensor] section, so a caller can append further keys of that section
// directly, as the COM link test does.
std::string SettingIni(int port) { return Bom + "\r\n[Sensor]\r\nNumPort = " + std::to_string(port) + "\r\n"; }

// Gives an empty string for a file that cannot be opened. Copying the stream buffer instead of
// asking for the size first also works for /proc files, which report a size of 0.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Joins the files of the Log folder in directory order, which is unspecified, so use it for
// searching and not for comparing sequence. A missing Log folder sets ec and yields an empty
// string, which lets callers poll before the program has written anything.
std::string LogText(const std::string& folder)
{
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder + "Log", ec)) all += ReadAll(e.path().string());
    return all;
}

// The failure value 0xFFFF cannot be mistaken for a mode, since the mask 07777 leaves at most
// 0xFFF.
unsigned ModeOf(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// Asks done() before looking at the clock, so the condition is tested at least once. A pass may
// overrun the limit by one sleep and one call of done().
template <typename Pred>
bool WaitFor(Pred done, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// SigCgt is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so bit 14 is
// tested: a mask of 0x4000 gives true, 0x2000 false. A process that is gone has no status text and
// gives false.
bool CatchesSigterm(pid_t pid)
{
    std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// Exit status, or -1 when pid did not end in time.
int WaitExit(pid_t pid, std::chrono::seconds limit)
{
    // The result is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS: an exit
    // code of 2 arrives as 512. Success also reaps the process, so a second call for the same pid
    // would wait out the whole limit and return -1.
    int status = -1;
    return WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit) ? status : -1;
}

// A temporary tree that every user may enter: the program in it, a HOME.
class Tree {
public:
    Tree()
    {
        std::string pattern = (fs::temp_directory_path() / "selvar-install-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root_ = pattern + "/";
        // mkdtemp makes the folder with mode 0700, which would keep the unprivileged user from
        // reaching the program inside.
        chmod(root_.c_str(), 0755);
        fs::create_directories(home() + "run");
    }
    ~Tree()
    {
        std::error_code ec;
        // Rows may have left folders with mode 0555, from which an ordinary user cannot delete
        // entries. Permissions are added to an entry before the iterator steps on, because that
        // step is what opens the folder. Errors go to ec, so the destructor does not throw.
        for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    std::string home() const { return root_ + "home/"; }

    // Places the program in folder (ending with "/"); installed: with the
    // menu entry of an installed layout.
    std::string placeProgram(const std::string& folder, bool installed) const
    {
        fs::create_directories(folder);
        const std::string exe = folder + "selvar";
        // A hard link is quick and, unlike a symbolic link, gives the program a genuine path in
        // this folder. It fails across file systems, for example with a temporary folder on tmpfs,
        // and then the file is copied.
        if (link(SELVAR_EXE, exe.c_str()) != 0) fs::copy_file(SELVAR_EXE, exe);
        // With folder "usr/bin/" the entry lands in usr/share/applications. The folder must
        // already exist here, because ".." is resolved through it.
        if (installed) WriteAll(folder + "../share/applications/" + DesktopEntryId + ".desktop", "[Desktop Entry]\n");
        return exe;
    }

    // Starts exe from the tree's root as working folder; stdout and stderr
    // into root/output.txt.
    pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env, bool unprivileged) const
    {
        std::vector<std::string> envText;
        // Drops the inherited values of these four variables, so the user's real folders cannot
        // influence a run. XDG_DATA_HOME is not set again below, so it is truly unset unless the
        // caller passes it in env.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const char* key : {"HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM="})
                replaced = replaced || entry.rfind(key, 0) == 0;
            if (!replaced) envText.push_back(entry);
        }
        envText.push_back("HOME=" + home());
        envText.push_back("XDG_RUNTIME_DIR=" + home() + "run");
        envText.push_back("QT_QPA_PLATFORM=offscreen");
        envText.insert(envText.end(), env.begin(), env.end());
        std::vector<std::string> argText;
        // setpriv replaces itself with the program, so the pid returned below is the program's own
        // in either case.
        if (unprivileged)
            argText = {"/usr/bin/setpriv", "--reuid=" + std::to_string(Nobody), "--regid=" + std::to_string(Nobody),
                       "--clear-groups", "--"};
        argText.insert(argText.end(), args.begin(), args.end());
        // These arrays hold pointers into argText and envText, which therefore must not change
        // from here until the spawn. The closing null pointers mark the ends of the lists.
        std::vector<char*> argv, envp;
        for (auto& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        // The actions run in the order they are added. Descriptor 1 is opened before it is
        // duplicated to 2, so both streams share one file offset and do not overwrite each other.
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
        const std::string out = root_ + "output.txt";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Keeps descriptors of this test, such as those of an emulated port, from staying open in
        // the program.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        // Blocked and ignored signals would be inherited from the test runner. With an empty mask
        // and default actions, SIGTERM reaches the program whatever the runner had set.
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // Callers must check for a positive pid before using it: kill() with -1 would signal every
        // process this user may signal.
        return rc == 0 ? pid : -1;
    }
    std::string output() const { return ReadAll(root_ + "output.txt"); }

private:
    std::string root_;
};

void GiveTo(const std::string& path, uid_t uid)
{
    std::error_code ec;
    // A missing path stays missing, as the test later checks that folders not in use were never
    // made.
    if (!fs::exists(path, ec)) return;
    chown(path.c_str(), uid, uid);
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        lchown(it->path().c_str(), uid, uid);
}

enum class Layout { OwnFolder, Installed };
enum class DataHome { Unset, Set, Relative, AFile };
enum class Expect { OwnFolder, DataHomeFolder, HomeDefault, Refused };

TEST(ProgramFolderEndToEnd, WhereTheProgramKeepsItsFiles)
{
    const struct {
        const char* name;
        Layout layout;
        bool readOnly;      // the program's folder cannot be written by the user
        DataHome dataHome;  // XDG_DATA_HOME
        bool homeReadOnly;  // HOME cannot be written either
        bool seeded;        // a Setting.ini with port 200 waits in the expected folder
        Expect expect;
    } cases[] = {
        {"own writable folder", Layout::OwnFolder, false, DataHome::Set, false, true, Expect::OwnFolder},
        {"installed, XDG_DATA_HOME set", Layout::Installed, false, DataHome::Set, false, true, Expect::DataHomeFolder},
        {"installed, XDG_DATA_HOME unset: made at the first start", Layout::Installed, false, DataHome::Unset, false,
         false, Expect::HomeDefault},
        {"installed, XDG_DATA_HOME relative", Layout::Installed, false, DataHome::Relative, false, true,
         Expect::HomeDefault},
        {"read-only folder, XDG_DATA_HOME set", Layout::OwnFolder, true, DataHome::Set, false, true,
         Expect::DataHomeFolder},
        {"read-only folder, XDG_DATA_HOME unset: made at the first start", Layout::OwnFolder, true, DataHome::Unset,
         false, false, Expect::HomeDefault},
        {"installed, a file where the data folder goes", Layout::Installed, false, DataHome::AFile, false, false,
         Expect::Refused},
        {"read-only folder and a HOME that cannot be written", Layout::OwnFolder, true, DataHome::Unset, true, false,
         Expect::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        const std::string root = tree.root();
        const std::string exeFolder = c.layout == Layout::Installed ? root + "usr/bin/" : root + "column/";
        const std::string exe = tree.placeProgram(exeFolder, c.layout == Layout::Installed);
        const std::string dataHome = root + "data/";
        const std::string homeDefault = tree.home() + ".local/share/selvar/";
        std::vector<std::string> env;
        if (c.dataHome == DataHome::Set) env.push_back("XDG_DATA_HOME=" + dataHome);
        // The program's working folder is the root, so "data" would resolve to the same place as
        // dataHome. If the relative value were followed, the check that dataHome does not exist
        // would fail.
        if (c.dataHome == DataHome::Relative) env.push_back("XDG_DATA_HOME=data");
        if (c.dataHome == DataHome::AFile) {
            // A plain file cannot contain the folder selvar/, so making the data folder must fail,
            // and the file's content must survive the attempt.
            WriteAll(root + "blocker", "keep me");
            env.push_back("XDG_DATA_HOME=" + root + "blocker");
        }
        // Stays empty for a refused start. Such rows must not be seeded, or Setting.ini would be
        // written into the test's own working folder.
        std::string expected;
        switch (c.expect) {
            case Expect::OwnFolder: expected = exeFolder; break;
            case Expect::DataHomeFolder: expected = dataHome + "selvar/"; break;
            case Expect::HomeDefault: expected = homeDefault; break;
            case Expect::Refused: break;
        }
        // The program folder's Setting.ini names port 200; a decoy beside a
        // program that must not use its folder names port 201.
        if (c.seeded) WriteAll(expected + "Setting.ini", SettingIni(200));
        if (c.expect != Expect::OwnFolder) WriteAll(exeFolder + "Setting.ini", SettingIni(201));

        // Mode bits do not stop root, so as root the rows rely on ownership and a changed user;
        // otherwise the chmod calls below take the write permission away.
        const bool unprivileged = (c.readOnly || c.homeReadOnly) && geteuid() == 0;
        if (unprivileged) {
            // A read-only HOME stays with root at mode 0755, which Nobody can enter but not write
            // to.
            GiveTo(tree.home(), c.homeReadOnly ? 0 : Nobody);
            if (c.homeReadOnly) chmod(tree.home().c_str(), 0755);
            GiveTo(dataHome, Nobody);
            GiveTo(homeDefault, Nobody);
        } else {
            if (c.readOnly) chmod(exeFolder.c_str(), 0555);
            if (c.homeReadOnly) chmod(tree.home().c_str(), 0555);
        }
        // Taken after the decoy and the permissions are in place, so that a difference found later
        // comes from the program's run.
        const FolderSnapshot programBefore = ProgramRun::snapshotOf(exeFolder);

        const pid_t pid = tree.start({exe}, env, unprivileged);
        ASSERT_GT(pid, 0);
        if (c.expect == Expect::Refused) {
            const int status = WaitExit(pid, std::chrono::seconds(30));
            ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "status " << status << "\n" << tree.output();
            EXPECT_EQ(WEXITSTATUS(status), 1);
            const std::string out = tree.output();
            // Exactly one newline means a single line of explanation, with nothing else on stdout
            // or stderr.
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
            EXPECT_NE(out.find("selvar/"), std::string::npos) << "names the folder: " << out;
            if (c.dataHome == DataHome::AFile) {
                EXPECT_EQ(ReadAll(root + "blocker"), "keep me");
            }
        } else {
            const bool ready = WaitFor([&] { return CatchesSigterm(pid); }, std::chrono::seconds(30));
            // The failing assertion below leaves the test and destroys the tree, so the program
            // must not be left running in it.
            if (!ready) kill(pid, SIGKILL);
            ASSERT_TRUE(ready) << tree.output();
            if (c.seeded) {
                EXPECT_TRUE(WaitFor([&] { return LogText(expected).find("COM200") != std::string::npos; },
                                    std::chrono::seconds(30)))
                    << "the log of the start-up in " << expected;
            }
            kill(pid, SIGTERM);
            const int status = WaitExit(pid, std::chrono::seconds(30));
            ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "status " << status << "\n" << tree.output();
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_TRUE(fs::is_directory(expected));
            EXPECT_EQ(LogText(expected).find("COM201"), std::string::npos) << "the decoy was read";
            if (!c.seeded) {
                // Only unseeded rows reach this, where the program itself had to make the folder.
                // The emptiness check comes after the exit, so it covers the shutdown as well.
                EXPECT_EQ(ModeOf(expected), 0700u) << "made for the user alone";
                EXPECT_TRUE(fs::is_empty(expected)) << "a start that changes nothing writes nothing";
            }
        }
        // The folders that are not the program folder stay as they were.
        if (c.expect != Expect::OwnFolder) {
            // An empty description means that nothing differs between the two snapshots.
            EXPECT_EQ(DescribeChanges(programBefore, ProgramRun::snapshotOf(exeFolder)), "");
        }
        if (c.expect != Expect::DataHomeFolder) {
            EXPECT_FALSE(fs::exists(dataHome));
        }
        if (c.expect != Expect::HomeDefault) {
            EXPECT_FALSE(fs::exists(tree.home() + ".local"));
        }
    }
}

TEST(ProgramFolderEndToEnd, AnswersWithoutMakingAnything)
{
    // The expected text is searched for anywhere in the output. The help row expects the data
    // folder derived from XDG_DATA_HOME, so the path is worked out without being created. In the
    // last row each option is valid alone, but the second is rejected by name.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* printed;
    } cases[] = {
        {{"--version"}, 0, "Селвар v "},
        {{"--help"}, 0, "/data/selvar/"},
        {{"--bogus"}, 2, "\"--bogus\""},
        {{"--version", "--help"}, 2, "\"--help\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Tree tree;
        const std::string exe = tree.placeProgram(tree.root() + "usr/bin/", true);
        std::vector<std::string> args{exe};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t pid = tree.start(args, {"XDG_DATA_HOME=" + tree.root() + "data"}, false);
        ASSERT_GT(pid, 0);
        const int status = WaitExit(pid, std::chrono::seconds(30));
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        EXPECT_NE(tree.output().find(c.printed), std::string::npos) << tree.output();
        EXPECT_FALSE(fs::exists(tree.root() + "data")) << "no data folder for a question";
    }
}

TEST(ProgramFolderEndToEnd, InstalledProgramOpensTheComLinkOfItsDataFolder)
{
    const owsim::Rom column = owsim::MakeRom(0x28, 0x00A1B2C3D4);
    // The number after the ROM is the sensor's temperature in tenths of a degree, here 25.1 °C.
    SimPty sim(owsim::RomText(column) + " 251\n");
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Tree tree;
    const std::string bin = tree.root() + "usr/bin/";
    const std::string exe = tree.placeProgram(bin, true);
    const std::string data = tree.root() + "data/selvar/";
    // The extra keys continue the [Sensor] section that SettingIni leaves open, and the id is
    // derived from the same ROM the emulator answers with.
    WriteAll(data + "Setting.ini", SettingIni(1) + "SensorsCount = 1\r\nID_1 = " +
                                       std::to_string(SnToId(SimSn(column))) + "\r\nUse_1 = 3\r\n");
    fs::create_symlink(sim.Path(), data + "COM1");
    // This link leads nowhere, so using it would fail to open the port and leave the message
    // searched for in the log at the end.
    fs::create_symlink("/nonexistent/tty", bin + "COM1");  // the program file's folder is not looked at

    const pid_t pid = tree.start({exe}, {"XDG_DATA_HOME=" + tree.root() + "data"}, false);
    ASSERT_GT(pid, 0);
    // Polling reads the column sensor's scratchpad through the link.
    const bool polled =
        WaitFor([&] { return sim.Bus().GetCounters().scratchpadReads > 0; }, std::chrono::seconds(30));
    const bool ready = WaitFor([&] { return CatchesSigterm(pid); }, std::chrono::seconds(30));
    // Both waits only store their results, so the program is stopped and reaped before any failure
    // is reported.
    kill(pid, SIGTERM);
    const int status = WaitExit(pid, std::chrono::seconds(30));
    EXPECT_TRUE(polled) << "the emulated bus behind the data folder's COM1 saw no reset";
    EXPECT_TRUE(ready);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(LogText(data).find("Не удалось открыть порт"), std::string::npos) << LogText(data);
}

// The processes reparented to this test.
std::vector<pid_t> OurChildren()
{
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Only entries made up entirely of digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadAll("/proc/" + name + "/stat");
        // The line reads "pid (name) state ppid ...", and the name may itself contain spaces and
        // parentheses. Searching from the end finds the true closing one: "812 (a) b) S 640"
        // leaves " S 640", hence state S and parent 640. A process that ended meanwhile gives no
        // text and is skipped.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        // A zombie has already ended and only waits to be reaped, so it is not counted as a
        // running child.
        if (ppid == getpid() && state != "Z") pids.push_back(std::stoi(name));
    }
    return pids;
}

std::vector<std::string> CommandLineOf(pid_t pid)
{
    const std::string raw = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::string current;
    for (char ch : raw) {
        // Each argument ends with a zero byte, the last one too, so nothing remains to be added
        // after the loop. Empty arguments are kept.
        if (ch == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    return args;
}

TEST(ProgramFolderEndToEnd, CrashRestartOfAnInstalledProgramGoesOnInTheDataFolder)
{
    // The restarted run loses its parent when the crashed one ends. As subreaper this test then
    // becomes its parent, which lets OurChildren find it and WaitExit collect its status.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    Tree tree;
    const std::string bin = tree.root() + "usr/bin/";
    const std::string exe = tree.placeProgram(bin, true);
    const std::string data = tree.root() + "data/selvar/";
    WriteAll(data + "Setting.ini", SettingIni(200));
    const FolderSnapshot programBefore = ProgramRun::snapshotOf(tree.root() + "usr/");

    const pid_t first = tree.start({exe}, {"XDG_DATA_HOME=" + tree.root() + "data"}, false);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] { return CatchesSigterm(first) && LogText(data).find("COM200") != std::string::npos; },
                        std::chrono::seconds(30)))
        << tree.output();
    // Process and thread id are both first, which addresses the main thread; a signal sent to the
    // process as a whole could be delivered to another thread.
    syscall(SYS_tgkill, first, first, SIGSEGV);
    const int status = WaitExit(first, std::chrono::seconds(30));
    // The crashed run must end by exiting, not by the signal, which shows that it handled SIGSEGV
    // itself.
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status;

    // Looked up only after the first run was reaped, since reparenting happens at its end and the
    // first run would otherwise be a candidate too.
    const std::vector<pid_t> children = OurChildren();
    ASSERT_EQ(children.size(), 1u) << "one restarted run";
    const pid_t second = children[0];
    EXPECT_EQ(CommandLineOf(second), (std::vector<std::string>{exe, "/CrashFile", data + "Crash.json"}));
    // The link text has no trailing slash, while data does.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(second) + "/cwd").string() + "/", data);
    const bool restarted = WaitFor(
        [&] { return CatchesSigterm(second) && LogText(data).find("Программа была перезапущена") != std::string::npos; },
        std::chrono::seconds(30));
    EXPECT_TRUE(restarted) << LogText(data);
    EXPECT_FALSE(fs::exists(data + "Crash.json")) << "taken over by the restarted run";
    bool crashText = false;
    for (const auto& e : fs::directory_iterator(data))
        crashText = crashText || e.path().filename().string().rfind("Crash__", 0) == 0;
    EXPECT_TRUE(crashText) << "the crash text lies in the data folder";

    kill(second, SIGTERM);
    const int secondStatus = WaitExit(second, std::chrono::seconds(30));
    EXPECT_TRUE(secondStatus != -1 && WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << secondStatus;
    EXPECT_EQ(DescribeChanges(programBefore, ProgramRun::snapshotOf(tree.root() + "usr/")), "");
    // Ends whatever further runs this test inherited as subreaper, so that a failed case does not
    // leave them behind.
    for (pid_t pid : OurChildren()) kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
