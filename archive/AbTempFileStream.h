// A file stream on a new temporary file whose name begins with "VMS".
#pragma once

#include <string>

#include "rtl/Streams.h"

class TAbTempFileStream : public rtl::TFileStream {
public:
    // Makes the file (mode 0600) in folder, or in the system's temporary folder when folder
    // is empty or not a folder, and opens it for reading and writing.
    explicit TAbTempFileStream(bool deleteWhenFreed, const std::string& folder = std::string());
    // Closes the file and deletes it when asked to; never raises.
    ~TAbTempFileStream() override;

    // Flushes the data to disk when FlushWhenClosed is set (rtl::EOSError on failure), then
    // closes the file. Deletes it when deleteWhenFreed was given.
    void Close();

    // Whether Close writes the data to disk first. Needed only where the file is about to
    // replace an existing one.
    bool FlushWhenClosed = true;

private:
    bool FDeleteWhenFreed;
    bool FClosed = false;
};
