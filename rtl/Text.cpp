/*
 * String helpers that split '/'-separated paths at the last '/' or '.', add or drop one trailing
 * '/', change ASCII letter case and trim control characters and spaces; none of them touches the
 * file system.
 */
#include "rtl/Files.h"

namespace rtl {

std::string ExtractFilePath(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileDir(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // The root keeps its slash so the result is still a folder: "/a" gives "/", while "/a/b" gives
    // "/a".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ExtractFileName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path)
{
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot before the last slash belongs to a folder name: "/x.d/file" gives "", while
    // "/x.d/f.txt" gives ".txt".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return path.substr(dot);
}

std::string IncludeTrailingPathDelimiter(const std::string& path)
{
    return (!path.empty() && path.back() == '/') ? path : path + '/';
}

std::string ExcludeTrailingPathDelimiter(const std::string& path)
{
    // A lone "/" is kept as is, so the root is never reduced to an empty string.
    return (path.size() > 1 && path.back() == '/') ? path.substr(0, path.size() - 1) : path;
}

std::string UpperCase(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string LowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool SameText(const std::string& a, const std::string& b)
{
    // Only ASCII letters are folded; the size test skips both copies when the lengths differ.
    return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}

std::string Trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Every byte up to space counts as blank, tabs and line ends included; the unsigned cast keeps
    // bytes of 128 and above, which a signed char would make negative.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return text.substr(begin, end - begin);
}

}  // namespace rtl
