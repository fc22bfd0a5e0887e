// The emulator (build/owsim) as a child process: started with its devices,
// driven by one command line at a time on its standard input.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace longrun {

class Owsim {
public:
    Owsim() = default;
    Owsim(const Owsim&) = delete;
    Owsim& operator=(const Owsim&) = delete;
    ~Owsim();

    // Starts exe with args and waits for the pty path it prints first.
    bool Start(const std::string& exe, const std::vector<std::string>& args, std::string* error);

    const std::string& Path() const { return path_; }
    pid_t Pid() const { return pid_; }

    // One command, its reply line ("" when none came).
    std::string Command(const std::string& line, int timeoutMs = 3000);

private:
    std::string ReadLine(int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string path_, buffered_;
};

// build/owsim beside the bench's own folder, unless the build named it.
std::string DefaultOwsim();

}  // namespace longrun
