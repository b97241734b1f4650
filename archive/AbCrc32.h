// The CRC-32 kernels behind AbCrc32Update. All of them update a running value (no start
// value, no final inversion) and give the same result as the byte-wise table loop for
// any length and alignment. Exposed so that tests and benchmarks can check each one.
#pragma once

#include <cstddef>
#include <cstdint>

// One table lookup per byte: the reference.
std::uint32_t AbCrc32Bytewise(std::uint32_t crc, const std::uint8_t* p, std::size_t n);
// Eight bytes per step through eight tables: the fallback for CPUs without carry-less
// multiplication, and the tail of the fast kernel.
std::uint32_t AbCrc32Sliced(std::uint32_t crc, const std::uint8_t* p, std::size_t n);

// The kernels, slowest first: tables; carry-less multiplication folding in 128-bit lanes
// (PCLMULQDQ, SSE4.1); the same in 256-bit lanes (VPCLMULQDQ, AVX2).
enum class TAbCrc32Kernel { Tables, Clmul128, Clmul256 };
// The fastest kernel this CPU runs, found once.
TAbCrc32Kernel AbCrc32BestKernel();
// Runs a kernel; one the CPU lacks is replaced by the best it has. The folding kernels
// hand short buffers (and the last bytes of long ones) to the tables.
std::uint32_t AbCrc32With(TAbCrc32Kernel kernel, std::uint32_t crc, const std::uint8_t* p, std::size_t n);
// The best kernel: what AbCrc32Update runs.
std::uint32_t AbCrc32Folded(std::uint32_t crc, const std::uint8_t* p, std::size_t n);
