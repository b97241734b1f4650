/*
 * Implements the file stream over a POSIX descriptor. The constructor maps the open mode to open
 * flags and raises a create or open error. Transfers retry calls that a signal interrupted. A
 * descriptor of -1 marks a closed stream, on which later transfers return 0.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

namespace rtl {

namespace {

int OpenFlags(std::uint16_t mode)
{
    // fmCreate must be tested whole and first: 0xFFFF & 0x0003 is 3, which the switch would send
    // to read-only.
    if (mode == fmCreate)
        return O_RDWR | O_CREAT | O_TRUNC;
    // Only the two low bits choose the access, so share bits are dropped: fmOpenRead |
    // fmShareDenyWrite (0x0020) gives O_RDONLY.
    switch (mode & 0x0003) {
    case fmOpenWrite: return O_WRONLY;
    case fmOpenReadWrite: return O_RDWR;
    default: return O_RDONLY;
    }
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName)
{
    do
        FHandle = ::open(fileName.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
    while (FHandle < 0 && errno == EINTR);
    if (FHandle < 0) {
        // errno is saved before the message strings are built, since that work may overwrite it.
        const int error = errno;
        if (mode == fmCreate)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(error));
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + SysErrorMessage(error));
    }
}

TFileStream::~TFileStream()
{
    Close();
}

void TFileStream::Close()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
}

std::size_t TFileStream::Read(void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t n = ::read(FHandle, buffer, count);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return 0;  // a failed read delivers nothing; ReadBuffer turns that into EReadError
    }
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count)
{
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(FHandle, p + done, count - done);
        // A short write goes on with the rest; a return of 0, or an error other than an interrupt,
        // stops with the partial count.
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;  // disk full or another error: report what was written
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    int whence = SEEK_SET;
    if (origin == soCurrent)
        whence = SEEK_CUR;
    else if (origin == soEnd)
        whence = SEEK_END;
    return ::lseek(FHandle, offset, whence);
}

std::int64_t TFileStream::Size()
{
    struct stat st {};
    if (::fstat(FHandle, &st) != 0)
        return -1;
    return st.st_size;
}

void TFileStream::SetSize(std::int64_t newSize)
{
    if (::ftruncate(FHandle, newSize) != 0)
        throw EStreamError("Cannot change the size of \"" + FFileName + "\". " + SysErrorMessage(errno));
    // Only a shrink below the position moves it, back to the new end, as the memory stream does.
    if (Position() > newSize)
        Seek(newSize, soBeginning);
}

}  // namespace rtl
