// A file stream on a new temporary file whose name begins with "VMS".
#pragma once

#include <string>

#include "rtl/Streams.h"

class TAbTempFileStream : public rtl::TFileStream {
public:
    // Makes the file (mode 0600) in folder, or in the system's temporary folder when folder
    // is empty or not a folder, and opens it for reading and writing.
    explicit TAbTempFileStream(bool deleteWhenFreed, const std::string& folder = std::string());
    // Closes the file (unless Close did) and deletes it when asked to; never raises and
    // never flushes: call Close to have the data on disk and to see a failure.
    ~TAbTempFileStream() override;

    // Flushes the data to disk when FlushWhenClosed is set and the file is to be kept
    // (rtl::EOSError on failure), then closes the file, also after a failed flush.
    // Deletes it when deleteWhenFreed was given. Later calls do nothing.
    void Close();

    // Whether Close writes the data to disk first. Needed only where the file is about to
    // replace an existing one.
    bool FlushWhenClosed = true;

private:
    struct OpenedTemp;
    static OpenedTemp MakeTemp(const std::string& folder);
    TAbTempFileStream(OpenedTemp&& temp, bool deleteWhenFreed);

    bool FDeleteWhenFreed;
    bool FClosed = false;
};
