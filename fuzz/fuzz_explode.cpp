// Arbitrary data as imploded (method 6) data; bits 1 and 2 of the first byte are the
// entry's flags (8 KiB dictionary, literal tree).
#include "LegacyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    return legacyfuzz::Run(data, size, 6, static_cast<std::uint8_t>(data[0] & 6));
}
