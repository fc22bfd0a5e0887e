/*
 * Decides from the arguments alone whether the program starts, and builds the texts for when it
 * does not. Nothing is printed here: the caller gets the text for each stream and the exit code.
 */
#include "CommandLine.h"

#include <cstring>

#include "ConstStruct.h"

std::string VersionText()
{
    return std::string("Селвар v ") + ProgramVersion + " (билд " + std::to_string(BuildNumber) + ")";
}

std::string UsageText(const std::string& programFolder)
{
    return "Использование: selvar\n" + VersionText() +
           ": станция контроля ректификационной колонны. Параметров нет.\n"
           "  --help             эта справка\n"
           "  --version          имя, версия и билд программы\n"
           "  /CrashFile ФАЙЛ    только для перезапуска самой программой после сбоя\n"
           "Папка программы (Setting.ini, Log/, файлы сбоев, ссылки COMn): " +
           programFolder + "\n";
}

CommandLineVerdict ReadCommandLine(int argc, char** argv, const std::string& programFolder)
{
    // A default verdict runs the program.
    if (argc < 2 || !argv || !argv[1]) return {};
    // The hand-over is read by CheckCrashFile, whatever follows it.
    if (std::strcmp(argv[1], "/CrashFile") == 0) return {};
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return {false, 0, VersionText() + "\n", ""};
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return {false, 0, UsageText(programFolder), ""};
    const char* bad = argv[1];
    // A known option with company is not itself the mistake: for --help foo the message names foo.
    if (std::strcmp(bad, "--version") == 0 || std::strcmp(bad, "--help") == 0) bad = argv[2] ? argv[2] : "";
    std::string shown(bad);
    // Control bytes become a question mark; bytes from 0x80 up are kept, so Cyrillic in UTF-8
    // stays readable.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';  // the message stays one line
    return {false, 2, "", "selvar: неизвестный параметр \"" + shown + "\" (справка: selvar --help)\n"};
}
