// The file-system side of the shared routines, on POSIX calls.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "archive/AbUtils.h"
#include "rtl/Exceptions.h"

namespace {

// This uses stat, which follows links, so a link to a folder counts as a folder; any stat failure
// gives false.
bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RandomSuffix()
{
    // Each thread has its own engine, seeded once, so no locking is needed between threads.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(6, 'X');
    // sizeof counts the terminating NUL, hence the minus one: each of the six characters is drawn
    // from 62.
    for (char& c : s)
        c = kChars[engine() % (sizeof kChars - 1)];
    return s;
}

}  // namespace

bool AbFolderExists(const std::string& path)
{
    // A name with a wildcard never counts as a folder, even when a folder of that literal name
    // exists.
    if (path.find_first_of("*?") != std::string::npos)
        return false;
    return IsDirectory(path);
}

void AbMakeFolderPath(const std::string& path)
{
    if (AbFolderExists(path))
        return;
    // Every prefix that ends before a separator, then the whole path.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        // For "/a/b" the prefixes tried are "/a" at i=2 and "/a/b" at i=4. For a path with a
        // trailing slash such as "a/b/", "a/b" is made at i=3 and the whole path is skipped.
        if (i < path.size() && path[i] != '/')
            continue;
        const std::string prefix = path.substr(0, i);
        if (prefix.empty() || prefix.back() == '/' || AbFolderExists(prefix))
            continue;
        if (::mkdir(prefix.c_str(), 0777) == 0)
            continue;
        // Taken at once: the checks and the message below may change errno.
        const int error = errno;
        // EEXIST is accepted only when the name is now a folder, for example after another process
        // made it; an existing file of that name throws.
        if (!(error == EEXIST && IsDirectory(prefix)))
            throw rtl::EInOutError(error, "Cannot create folder \"" + prefix + "\": " + rtl::SysErrorMessage(error));
    }
}

std::string AbSystemTempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; the result always ends in '/'.
    std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

std::string AbMakeTempFileName(const std::string& folder, bool create)
{
    // A folder that does not exist silently falls back to the system temporary folder.
    std::string dir = AbFolderExists(folder) ? folder : AbSystemTempFolder();
    if (dir.back() != '/')
        dir += '/';
    // Without create the name is only generated and nothing reserves it, so a file of that name
    // may exist.
    if (!create)
        return dir + "VMS" + RandomSuffix() + ".tmp";
    std::string name = dir + "VMSXXXXXX";
    // mkstemp makes the file with mode 0600 under a name that did not exist.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw rtl::EInOutError(error, "Cannot create a temporary file in \"" + dir + "\": " + rtl::SysErrorMessage(error));
    }
    ::close(fd);
    return name;
}

bool AbCopyFileTo(const std::string& source, const std::string& target, bool failIfExists)
{
    // Every failure returns false without an error code. A target that was already opened is left
    // behind, partly written.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // With failIfExists, O_EXCL makes an existing target fail the open; otherwise the existing
    // target is truncated.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    const int out = ::open(target.c_str(), flags, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // Short writes are continued from where they stopped; a write of 0 bytes counts as failure
        // so that the loop cannot spin.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    // A failing close of the target is reported, because write errors that were held back can show
    // up only there.
    if (::close(out) != 0)
        ok = false;
    return ok;
}

void AbFlushFileHandle(int handle)
{
    if (::fsync(handle) != 0)
        throw rtl::EOSError(errno);
}

std::int64_t AbQueryFileSize(const std::string& name)
{
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0)
        return -1;
    // A folder reports size 0 and a missing or empty name reports -1, so callers can tell the two
    // cases apart.
    return S_ISDIR(st.st_mode) ? 0 : st.st_size;
}

