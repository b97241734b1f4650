// The archive subsystem's words: every user-visible text, keyed by a fixed integer code.
#pragma once

#include <cstdint>
#include <string>

// One code and its text. The text points at a string literal with static storage, so copying the
// record copies only the pointer.
struct AbStrRec {
    // Codes are grouped in ranges with gaps, from 1 up to 513, and each appears once in the table.
    std::int32_t Code;
    const char* Text;
};

// Must equal the number of entries in the message list; a compile-time check in the table's source
// enforces it.
inline constexpr int AbStrCount = 146;

// The message table, copied into place once before any lookup.
const AbStrRec* AbStrTable();

// The text for a code, or an empty text when the table has no such code.
std::string AbMessageText(std::int32_t code);

// The codes the system uses by name.
namespace abcode {
// Each name below carries the same number as its text's code, so AbMessageText(abcode::ZipVersion)
// finds the text stored under 1.
inline constexpr std::int32_t ZipVersion = 1;
inline constexpr std::int32_t ZipInvalidMethod = 2;
inline constexpr std::int32_t ZipNoExtraction = 3;
inline constexpr std::int32_t ZipInvalidPassword = 4;
inline constexpr std::int32_t ZipNoInsertion = 5;
inline constexpr std::int32_t ZipInvalidFactor = 6;
inline constexpr std::int32_t DuplicateName = 7;
inline constexpr std::int32_t UnsupportedInsertMethod = 8;
inline constexpr std::int32_t UserAbort = 9;
inline constexpr std::int32_t ArchiveBusy = 10;
inline constexpr std::int32_t InsertFloppy = 11;
inline constexpr std::int32_t InsertLastDisk = 12;
inline constexpr std::int32_t ZipBadSpanStream = 13;
// Its text holds a %d for the disk number, which the caller fills in.
inline constexpr std::int32_t InsertDiskNumber = 14;
inline constexpr std::int32_t ZipSpanOverwrite = 15;
inline constexpr std::int32_t NoSpannedSelfExtract = 16;
inline constexpr std::int32_t InsertBlankDisk = 17;
inline constexpr std::int32_t ZipStreamFull = 18;
inline constexpr std::int32_t NoSuchDirectory = 19;
inline constexpr std::int32_t InflateBlock = 20;
inline constexpr std::int32_t BadStream = 21;
inline constexpr std::int32_t TruncateError = 22;
inline constexpr std::int32_t ZipBadCRC = 23;
inline constexpr std::int32_t StubNotExecutable = 24;
inline constexpr std::int32_t FileNotFound = 25;
inline constexpr std::int32_t ZipInvalidLFH = 26;
inline constexpr std::int32_t NoArchive = 27;
inline constexpr std::int32_t ZipInvalid = 28;
inline constexpr std::int32_t ReadError = 29;
inline constexpr std::int32_t InvalidItemIndex = 30;
inline constexpr std::int32_t InvalidThreshold = 31;
inline constexpr std::int32_t SpecifyImageNumber = 32;
inline constexpr std::int32_t SpecifyLastImage = 33;
inline constexpr std::int32_t ImageFileName = 34;
inline constexpr std::int32_t UnhandledType = 35;
inline constexpr std::int32_t SpanningNotSupported = 36;
// Like 14, its text expects one %d, here the span number.
inline constexpr std::int32_t InsertSpanNumber = 37;
inline constexpr std::int32_t LogCreateError = 38;
// Codes 40 to 43 carry a BBS prefix; 40 and 43 take the requested byte count through a %d.
inline constexpr std::int32_t BBSReadTooManyBytes = 40;
inline constexpr std::int32_t BBSSeekOutsideBuffer = 41;
inline constexpr std::int32_t BBSInvalidOrigin = 42;
inline constexpr std::int32_t BBSWriteTooManyBytes = 43;
inline constexpr std::int32_t SWSNotEndOfStream = 80;
inline constexpr std::int32_t SWSWriteChunkSeekFailed = 81;
inline constexpr std::int32_t SWSWriteChunkWriteFailed = 82;
inline constexpr std::int32_t SWSInvalidOrigin = 83;
inline constexpr std::int32_t SWSInvalidNewPosition = 84;
inline constexpr std::int32_t MethodStored = 101;  // 101 to 111: the method names
// Codes 200 and 206 have texts but no names here; 201's text takes the bad origin in a %d.
inline constexpr std::int32_t VMSInvalidOrigin = 201;
inline constexpr std::int32_t VMSErrorOpenSwap = 202;
inline constexpr std::int32_t VMSSeekFail = 203;
inline constexpr std::int32_t VMSReadFail = 204;
inline constexpr std::int32_t VMSWriteFail = 205;
inline constexpr std::int32_t LogVerbAdded = 310;  // 310 to 315: the verbs of the process kinds
inline constexpr std::int32_t LogVerbLogging = 316;
// The highest code in the table.
inline constexpr std::int32_t UnhandledEntity = 513;
}  // namespace abcode
