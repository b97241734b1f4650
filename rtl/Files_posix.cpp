/*
 * Thin wrappers over POSIX and C calls that report failure as false or an empty string instead of
 * raising.
 */
#include "rtl/Files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

bool FileExists(const std::string& path)
{
    struct stat st {};
    // An empty path gives false without a system call. stat follows symbolic links, so the target
    // decides.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow the link, so a dangling one still counts.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool DeleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool CreateDir(const std::string& path)
{
    return ::mkdir(path.c_str(), 0777) == 0;
}

std::string GetCurrentDir()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

bool SetCurrentDir(const std::string& path)
{
    return ::chdir(path.c_str()) == 0;
}

std::string ProgramFileName()
{
    char buffer[PATH_MAX];
    // readlink does not end the text with a zero, so its returned length bounds the string; one
    // byte of the buffer stays spare.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace rtl
