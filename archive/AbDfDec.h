// Inflate: decodes one Deflate or Deflate64 stream (RFC 1951; Deflate64 adds a 64 KiB
// window, 16 extra bits for length code 285 and distance codes 30 and 31).
#pragma once

#include <cstdint>

#include "archive/AbDfBase.h"
#include "rtl/Streams.h"

// Decodes the stream at aSource's position into aDest and returns the checksum of what it
// produced (CRC-32, or Adler-32 with OptAdler32). aHelper may be null (defaults: Deflate,
// CRC-32, output written, no progress); Inflate reads its settings and writes only its two
// results, ConsumedSize and ProducedSize, and only when it ends normally.
//
// Afterwards aSource stands just after the last compressed byte consumed (the byte holding
// the final bit counts), also after a failure, and aDest after the last byte written;
// every byte decoded before a failure is written.
//
// Errors: EAbInflateError for a corrupt or cut stream (its Cause() says what was wrong);
// EAbInflatePasswordError for a wrong password, before anything is decoded and with aSource
// back where it stood; stream errors of aSource and aDest pass unchanged. The partial-output
// limit and an EAbAbortProgress raised by the progress handler end the call quietly with
// the result 0.
std::uint32_t Inflate(rtl::TStream* aSource, rtl::TStream* aDest, TAbDeflateHelper* aHelper);
