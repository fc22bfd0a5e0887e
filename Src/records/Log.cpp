#include "records/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QIcon>
#include <QTreeWidget>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/Controls.h"
#include "platform/FileWrite.h"
#include "platform/Resources.h"

namespace {

// A plain pointer, constant-initialised: the fatal-error handler may log
// at any moment, so nothing here waits for a static constructor.
constinit LogClockFn clockHook = nullptr;
constinit LogPathsChangedFn pathsChanged = nullptr;

constexpr int IconInfo = 3;     // image 3: i on a blue disc
constexpr int IconWarning = 4;  // image 4: ! on a yellow triangle

constexpr char Utf8Bom[] = "\xEF\xBB\xBF";
// The log file and the temperature record this run has made or was told
// to go on with.
std::string ownLogFile;
std::string ownTermoFile;

constexpr int MessageListWindow = 0;
constexpr int MessageListControl = 62;

LogTime LocalClock()
{
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    LogTime t;
    t.Year = tm.tm_year + 1900;
    t.Month = tm.tm_mon + 1;
    t.Day = tm.tm_mday;
    t.Hour = tm.tm_hour;
    t.Minute = tm.tm_min;
    t.Second = tm.tm_sec;
    return t;
}

void AppendNumber(std::string& out, int value, int width)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%0*d", width, value);
    out += buf;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Rows are appended only: the list keeps its scroll position and selection,
// so the operator reading an older row is not pulled away from it.
std::deque<RecentRow> recentRows;

void AppendRow(const std::string& text, int image)
{
    // Kept also without a window: the remote views show them.
    recentRows.push_back(RecentRow{text, static_cast<uint8_t>(image - IconInfo)});
    if (recentRows.size() > RecentRowCount) recentRows.pop_front();
    auto* list = Control<QTreeWidget>(MessageListWindow, MessageListControl);
    if (!list) return;  // no main window yet, or none at all
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(text));
    item->setIcon(0, QIcon(ImageByNumber(image)));
    list->addTopLevelItem(item);
}

// "x.log" with n: "x-n.log"; without the extension "x-n".
std::string SuffixedName(const std::string& fileName, int n)
{
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const size_t cut = hasExtension ? dot : fileName.size();
    return fileName.substr(0, cut) + "-" + std::to_string(n) + fileName.substr(cut);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The two files of a run carry its start time: "Log/X.log", "Log/Termo_X.log".
bool PairedNames(const std::string& info, const std::string& termo)
{
    if (info.empty()) return false;
    const size_t slash = info.rfind('/') + 1;  // npos + 1 is 0
    return termo == info.substr(0, slash) + "Termo_" + info.substr(slash);
}

// path and other: this run's two log paths in ProgVar; own and otherOwn:
// the files of them it has made.
bool OwnRunFile(std::string& path, std::string& own, std::string& other, const std::string& otherOwn)
{
    if (path == own) return true;
    // The other file, once made, holds lines of this run: its name stays.
    const bool pairToo = other != otherOwn && PairedNames(ProgVar.LogInfo_FileName, ProgVar.LogTermo_FileName);
    std::string name = path;
    std::string partner = other;
    if (!CreateLogFile(name, pairToo ? &partner : nullptr)) return false;
    const bool changed = name != path || partner != other;
    path = name;
    other = partner;
    own = name;
    if (changed && pathsChanged) pathsChanged();
    return true;
}

}  // namespace

void AdoptLogFiles()
{
    ownLogFile = ProgVar.LogInfo_FileName;
    ownTermoFile = ProgVar.LogTermo_FileName;
}

bool OwnMessageLogFile()
{
    return OwnRunFile(ProgVar.LogInfo_FileName, ownLogFile, ProgVar.LogTermo_FileName, ownTermoFile);
}

bool OwnTermoLogFile()
{
    return OwnRunFile(ProgVar.LogTermo_FileName, ownTermoFile, ProgVar.LogInfo_FileName, ownLogFile);
}

void SetLogPathsChanged(LogPathsChangedFn changed) { pathsChanged = changed; }

bool CreateLogFile(std::string& fileName, std::string* partner)
{
    if (!CreatePath(fileName)) return false;
    for (int n = 0; n <= LogNameSuffixMax; ++n) {
        const std::string name = n == 0 ? fileName : SuffixedName(fileName, n);
        const std::string partnerName = !partner ? std::string() : n == 0 ? *partner : SuffixedName(*partner, n);
        // Anything by the partner's name (a file, a folder, a link) is taken.
        if (partner && Exists(partnerName)) continue;
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            fileName = name;
            if (partner) *partner = partnerName;
            return true;
        }
        // Only a file takes the next name; a folder of that name is a fault.
        if (errno != EEXIST || IsDirectory(name)) return false;
    }
    return false;
}

