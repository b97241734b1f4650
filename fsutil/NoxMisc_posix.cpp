#include "fsutil/NoxMisc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "rtl/Exceptions.h"
#include "rtl/Files.h"
#include "rtl/StringList.h"

namespace {

// The folder that statvfs can answer for: the path itself when it exists, else its
// nearest existing parent ("." for a relative path whose parents are all missing).
std::string ExistingAncestor(std::string path)
{
    while (!path.empty()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return path;
        const auto slash = path.find_last_of('/', path.find_last_not_of('/'));
        if (slash == std::string::npos)
            return ".";
        path.resize(slash == 0 ? 1 : slash);
    }
    return path;
}

// "*" matches any run (also an empty one), "?" exactly one character; everything else
// matches itself. Iterative with one backtrack point, so a long name can't blow up.
bool MatchesMask(const char* name, const char* mask)
{
    const char* starMask = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*mask == '*') {
            starMask = ++mask;
            starName = name;
        } else if (*mask == '?' || *mask == *name) {
            ++mask;
            ++name;
        } else if (starMask) {
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

// Escapes a value of a desktop entry: backslash and the control characters a line can't hold.
std::string DesktopValue(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// One Exec argument, always quoted so blanks and shell characters stay part of the path;
// inside the quotes '"', '`', '$' and '\' take a backslash, and '%' (a field code) is doubled.
std::string ExecArgument(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return DesktopValue(quoted);
}

std::string RandomSuffix()
{
    static std::mt19937 rng(std::random_device{}());
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += kChars[rng() % (sizeof kChars - 1)];
    return s;
}

}  // namespace

std::int64_t DiskFreeBytes(const std::string& path)
{
    if (path.empty())
        return -1;
    struct statvfs fs {};
    if (::statvfs(ExistingAncestor(path).c_str(), &fs) != 0)
        return -1;
    const unsigned long long unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    const unsigned long long blocks = fs.f_bavail;
    if (unit != 0 && blocks > static_cast<unsigned long long>(INT64_MAX) / unit)
        return INT64_MAX;
    return static_cast<std::int64_t>(blocks * unit);
}

bool ForceDirPath(const std::string& path)
{
    const auto makeLevel = [](const std::string& dir) {
        if (rtl::DirectoryExists(dir))
            return true;
        // Someone else may make the same folder at the same moment; that counts as made.
        return rtl::CreateDir(dir) || (errno == EEXIST && rtl::DirectoryExists(dir));
    };
    std::size_t i = 0;
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/')
        i = 2;
    for (; i < path.size(); ++i) {
        if (path[i] != '/')
            continue;
        // The empty prefix before a leading "/" is the root, which always exists.
        if (i == 0)
            continue;
        if (!makeLevel(path.substr(0, i)))
            return false;
    }
    return makeLevel(path);
}

void ListFiles(const std::string& pattern, std::int32_t attrFilter, rtl::TStringList& list)
{
    const auto slash = pattern.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
    const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (mask.empty())
        return;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        // "." and ".." are the folder and its parent, not entries of it.
        if (name == "." || name == ".." || !MatchesMask(name.c_str(), mask.c_str()))
            continue;
        std::int32_t attrs = 0;
        struct stat st {};
        const std::string full = (slash == std::string::npos ? std::string() : dir) + name;
        // A dangling symbolic link is listed as the plain file it appears to be.
        if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0)
            continue;  // vanished since readdir
        if (S_ISDIR(st.st_mode))
            attrs |= faDirectory;
        else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            attrs |= faSysFile;
        if (name[0] == '.')
            attrs |= faHidden;
        const std::int32_t excluded = ~attrFilter & (faHidden | faSysFile | faVolumeID | faDirectory);
        if ((attrs & excluded) == 0)
            list.Add(name);
    }
    ::closedir(d);
}

void CreateShortcut(const std::string& target, const std::string& shortcutFile)
{
    // A desktop runs Exec from its own folder and searches PATH for a bare name, so a
    // relative target would start something else: anchor it at the current folder.
    std::string program = target;
    if (program.empty() || program[0] != '/')
        program = rtl::IncludeTrailingPathDelimiter(rtl::GetCurrentDir()) + program;
    std::string name = rtl::ExtractFileName(shortcutFile);
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
        name.resize(name.size() - 8);
    if (name.empty())
        name = rtl::ExtractFileName(program);
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=" + DesktopValue(name) + "\n"
                             "Exec=" + ExecArgument(program) + "\n"
                             "Path=" + DesktopValue(rtl::ExtractFileDir(program)) + "\n"
                             "Terminal=false\n";
    ReplaceFileContents(shortcutFile, text.data(), text.size(), 0755);
}

void ReplaceFileContents(const std::string& fileName, const void* data, std::size_t size, int exactMode)
{
    const auto fail = [&fileName](bool creating, int error) {
        const std::string reason = rtl::SysErrorMessage(error);
        if (creating)
            throw rtl::EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
        throw rtl::EWriteError("Cannot write file \"" + fileName + "\". " + reason);
    };
    struct stat existing {};
    const bool replacing = ::stat(fileName.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const std::string dir = rtl::ExtractFilePath(fileName);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = dir + "." + rtl::ExtractFileName(fileName) + "." + RandomSuffix();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 20))
            fail(true, errno);
    }
    // Removes the temporary file on every way out until the rename has taken it.
    struct TempGuard {
        int fd;
        const std::string& path;
        bool renamed = false;
        ~TempGuard()
        {
            if (fd >= 0)
                ::close(fd);
            if (!renamed)
                ::unlink(path.c_str());
        }
    } guard{fd, temp};
    const auto* p = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(false, n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    // Permission bits: given ones exactly (the umask would take away the execute bit a
    // desktop entry needs), or those of the file being replaced.
    if (exactMode >= 0 && ::fchmod(fd, static_cast<mode_t>(exactMode)) != 0)
        fail(false, errno);
    if (exactMode < 0 && replacing && ::fchmod(fd, existing.st_mode & 07777) != 0)
        fail(false, errno);
    // Replacing a file must not trade it for an empty one after a crash: the new content
    // reaches the disk before the rename does. A new file has nothing to lose.
    if (replacing && ::fsync(fd) != 0)
        fail(false, errno);
    const int closeResult = ::close(guard.fd);
    guard.fd = -1;
    if (closeResult != 0)
        fail(false, errno);
    if (::rename(temp.c_str(), fileName.c_str()) != 0)
        fail(true, errno);
    guard.renamed = true;
}

std::string DesktopFolder()
{
    if (FILE* pipe = ::popen("xdg-user-dir DESKTOP 2>/dev/null", "r")) {
        char buffer[PATH_MAX + 2];
        std::string answer;
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            answer.append(buffer, n);
        const int status = ::pclose(pipe);
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
            answer.pop_back();
        if (status == 0 && !answer.empty() && answer[0] == '/')
            return rtl::ExcludeTrailingPathDelimiter(answer);
    }
    const char* home = std::getenv("HOME");
    return home && *home ? rtl::ExcludeTrailingPathDelimiter(home) + "/Desktop" : std::string();
}
