// An ordered list of text lines that can be loaded from a stream.
#pragma once

#include <string>
#include <vector>

namespace rtl {

class TStream;

class TStringList {
public:
    int Count() const { return static_cast<int>(FLines.size()); }
    const std::string& operator[](int index) const { return FLines.at(static_cast<std::size_t>(index)); }
    int Add(std::string line);
    void Clear() { FLines.clear(); }
    const std::vector<std::string>& Lines() const { return FLines; }

    // Replaces the list with the lines of the text: a line ends at CR, LF or CR LF; a final
    // line without an end counts, a final line end adds no empty line.
    void SetText(const std::string& text);
    // Reads the stream from its position to its end and sets the text from it.
    void LoadFromStream(TStream& stream);

private:
    std::vector<std::string> FLines;
};

}  // namespace rtl
