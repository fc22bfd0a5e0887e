/*
 * Finds the running program's file and settles which folder holds its data. The path is cut to its
 * folder, LookAtExeFolder gathers facts about that folder from the file system, and
 * ChooseProgramFolder decides from those facts and the two environment values without touching the
 * disk. When the data folder is chosen, MakeFolders can create it. No state is kept between calls.
 */
#include "platform/ProgramPath.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string ExecutablePath()
{
    std::vector<char> buf(PATH_MAX + 1);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink cuts a long path silently and adds no null, so only a result shorter than the
        // buffer is known to be whole.
        if (static_cast<size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<size_t>(n));
            // A program file replaced while it runs reads back with this tail.
            const std::string deleted = " (deleted)";
            if (path.size() > deleted.size() &&
                path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
                path.resize(path.size() - deleted.size());
            return path;
        }
        buf.resize(buf.size() * 2);  // truncated: try a larger buffer
    }
    return {};
}

std::string FolderWithSlash(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FolderToOpen(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ExecutableFolder() { return FolderWithSlash(ExecutablePath()); }

std::string UserDataFolder(const char* xdgDataHome, const char* home)
{
    auto withSlash = [](std::string s) {
        // back() needs a non-empty string; both uses below have already found a leading slash.
        if (s.back() != '/') s += '/';
        return s;
    };
    if (xdgDataHome && xdgDataHome[0] == '/') return withSlash(xdgDataHome) + "selvar/";
    if (home && home[0] == '/') return withSlash(home) + ".local/share/selvar/";
    return {};
}

ExeFolderFacts LookAtExeFolder(const std::string& exeFolder)
{
    ExeFolderFacts facts;
    facts.Folder = exeFolder;
    if (!facts.Folder.empty() && facts.Folder.back() != '/') facts.Folder += '/';
    // W_OK alone would let root count /usr/bin as a folder of its own; the
    // installed layout below settles that case.
    facts.Writable = !facts.Folder.empty() && access(facts.Folder.c_str(), W_OK | X_OK) == 0;
    struct stat st = {};
    // For "/opt/col/bin/" the entry looked for is
    // "/opt/col/bin/../share/applications/org.selvar.Selvar.desktop".
    facts.Installed = EndsWith(facts.Folder, "/bin/") &&
                      stat((facts.Folder + "../share/applications/" + DesktopEntryId + ".desktop").c_str(), &st) == 0 &&
                      S_ISREG(st.st_mode);
    return facts;
}

ProgramFolderChoice ChooseProgramFolder(const ExeFolderFacts& exe, const char* xdgDataHome, const char* home)
{
    // For root in an installed /usr/bin/ both facts are true, and Installed wins. The data
    // folder's path may be empty, so callers must check it.
    if (exe.Writable && !exe.Installed && !exe.Folder.empty()) return {exe.Folder, false};
    return {UserDataFolder(xdgDataHome, home), true};
}

bool MakeFolders(const std::string& folder, std::string& error)
{
    if (folder.empty() || folder[0] != '/') {
        error = "no absolute folder";
        return false;
    }
    // The closing slash makes the last folder a prefix too: "/a/b" becomes "/a/b/", and the loop
    // makes "/a", then "/a/b".
    const std::string path = folder.back() == '/' ? folder : folder + "/";
    // Each prefix up to a "/" in turn; the root is never made.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
        error = part + ": " + std::strerror(errno);
        return false;
    }
    // mkdir gives EEXIST for a plain file as well, so the loop can pass without a folder being
    // there.
    if (!IsDirectory(path)) {
        error = path + ": " + std::strerror(ENOTDIR);
        return false;
    }
    return true;
}
