// The program's own file and folder.
#pragma once

#include <string>

// Full path of the running program file (/proc/self/exe), or "" when it
// cannot be read.
std::string ExecutablePath();

// The folder of a path, in the two forms the program needs.
// To put a name after: ends with "/"; "/opt/col/selvar" gives "/opt/col/",
// "/selvar" gives "/", a bare name gives "".
std::string FolderWithSlash(const std::string& path);
// To open: no "/" at the end but for the root; "/opt/col/Setting.ini" gives
// "/opt/col", "/Setting.ini" gives "/", a bare name gives ".".
std::string FolderToOpen(const std::string& path);

// The folder of the program file, ending with "/"; "" when /proc/self/exe
// cannot be read.
std::string ExecutableFolder();

// Id of the installed desktop entry, icon and AppStream component. The entry
// beside the program file (P/bin/selvar with P/share/applications/<id>.desktop)
// marks an installed program.
inline constexpr const char* DesktopEntryId = "org.selvar.Selvar";

// The user's data folder of the program, ending with "/":
// $XDG_DATA_HOME/selvar/, or $HOME/.local/share/selvar/ when XDG_DATA_HOME is
// unset, empty or relative (the base directory rules ignore a relative one).
// "" when neither gives an absolute folder.
std::string UserDataFolder(const char* xdgDataHome, const char* home);

// What is known about the folder of the program file.
struct ExeFolderFacts {
    std::string Folder;      // ends with "/"
    bool Writable = false;   // the user may make and replace files in it
    bool Installed = false;  // P/bin/ of an installed layout (see DesktopEntryId)
};
ExeFolderFacts LookAtExeFolder(const std::string& exeFolder);

// Where the program keeps Setting.ini, Log/, the crash files and the COM
// links. A folder of its own that the user can write stays the program
// folder, as it always was; an installed program, or one in a folder the
// user cannot write, uses the user's data folder instead.
struct ProgramFolderChoice {
    std::string Folder;       // ends with "/"; "" when there is none
    bool DataFolder = false;  // the user's data folder, to be made at start
};
ProgramFolderChoice ChooseProgramFolder(const ExeFolderFacts& exe, const char* xdgDataHome, const char* home);

// Makes folder and its missing parents (mode 0700, as the base directory
// rules ask for). Existing folders are left as they are; nothing is removed
// or replaced. False with the reason in error when the folder is not there
// afterwards.
bool MakeFolders(const std::string& folder, std::string& error);
