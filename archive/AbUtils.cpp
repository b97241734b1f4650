/*
 * Holds the shared helpers of the archive engine: a CRC-32 table computed at compile time,
 * wildcard matching with 1-based positions that selects entries by mask, path splitting and
 * classification on "/" and "\", naming of spanned volumes, progress percentages, and a counted
 * recursive lock. The name routines turn "\" into "/" before comparing. Mask matching upper-cases
 * only ASCII letters.
 */
#include "archive/AbUtils.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "archive/AbCrc32.h"

// ---- CRC-32 -----------------------------------------------------------------------------

namespace {

// Each entry is its byte value put through eight reflected shift steps, XOR-ing in the polynomial
// whenever the bit shifted out is 1.
constexpr std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr auto kCrcTable = MakeCrcTable();
// Checks two entries against fixed values at compile time, so a fault in the generator stops the
// build.
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[255] == 0x2D02EF8Du);

}  // namespace

// The macros expand to kCrcTable[0] through kCrcTable[255] in order, as four blocks of 64.
const std::uint32_t AbCrc32Table[256] = {
#define R(i) kCrcTable[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

void AbCrc32Update(std::uint32_t& crc, const void* buffer, std::size_t count)
{
    // Folding with carry-less multiplication where the CPU has it, else eight tables.
    crc = AbCrc32Folded(crc, static_cast<const std::uint8_t*>(buffer), count);
}

// ---- Names and masks ------------------------------------------------------------------

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::size_t LastSeparator(const std::string& path)
{
    // Counts down from size so the unsigned index never wraps below zero. Returns the 0-based
    // index of the last "/" or "\".
    for (std::size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1]))
            return i - 1;
    return std::string::npos;
}

std::string AsciiUpper(std::string text)
{
    // Only a to z change; every other byte, including non-ASCII ones, is compared exactly.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

bool AbWildcardMatch(const std::string& name, int nameStart, const std::string& mask, int maskStart)
{
    // An empty name matches only an empty mask, not even "*".
    if (name.empty())
        return mask.empty();
    // A whole mask of "*" or "*.*" matches any name, so "*.*" also takes names without a dot.
    if (maskStart == 1 && (mask == "*.*" || mask == "*"))
        return true;
    if (mask.empty())
        return nameStart == static_cast<int>(name.size()) + 1;

    const int nameLen = static_cast<int>(name.size());
    const int maskLen = static_cast<int>(mask.size());
    int i = nameStart;
    int j = maskStart;
    for (;;) {
        if (i > nameLen && j > maskLen)
            return true;
        if (j > maskLen)
            return false;
        // A "*" at the end of the mask takes the rest of the name. Otherwise each split point,
        // from i up to one past the end, is tried recursively. Example: "AB.TXT" against "*.TXT"
        // fails for k=1 and k=2 and succeeds at k=3, where ".TXT" lines up.
        if (mask[j - 1] == '*') {
            if (j == maskLen)
                return true;
            for (int k = i; k <= nameLen + 1; ++k)
                if (AbWildcardMatch(name, k, mask, j + 1))
                    return true;
            return false;
        }
        if (i <= nameLen && (mask[j - 1] == '?' || name[i - 1] == mask[j - 1])) {
            ++i;
            ++j;
            continue;
        }
        return false;
    }
}

bool AbNameMatchesMask(const std::string& name, const std::string& mask)
{
    std::string n = AsciiUpper(name);
    std::string m = AsciiUpper(mask);
    AbToPathSeparators(n);
    AbToPathSeparators(m);
    const std::string maskFolder = AbFolderPart(m);
    if (!maskFolder.empty()) {
        const std::string nameFolder = AbFolderPart(n);
        if (nameFolder.empty() || !AbWildcardMatch(nameFolder, 1, maskFolder, 1))
            return false;
    }
    return AbWildcardMatch(AbFileNamePart(n), 1, AbFileNamePart(m), 1);
}

std::string AbFolderPart(const std::string& path)
{
    const std::size_t p = LastSeparator(path);
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string AbFileNamePart(const std::string& path)
{
    const std::size_t p = LastSeparator(path);
    return p == std::string::npos ? path : path.substr(p + 1);
}

void AbSplitPathParts(const std::string& path, std::string& drive, std::string& folder, std::string& fileName)
{
    std::string p = path;
    AbToPathSeparators(p);
    drive.clear();
    fileName = AbFileNamePart(p);
    folder = AbFolderPart(p);
    // The root stands where a drive stood: it is no part of the folder.
    if (!folder.empty() && folder[0] == '/')
        folder.erase(0, 1);
}

int AbPosBeforeNthSlash(const std::string& text, int n)
{
    int seen = 0;
    for (std::size_t q = 0; q < text.size(); ++q) {
        // Counts "/" and "\" alike. Example: "a/b/c" with n=2 meets the second separator at index
        // 3 and returns 3. An n of 0 or less never matches and yields the length.
        if (IsSeparator(text[q]) && ++seen == n)
            return static_cast<int>(q);  // 1-based position q + 1, minus one
    }
    return static_cast<int>(text.size());
}

void AbToPathSeparators(std::string& path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
}

std::string AbWithTrailingSlash(const std::string& path)
{
    // Only "/" counts as trailing here; a path ending in "\" gets "/" appended.
    if (path.empty() || path.back() == '/' || path.back() == '\0')
        return path;
    return path + '/';
}

TAbPathKind AbClassifyPath(const std::string& path)
{
    // A leading "\" does not make a path absolute; the path is classed pkRelative.
    if (!path.empty() && path[0] == '/')
        return pkAbsolute;
    for (char c : path)
        if (IsSeparator(c))
            return pkRelative;
    return pkBare;
}

std::string AbVolumeFileName(const std::string& name, std::uint16_t number)
{
    const std::size_t dot = name.rfind('.');
    const std::size_t sep = LastSeparator(name);
    std::string ext;
    // A dot inside the folder part is not taken as an extension. Example: "backup.zip" with number
    // 0 gives ext ".zip", digits "01" and so "backup.z01"; "backup" gives "backup.01". Volume 99
    // wraps to "00".
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep))
        ext = name.substr(dot);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%.2d", (number + 1) % 100);
    const std::string newExt = (ext.size() > 1 ? ext.substr(0, 2) : std::string(".")) + digits;
    return name.substr(0, name.size() - ext.size()) + newExt;
}

// ---- Progress and lock ------------------------------------------------------------------

int AbPercentOf(std::int32_t part, std::int32_t whole)
{
    // Large values are divided by 256 with rounding, which keeps the ratio. Example: 8388608 of
    // 16777216 becomes 32768 of 65536, which gives 50.
    if (whole > 0xFA0000) {
        part = static_cast<std::int32_t>((static_cast<std::uint32_t>(part) + 128) >> 8);
        whole = static_cast<std::int32_t>((static_cast<std::uint32_t>(whole) + 128) >> 8);
    }
    // A zero or negative total gives 0; a part at or above the total gives 100.
    if (whole <= 0)
        return 0;
    if (part >= whole)
        return 100;
    return static_cast<int>(static_cast<std::int64_t>(part) * 100 / whole);
}

void TAbPadLock::SetHeld(bool held)
{
    // FCount counts the holds taken through this object. A release when none is recorded is
    // ignored instead of unlocking.
    if (held) {
        FSection.lock();
        ++FCount;
    } else if (FCount > 0) {
        --FCount;
        FSection.unlock();
    }
}
