/*
 * Creates a temporary file, opens it, and passes the descriptor and name to the base file stream
 * through a private delegating constructor, so the base class is only ever built on an already
 * open file. Close may flush, then closes and deletes the file; the destructor does the same
 * without flushing.
 */
#include "archive/AbTempFileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "archive/AbUtils.h"
#include "rtl/Exceptions.h"

// The new file's descriptor and name, on their way to the base class.
struct TAbTempFileStream::OpenedTemp {
    int Handle;
    std::string Name;
};

TAbTempFileStream::OpenedTemp TAbTempFileStream::MakeTemp(const std::string& folder)
{
    std::string name = AbMakeTempFileName(folder, true);
    int handle;
    // The open has no O_CREAT, so the file must already exist under the generated name; opens
    // interrupted by a signal are retried.
    do
        handle = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        // errno is saved first because unlink could overwrite it.
        const int error = errno;
        ::unlink(name.c_str());
        throw rtl::EFOpenError("Cannot open file \"" + name + "\". " + rtl::SysErrorMessage(error));
    }
    return {handle, std::move(name)};
}

TAbTempFileStream::TAbTempFileStream(bool deleteWhenFreed, const std::string& folder)
    : TAbTempFileStream(MakeTemp(folder), deleteWhenFreed)
{
}

TAbTempFileStream::TAbTempFileStream(OpenedTemp&& temp, bool deleteWhenFreed)
    : rtl::TFileStream(temp.Handle, std::move(temp.Name)), FDeleteWhenFreed(deleteWhenFreed)
{
}

TAbTempFileStream::~TAbTempFileStream()
{
    if (FClosed)
        return;
    rtl::TFileStream::Close();
    if (FDeleteWhenFreed)
        ::unlink(FileName().c_str());
}

void TAbTempFileStream::Close()
{
    if (FClosed)
        return;
    FClosed = true;
    // A file about to be deleted needs no trip to the disk.
    const bool flush = FlushWhenClosed && !FDeleteWhenFreed && Handle() >= 0;
    // A failed flush still closes and deletes the file before the error is rethrown.
    try {
        if (flush)
            AbFlushFileHandle(Handle());
    } catch (...) {
        rtl::TFileStream::Close();
        if (FDeleteWhenFreed)
            ::unlink(FileName().c_str());
        throw;
    }
    rtl::TFileStream::Close();
    if (FDeleteWhenFreed)
        ::unlink(FileName().c_str());
}
