// The program's own file and folder.
#pragma once

#include <string>

// Full path of the running program file (/proc/self/exe), or "" when it
// cannot be read.
std::string ExecutablePath();

// The folder part of a path, ending with "/": "/opt/col/selvar" gives
// "/opt/col/"; a bare name gives "".
std::string FolderOf(const std::string& path);
