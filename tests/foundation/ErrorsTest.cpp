// The archive error family: codes and messages from the table, the formatted kinds, the
// inner error of a bad stream, and the classification that item-failure reports carry.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "archive/AbConst.h"
#include "archive/AbExcept.h"
#include "rtl/Streams.h"

namespace {

TEST(MessageTable, LooksUpByCodeAndAnswersEmptyForUnknownCodes)
{
    // Only the table's raw text comes back, so code 37 still holds its %d; substituting arguments
    // is the job of the exception kinds that take them.
    EXPECT_EQ(AbMessageText(23), "Failed CRC Check");
    EXPECT_EQ(AbMessageText(513), "Unhandled Entity");
    EXPECT_EQ(AbMessageText(37), "Insert span number %d of the spanned file set");
    // Zero, a negative code, a gap inside the numbering and a code far past the end all give the
    // empty string rather than raising.
    for (int code : {0, 39, 1000, -1})
        EXPECT_EQ(AbMessageText(code), "") << code;
}

// One row per archive exception kind: a thrower, the code and what() text it must carry, and
// whether it must derive from EAbZipException.
struct LeafCase {
    const char* name;
    std::function<void()> raise;
    std::int32_t code;
    const char* message;
    bool zipFamily;
};

TEST(ArchiveErrors, EachKindCarriesItsCodeAndTableText)
{
    // The kinds built with arguments expect them substituted into the table text, so 40000 appears
    // inside the brackets and 512 and swap.tmp inside the read-failure text; FileTooLarge and the
    // literal message carry code 0.
    const LeafCase cases[] = {
        {"ZipVersion", [] { throw EAbZipVersion(); }, 1, "Cannot extract file - newer version required", true},
        {"ZipInvalidMethod", [] { throw EAbZipInvalidMethod(); }, 2,
         "Cannot extract file - unsupported compression method", true},
        {"ZipInvalidPassword", [] { throw EAbZipInvalidPassword(); }, 4, "Cannot extract file - invalid password",
         true},
        {"UserAbort", [] { throw EAbUserAbort(); }, 9, "Process aborted by user", false},
        {"ZipBadSpanStream", [] { throw EAbZipBadSpanStream(); }, 13,
         "Spanned archives must be opened as file streams", true},
        {"NoSuchDirectory", [] { throw EAbNoSuchDirectory(); }, 19, "Directory does not exist", false},
        {"BadStream", [] { throw EAbBadStream(); }, 21, "Invalid Stream", false},
        {"ZipBadCRC", [] { throw EAbZipBadCRC(); }, 23, "Failed CRC Check", true},
        {"FileNotFound", [] { throw EAbFileNotFound(); }, 25, "File not found", false},
        {"ZipInvalidLFH", [] { throw EAbZipInvalidLFH(); }, 26, "Invalid Local File Header entry", true},
        {"ZipInvalid", [] { throw EAbZipInvalid(); }, 28, "Invalid file - not a PKZip file", true},
        {"ReadError", [] { throw EAbReadError(); }, 29, "Error reading archive", true},
        {"BBSSeekOutsideBuffer", [] { throw EAbBBSSeekOutsideBuffer(); }, 41,
         "BBS: New position is outside the buffer", true},
        {"BBSWriteTooManyBytes", [] { throw EAbBBSWriteTooManyBytes(40000); }, 43,
         "BBS: request to write too many bytes [40000]", true},
        {"VMSReadFail", [] { throw EAbVMSReadFail(512, "swap.tmp"); }, 204,
         "VMS: Failed to read 512 bytes from swap file swap.tmp", true},
        {"VMSInvalidOrigin", [] { throw EAbVMSInvalidOrigin(7); }, 201, "VMS: invalid origin 7, should be 0, 1, 2",
         true},
        {"FileTooLarge", [] { throw EAbFileTooLarge(); }, 0, "File size is too big for archive type", false},
        {"Literal", [] { throw EAbException("Full Path Required"); }, 0, "Full Path Required", false},
    };
    for (const auto& c : cases) {
        // Names the kind in any failure, since one loop checks every row.
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // Reached only when the thrower returned normally.
            ADD_FAILURE() << "nothing raised";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
            EXPECT_STREQ(e.what(), c.message);
            // The Zip-family flag is tested by a dynamic_cast, so a kind deriving from
            // EAbZipException when the row says false fails here.
            EXPECT_EQ(dynamic_cast<const EAbZipException*>(&e) != nullptr, c.zipFamily);
            // Classifying an archive error keeps its own code and puts it in ecAbException, for
            // code-0 kinds as well.
            const TAbErrorInfo info = AbClassifyError(e);
            EXPECT_EQ(info.ErrorClass, ecAbException);
            EXPECT_EQ(info.ErrorCode, c.code);
        }
    }
}

TEST(ArchiveErrors, BadStreamAddsTheInnerMessageOnANewLine)
{
    // The inner error is kept as an exception_ptr; its message, Stream read error, is joined after
    // a CR LF.
    const auto inner = std::make_exception_ptr(rtl::EReadError());
    const EAbBadStream e(inner);
    EXPECT_EQ(e.Message(), "Invalid Stream\r\nStream read error");
    EXPECT_EQ(e.ErrorCode, 21);
    // The same exception_ptr comes back unchanged, so a caller can rethrow the original inner
    // error.
    EXPECT_EQ(e.InnerException, inner);
}

TEST(ArchiveErrors, ClassificationOfPlatformErrors)
{
    // Gives the file-open and file-create cases a folder in which the named paths are known to be
    // absent.
    korvtest::TempDir dir;
    struct Case {
        const char* name;
        std::function<void()> raise;
        TAbErrorClass errorClass;
        std::int32_t code;
    };
    // An in-out error keeps its number (13); every other platform kind reports code 0, and
    // anything unrecognised, even a thrown int, falls to ecOther.
    const Case cases[] = {
        {"in-out error", [] { throw rtl::EInOutError(13); }, ecInOutError, 13},
        {"read error", [] { throw rtl::EReadError(); }, ecFilerError, 0},
        {"write error", [] { throw rtl::EWriteError(); }, ecFilerError, 0},
        {"file open", [&] { rtl::TFileStream(dir / "missing", rtl::fmOpenRead); }, ecFileOpenError, 0},
        {"file create", [&] { rtl::TFileStream(dir / "no/such/folder", rtl::fmCreate); }, ecFileCreateError, 0},
        {"conversion", [] { throw rtl::EConvertError("'x' is not a number"); }, ecOther, 0},
        {"abort progress", [] { throw EAbAbortProgress(); }, ecOther, 0},
        {"standard", [] { throw std::runtime_error("x"); }, ecOther, 0},
        {"not an exception", [] { throw 42; }, ecOther, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::exception_ptr error;
        // catch (...) turns any thrown value, including a plain int, into an exception_ptr for the
        // overload taking one.
        try {
            c.raise();
        } catch (...) {
            error = std::current_exception();
        }
        // Stops this case if the thrower returned without raising, since classifying an empty
        // pointer would test nothing.
        ASSERT_TRUE(error);
        const TAbErrorInfo info = AbClassifyError(error);
        EXPECT_EQ(info.ErrorClass, c.errorClass);
        EXPECT_EQ(info.ErrorCode, c.code);
    }
}

}  // namespace
