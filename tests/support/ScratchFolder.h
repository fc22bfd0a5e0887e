// A fresh folder per test under the test temp dir, removed afterwards;
// optionally the current directory while it lives.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// The current directory belongs to the whole process, so folders made with makeCurrent must go in
// the reverse order of their making, as nested scopes do.
class ScratchFolder {
public:
    explicit ScratchFolder(bool makeCurrent = false)
    {
        std::string tmpl = testing::TempDir() + "selvar_XXXXXX";
        // mkdtemp puts the chosen name into tmpl itself. ADD_FAILURE is used because a fatal
        // assertion contains a return that a constructor can't have.
        if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp " << tmpl;
        path_ = tmpl;
        if (makeCurrent) {
            old_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    ~ScratchFolder()
    {
        // old_ is empty unless makeCurrent was set. This comes first, so that the process doesn't
        // stay in a removed directory.
        if (!old_.empty()) std::filesystem::current_path(old_);
        std::error_code ec;
        // Tests take rights away; give them back so that the folder goes.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add |
                                             std::filesystem::perm_options::nofollow, ec);
        // The walk yields only what lies below path_, so the folder itself needs its own call.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::filesystem::path old_;
};

// A missing file gives an empty string, just as an empty one does.
inline std::string ReadFileBytes(const std::string& name)
{
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Replaces any old content; the stream closes on return.
inline void WriteFileBytes(const std::string& name, const std::string& bytes)
{
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f << bytes;
}
