// The memory a download's body is received into.
#pragma once

#include <cstdint>

namespace rtl {
class TMemoryStream;
}

namespace net {

// Reserves the stream's memory for a body of the announced length, once. A large body is
// filled front to back exactly once, so its memory is asked for in huge pages where the
// system offers them: faulting in 4 KiB pages one by one costs more than the transfer
// itself on some virtual machines. A length that can't be reserved is left to grow as the
// body arrives.
void ReserveBody(rtl::TMemoryStream& stream, std::uint64_t length);

}  // namespace net