void SetLogClock(LogClockFn clock) { clockHook = clock; }

LogTime LogClockNow() { return clockHook ? clockHook() : LocalClock(); }

std::string FormatLogTime(const LogTime& t, std::string_view pattern)
{
    struct Field {
        std::string_view token;
        int LogTime::*value;
        int width;
    };
    // "%yyyy" before any shorter token that could match its start.
    static constexpr Field fields[] = {
        {"%yyyy", &LogTime::Year, 4}, {"%mm", &LogTime::Month, 2},  {"%dd", &LogTime::Day, 2},
        {"%hh", &LogTime::Hour, 2},   {"%ii", &LogTime::Minute, 2}, {"%ss", &LogTime::Second, 2},
    };
    std::string out;
    size_t i = 0;
    while (i < pattern.size()) {
        bool matched = false;
        if (pattern[i] == '%') {
            for (const Field& f : fields) {
                if (pattern.substr(i, f.token.size()) == f.token) {
                    AppendNumber(out, t.*f.value, f.width);
                    i += f.token.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) out += pattern[i++];
    }
    return out;
}

std::string LogRowText(const LogTime& t, std::string_view text)
{
    return "[" + FormatLogTime(t, "%hh:%ii:%ss") + "]  " + std::string(text);
}

std::string LogFileLineText(const LogTime& t, std::string_view text)
{
    return "[" + FormatLogTime(t, "%dd/%mm/%yyyy %hh:%ii:%ss") + "]  " + std::string(text);
}

bool LogLevelShown(const LogSettings& log, uint8_t level)
{
    switch (level) {
        case MsgInfo: return log.InfoShow != 0;
        case MsgWarning: return log.WarnShow != 0;
        case MsgError: return log.ErrShow != 0;
        default: return false;
    }
}

bool LogLevelWritten(const LogSettings& log, uint8_t level)
{
    switch (level) {
        case MsgInfo: return log.InfoFile != 0;
        case MsgWarning: return log.WarnFile != 0;
        case MsgError: return log.ErrFile != 0;
        default: return false;
    }
}

void AddMessage(const std::string& text, uint8_t level)
{
    if (text.empty()) return;
    const LogTime now = LogClockNow();  // one instant for the row and the line

    if (LogLevelShown(ProgSetting.Log, level)) AppendRow(LogRowText(now, text), IconInfo + level);

    if (!ProgVar.LogInfo_FileName.empty() && LogLevelWritten(ProgSetting.Log, level)) {
        // The failure row bypasses the filter and the file: it must be seen,
        // and writing it would only fail again.
        if (!OwnMessageLogFile() || !WriteLogLine(ProgVar.LogInfo_FileName, LogFileLineText(now, text)))
            AppendRow(LogRowText(now, LogWriteFailedText), IconWarning);
    }
}

const std::deque<RecentRow>& RecentRows() { return recentRows; }

void ClearRecentRows() { recentRows.clear(); }

bool WriteLogLine(const std::string& fileName, const std::string& text)
{
    if (!CreatePath(fileName)) return false;
    // O_APPEND: every line lands at the end, also when another copy of the
    // program writes the same file. Close-on-exec keeps it out of a restart.
    const int fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st {};
    const bool sized = fstat(fd, &st) == 0;
    std::string bytes;
    if (sized && st.st_size == 0) bytes = Utf8Bom;
    bytes += text;
    bytes += "\r\n";
    // A line that did not fit (a full disk) is a lost line, and the operator
    // is told so. Its written part is cut off again, or the next line would
    // be glued to the torn one.
    const bool written = WriteAllBytes(fd, bytes.data(), bytes.size());
    if (!written && sized && ftruncate(fd, st.st_size) != 0) {
        // Nothing more can be done for the file now.
    }
    close(fd);
    return written;
}

bool CreatePath(const std::string& fileName)
{
    if (fileName.empty()) return false;
    const size_t last = fileName.rfind('/');
    const std::string folder = last == std::string::npos ? std::string() : fileName.substr(0, last + 1);
    if (!folder.empty() && IsDirectory(folder)) return true;

    // Fields between separators; the last is the file name.
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t slash; (slash = fileName.find('/', start)) != std::string::npos; start = slash + 1)
        fields.push_back(fileName.substr(start, slash - start));
    if (fields.size() < 2) return true;  // nothing below the root to create

    // The first field is the root ("" for an absolute path) and is never made.
    std::string prefix = fields[0] + "/";
    for (size_t i = 1; i < fields.size(); ++i) {
        if (fields[i].empty()) continue;  // a doubled separator
        prefix += fields[i] + "/";
        if (IsDirectory(prefix)) continue;
        if (mkdir(prefix.c_str(), 0777) != 0 && !(errno == EEXIST && IsDirectory(prefix)))
            return false;  // the folders made so far stay
    }
    return true;
}
