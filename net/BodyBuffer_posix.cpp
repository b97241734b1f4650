#include "net/BodyBuffer.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include "rtl/Streams.h"

namespace net {

namespace {

// Below this the page faults are too few to matter.
constexpr std::uint64_t kHugePageWorthIt = 8u << 20;

}  // namespace

void ReserveBody(rtl::TMemoryStream& stream, std::uint64_t length)
{
    if (length == 0 || length > static_cast<std::uint64_t>(INT64_MAX))
        return;
    try {
        stream.SetCapacity(static_cast<std::int64_t>(length));
    } catch (const std::bad_alloc&) {
        return;
    }
    if (length < kHugePageWorthIt || stream.Size() != 0)
        return;
    // Only whole pages of the block can be advised; the advice is a hint and its result
    // does not matter.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(stream.Memory());
    const auto first = (begin + page - 1) & ~(page - 1);
    const auto end = (begin + static_cast<std::uintptr_t>(length)) & ~(page - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace net
