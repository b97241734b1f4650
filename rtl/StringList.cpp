/*
 * Lines live in one vector; SetText splits a whole text into it, so LoadFromStream gathers every
 * read into one string first and a CR LF pair split across two reads still ends one line.
 */
#include "rtl/StringList.h"

#include "rtl/Streams.h"

namespace rtl {

int TStringList::Add(std::string line)
{
    FLines.push_back(std::move(line));
    return Count() - 1;
}

void TStringList::SetText(const std::string& text)
{
    FLines.clear();
    std::size_t start = 0;
    const std::size_t n = text.size();
    while (start < n) {
        std::size_t end = start;
        while (end < n && text[end] != '\r' && text[end] != '\n')
            ++end;
        FLines.emplace_back(text, start, end - start);
        if (end < n)
            end += (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ? 2 : 1;
        start = end;
    }
}

void TStringList::LoadFromStream(TStream& stream)
{
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    SetText(text);
}

}  // namespace rtl
