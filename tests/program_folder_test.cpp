// The program-folder rule (own folder or the user's data folder), the making
// of the data folder, and the command line's answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "CommandLine.h"
#include "ConstStruct.h"
#include "ScratchFolder.h"
#include "platform/Controls.h"
#include "platform/ProgramPath.h"

namespace fs = std::filesystem;

namespace {

// Returns the permission bits with the setuid, setgid and sticky bits, at most 07777. When stat
// fails the result is 0xFFFF, which no masked mode can equal, so a folder that was not made cannot
// pass the comparison with 0700.
unsigned ModeOf(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

void Touch(const std::string& path, const std::string& content = "")
{
    // The parents come first because an ofstream creates no folders and would fail silently. The
    // temporary stream closes at the end of its statement, so the content is in the file when the
    // caller goes on.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The own folder is chosen only when it is writable and not installed. Otherwise it is a data
// folder: XDG_DATA_HOME if that is an absolute path, else .local/share under an absolute HOME,
// with selvar/ added, else an empty path with DataFolder still true. So "/usr/bin/" with both
// flags true and HOME "/root" gives "/root/.local/share/selvar/", although /usr/bin/ could be
// written.
TEST(ProgramFolderRule, OwnFolderOrTheUsersDataFolder)
{
    // The two flags after the folder in exe are Writable and Installed. A nullptr for xdg or home
    // is an unset variable, "" one that is set but empty.
    const struct {
        const char* name;
        ExeFolderFacts exe;
        const char* xdg;
        const char* home;
        const char* folder;
        bool data;
    } cases[] = {
        {"own writable folder", {"/home/op/column/", true, false}, "/home/op/.data", "/home/op", "/home/op/column/", false},
        {"own writable folder, no HOME", {"/home/op/column/", true, false}, nullptr, nullptr, "/home/op/column/", false},
        {"read-only folder, XDG_DATA_HOME set", {"/opt/selvar/", false, false}, "/home/op/.data", "/home/op",
         "/home/op/.data/selvar/", true},
        {"read-only folder, XDG_DATA_HOME unset", {"/opt/selvar/", false, false}, nullptr, "/home/op",
         "/home/op/.local/share/selvar/", true},
        {"XDG_DATA_HOME empty", {"/opt/selvar/", false, false}, "", "/home/op", "/home/op/.local/share/selvar/", true},
        {"XDG_DATA_HOME relative is ignored", {"/opt/selvar/", false, false}, "data", "/home/op",
         "/home/op/.local/share/selvar/", true},
        {"XDG_DATA_HOME with a slash at the end", {"/opt/selvar/", false, false}, "/d/", "/home/op", "/d/selvar/", true},
        {"HOME with a slash at the end", {"/opt/selvar/", false, false}, nullptr, "/root/", "/root/.local/share/selvar/",
         true},
        {"installed and writable (root, or a prefix in HOME)", {"/usr/bin/", true, true}, nullptr, "/root",
         "/root/.local/share/selvar/", true},
        {"installed, read-only", {"/usr/bin/", false, true}, "/tmp/x", "/home/op", "/tmp/x/selvar/", true},
        {"read-only folder, neither variable", {"/opt/selvar/", false, false}, nullptr, nullptr, "", true},
        {"read-only folder, relative HOME", {"/opt/selvar/", false, false}, "rel", "home", "", true},
        {"no program file folder", {"", false, false}, "/d", "/home/op", "/d/selvar/", true},
    };
    for (const auto& c : cases) {
        const ProgramFolderChoice got = ChooseProgramFolder(c.exe, c.xdg, c.home);
        EXPECT_EQ(got.Folder, c.folder) << c.name;
        EXPECT_EQ(got.DataFolder, c.data) << c.name;
    }
}

// A folder counts as installed when it is named bin and the desktop entry is a regular file under
// share/applications of the same prefix. Only the prefix tree meets all of this; each other tree
// misses one condition, so a check that was dropped shows up in its own case.
TEST(ProgramFolderRule, WhatTheFolderOfTheProgramFileIs)
{
    ScratchFolder dir;
    const std::string root = dir.path() + "/";
    const std::string entry = std::string("share/applications/") + DesktopEntryId + ".desktop";
    Touch(root + "prefix/bin/selvar");
    Touch(root + "prefix/" + entry, "[Desktop Entry]\n");
    Touch(root + "odd/libexec/selvar");
    Touch(root + "odd/" + entry);
    Touch(root + "wrongname/bin/selvar");
    // This is another name only as long as DesktopEntryId is not "selvar"; with that id the tree
    // would be a true installed layout.
    Touch(root + "wrongname/share/applications/selvar.desktop");
    Touch(root + "dirent/bin/selvar");
    fs::create_directories(root + "dirent/" + entry);  // a folder of that name marks nothing
    Touch(root + "plain/selvar");
    Touch(root + "plain/" + entry);  // under the folder itself: not the layout

    const struct {
        const char* name;
        std::string folder;
        bool writable;
        bool installed;
    } cases[] = {
        {"plain folder", root + "plain/", true, false},
        {"installed layout", root + "prefix/bin/", true, true},
        {"installed layout without the slash", root + "prefix/bin", true, true},
        {"entry of another name", root + "wrongname/bin/", true, false},
        {"a folder in place of the entry", root + "dirent/bin/", true, false},
        {"not a bin folder", root + "odd/libexec/", true, false},
        {"missing folder", root + "gone/bin/", false, false},
    };
    for (const auto& c : cases) {
        const ExeFolderFacts facts = LookAtExeFolder(c.folder);
        EXPECT_EQ(facts.Writable, c.writable) << c.name;
        EXPECT_EQ(facts.Installed, c.installed) << c.name;
        // The slash is added where the caller left it out, as in the "prefix/bin" case, so a file
        // name can be appended directly. No case passes an empty folder, for which back() would be
        // undefined.
        EXPECT_EQ(facts.Folder.back(), '/') << c.name;
    }

    // Root writes anywhere; a folder without write rights is tested there
    // end to end as an unprivileged user.
    if (geteuid() != 0) {
        // Mode 0500: the folder can be listed and entered, but nothing can be created in it.
        fs::permissions(root + "plain", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(LookAtExeFolder(root + "plain/").Writable);
        // Without the write right an ordinary user could not delete the entries in this folder, so
        // it is given back before the scratch folder goes.
        fs::permissions(root + "plain", fs::perms::owner_all);
    }
}

// A path's folder in its two forms: one to put a name after, one to open
// (the settings save syncs the folder it renamed in).
TEST(ProgramFolderRule, FolderOfAPathInItsTwoForms)
{
    // The forms differ for a bare name: "" keeps "" + name relative to the current folder, but
    // open("") fails, so the form to open is ".". The root stays "/" in both, and a path that ends
    // in a slash is its own folder.
    const struct {
        const char* path;
        const char* withSlash;
        const char* toOpen;
    } cases[] = {
        {"/opt/col/Setting.ini", "/opt/col/", "/opt/col"},
        {"/Setting.ini", "/", "/"},
        {"Setting.ini", "", "."},
        {"", "", "."},
        {"Log/run.log", "Log/", "Log"},
        {"/home/op/Колонна 2/Setting.ini", "/home/op/Колонна 2/", "/home/op/Колонна 2"},
        {"/opt/col/", "/opt/col/", "/opt/col"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderWithSlash(c.path), c.withSlash) << c.path;
        EXPECT_EQ(FolderToOpen(c.path), c.toOpen) << c.path;
    }
}

TEST(ProgramFolderRule, MakingTheDataFolder)
{
    ScratchFolder dir;
    const std::string root = dir.path() + "/";
    Touch(root + "file", "keep");
    fs::create_directories(root + "existing/selvar");
    fs::permissions(root + "existing", fs::perms(0755));
    // Both modes are set explicitly, since the umask shapes what create_directories gives, and
    // both differ from 0700, so a chmod of an existing folder would be seen.
    fs::permissions(root + "existing/selvar", fs::perms(0750));

    // A relative or empty path is refused with a text that asks for an absolute one; a file in the
    // way is refused with the path in the text. The errorNames of the cases that succeed are not
    // looked at.
    const struct {
        const char* name;
        std::string folder;
        bool made;
        std::string errorNames;  // part of the error text
    } cases[] = {
        {"new, with new parents", root + "a/b/selvar/", true, ""},
        {"new, without the slash", root + "c/selvar", true, ""},
        {"existing", root + "existing/selvar/", true, ""},
        {"a file as parent", root + "file/selvar/", false, root + "file/selvar"},
        {"a file in its place", root + "file/", false, root + "file/"},
        {"relative", "data/selvar/", false, "absolute"},
        {"empty", "", false, "absolute"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(MakeFolders(c.folder, error), c.made) << c.name;
        if (c.made) {
            EXPECT_TRUE(fs::is_directory(c.folder)) << c.name;
        } else {
            EXPECT_NE(error.find(c.errorNames), std::string::npos) << c.name << ": " << error;
        }
    }
    // New folders are the user's alone; existing ones keep their rights.
    for (const char* made : {"a", "a/b", "a/b/selvar", "c/selvar"}) EXPECT_EQ(ModeOf(root + made), 0700u) << made;
    EXPECT_EQ(ModeOf(root + "existing"), 0755u);
    EXPECT_EQ(ModeOf(root + "existing/selvar"), 0750u);
    EXPECT_EQ(ReadFileBytes(root + "file"), "keep");
}

// /CrashFile as the first argument lets the program run whatever follows it. --version and --help
// are answered only when they stand alone, and letter case counts. Any other case here ends with
// code 2 and a message quoting the argument that does not fit: the second one for "--version x",
// the first for "/crashfile x".
TEST(CommandLine, AnswersAndRefusals)
{
    const std::string folder = "/home/op/.local/share/selvar/";
    const struct {
        std::vector<std::string> args;
        bool run;
        int code;
        std::string outHas;
        std::string errHas;
    } cases[] = {
        {{}, true, 0, "", ""},
        {{"/CrashFile"}, true, 0, "", ""},
        {{"/CrashFile", folder + "Crash.json"}, true, 0, "", ""},
        {{"/CrashFile", folder + "Crash.json", "more"}, true, 0, "", ""},
        {{"--version"}, false, 0, VersionText() + "\n", ""},
        {{"--help"}, false, 0, folder, ""},
        {{"--help"}, false, 0, "/CrashFile", ""},
        {{"--version", "x"}, false, 2, "", "\"x\""},
        {{"--help", "--version"}, false, 2, "", "\"--version\""},
        {{"-v"}, false, 2, "", "\"-v\""},
        {{"--HELP"}, false, 2, "", "\"--HELP\""},
        {{"/crashfile", "x"}, false, 2, "", "\"/crashfile\""},
        {{""}, false, 2, "", "\"\""},
        {{"-platform", "offscreen"}, false, 2, "", "\"-platform\""},
        {{"two\nlines"}, false, 2, "", "\"two?lines\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> text{"selvar"};
        text.insert(text.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of text, so text must be complete before this loop; a
        // later push_back could move the strings. The closing nullptr is not counted in argc, just
        // as main gets it.
        for (auto& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        const CommandLineVerdict v = ReadCommandLine(static_cast<int>(text.size()), argv.data(), folder);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(v.Run, c.run) << what;
        if (c.run) {
            EXPECT_EQ(v.Out + v.Err, "") << what;
            continue;
        }
        EXPECT_EQ(v.ExitCode, c.code) << what;
        // An empty outHas is found in any text, so for refusals the exact check below decides.
        EXPECT_NE(v.Out.find(c.outHas), std::string::npos) << what << ": " << v.Out;
        if (c.code == 2) {
            EXPECT_EQ(v.Out, "") << what;
            EXPECT_NE(v.Err.find(c.errHas), std::string::npos) << what << ": " << v.Err;
            // The first line break must be the last character, which is why the one in
            // "two\nlines" is shown as a question mark.
            EXPECT_EQ(v.Err.find('\n'), v.Err.size() - 1) << what << ": one line";
        } else {
            EXPECT_EQ(v.Err, "") << what;
        }
    }
}

TEST(CommandLine, VersionIsWhatTheTitleShows)
{
    // The title carries name, version and build; --version must not drift.
    EXPECT_TRUE(MainTitle.startsWith(QString::fromStdString(VersionText()) + " - ")) << VersionText();
    EXPECT_NE(VersionText().find("билд " + std::to_string(BuildNumber)), std::string::npos);
}

}  // namespace
