// A small file system for the full-disk tests: a tmpfs mounted in a mount namespace of this
// process's own, so it goes away with the process whatever happens, and child processes
// (abunzip) see it too.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace reliability {

// Mounts a tmpfs of the given size at folder; false (with the reason) where this process
// may not mount, which needs root and mount namespaces.
inline bool MountSmallDisk(const std::string& folder, std::uint64_t bytes, std::string& why)
{
    static const bool isolated =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!isolated) {
        why = "can't make a private mount namespace here (the full-disk tests need root)";
        return false;
    }
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) {
        why = "can't mount a small tmpfs here";
        return false;
    }
    return true;
}

inline void UnmountSmallDisk(const std::string& folder)
{
    ::umount2(folder.c_str(), MNT_DETACH);
}

inline std::uint64_t FreeBytes(const std::string& folder)
{
    struct statvfs s {};
    return ::statvfs(folder.c_str(), &s) == 0 ? static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize : 0;
}

// What a file of that size takes on a tmpfs: whole pages.
inline std::uint64_t PagesFor(std::uint64_t size)
{
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

}  // namespace reliability