bool AbDosStampToTime(std::uint32_t stamp, std::time_t& result)
{
    // Entries of one archive mostly share a stamp, and each conversion consults the time
    // zone rules: the last one is remembered.
    static thread_local std::uint32_t lastStamp = 0;
    static thread_local std::time_t lastTime = -1;
    // lastTime starts at -1, so the initial lastStamp of 0 gives no cached hit before the first
    // successful conversion.
    if (stamp == lastStamp && lastTime != -1) {
        result = lastTime;
        return true;
    }
    const unsigned date = stamp >> 16;
    const unsigned time = stamp & 0xFFFF;
    std::tm tm{};
    // In a DOS stamp the date holds years since 1980 in bits 9-15, the month in bits 5-8 and the
    // day in bits 0-4. A year field of 45 gives tm_year 125, since tm_year counts from 1900.
    tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
    // A month or day of 0 is raised to 1. Otherwise mktime would normalise it into the previous
    // month.
    tm.tm_mon = std::max(static_cast<int>((date >> 5) & 0x0F), 1) - 1;
    tm.tm_mday = std::max(static_cast<int>(date & 0x1F), 1);
    tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
    tm.tm_isdst = -1;  // the stamp is local time; let the zone rules decide
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return false;
    lastStamp = stamp;
    lastTime = t;
    result = t;
    return true;
}

std::int32_t AbStampFileTime(const std::string& name, std::uint32_t stamp)
{
    struct stat st {};
    // lstat examines a link itself, so a link gets EISDIR below and its target is never stamped.
    if (::lstat(name.c_str(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EISDIR;  // only files are stamped, as only files can be opened for writing
    std::time_t t;
    if (!AbDosStampToTime(stamp, t))
        return EINVAL;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // last access stays
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    // Only the modification time is set, and AT_SYMLINK_NOFOLLOW keeps the call on the named entry
    // itself.
    if (::utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return 0;
}

std::uint32_t AbPermissionsFor(std::uint32_t attributes, std::uint32_t current, bool folder)
{
    // The upper 16 bits carry a Unix mode when there is one: 0x81A40000 gives 0x81A4, which masks
    // to 0644. Otherwise bit 0x01, the DOS read-only flag, clears the write bits of a file: 0644
    // becomes 0444.
    const std::uint32_t unixMode = attributes >> 16;
    if (unixMode != 0)
        return unixMode & 0777;
    if ((attributes & 0x01) && !folder)
        return current & 0777 & ~0222u;
    return current & 0777;
}

std::int32_t AbApplyFileAttributes(const std::string& name, std::uint32_t attributes)
{
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
        return errno;
    // Links keep their permissions.
    if (S_ISLNK(st.st_mode))
        return 0;  // never through a link
    const auto mode = static_cast<mode_t>(AbPermissionsFor(attributes, st.st_mode, S_ISDIR(st.st_mode)));
    // When the mode already matches, no chmod call is made.
    if (mode == (st.st_mode & 0777))
        return 0;
    if (::fchmodat(AT_FDCWD, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return 0;
}

bool AbIsRemovableDrive(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // The device number is formatted as "major:minor", the name under which Linux sysfs lists
    // block devices.
    const std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // A partition's own folder has no "removable"; its disk, one level up, has.
    for (const char* candidate : {"/removable", "/../removable"}) {
        const std::string file = "/sys/dev/block/" + dev + candidate;
        if (std::FILE* f = std::fopen(file.c_str(), "r")) {
            const int c = std::fgetc(f);
            std::fclose(f);
            // The first file that opens decides, even when it holds '0'.
            return c == '1';
        }
    }
    return false;
}

std::int64_t AbFreeSpaceFor(const std::string& path)
{
    // Only absolute paths are measured; anything else gives -1.
    if (AbClassifyPath(path) != pkAbsolute)
        return -1;
    std::string probe = path;
    struct statvfs vfs {};
    // The nearest existing folder answers for a path that does not exist yet.
    while (::statvfs(probe.c_str(), &vfs) != 0) {
        if (probe == "/")
            return -1;
        // The search starts before any trailing slash, so "/a/b/" and "/a/b" both step up to "/a",
        // then to "/".
        const std::size_t slash = probe.find_last_of('/', probe.size() > 1 ? probe.size() - 2 : 0);
        probe = (slash == std::string::npos || slash == 0) ? std::string("/") : probe.substr(0, slash);
    }
    const auto bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    // The result is capped at 2147483647 bytes.
    return bytes > 2147483647ull ? 2147483647 : static_cast<std::int64_t>(bytes);
}
