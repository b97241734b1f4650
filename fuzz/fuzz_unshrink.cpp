// Arbitrary data as shrunk (method 1) data.
#include "LegacyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return legacyfuzz::Run(data, size, 1, 0);
}
