// The run-time layer, briefly: line endings of the list of lines, the memory and file
// streams' transfers and errors, the component owner, and the message-box default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "rtl/Component.h"
#include "rtl/Exceptions.h"
#include "rtl/Hooks.h"
#include "rtl/StringList.h"
#include "rtl/Streams.h"

namespace {

// CR, LF and CR LF each end a line; a CR directly followed by LF counts once, but LF then CR
// counts as two ends.
TEST(RtlStringList, LinesEndAtCrLfOrCrLf)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},  // LF then CR is two ends
        {"a\r\n", {"a"}},            // a final end adds no empty line
        {"\r\n", {""}},
        {"", {}},
        {"no end", {"no end"}},
    };
    for (const auto& c : cases) {
        rtl::TStringList list;
        // Each case uses a fresh list so no lines carry over from the previous text.
        list.SetText(c.text);
        EXPECT_EQ(list.Lines(), c.lines) << '"' << c.text << '"';
    }

    // From a stream, from its position on.
    rtl::TMemoryStream stream;
    const std::string text = "skip\r\nfirst\r\nsecond";
    stream.WriteBuffer(text.data(), text.size());
    // Position 6 skips "skip" and its CR LF, so loading starts at "first".
    stream.SetPosition(6);
    rtl::TStringList list;
    list.LoadFromStream(stream);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"first", "second"}));
}

TEST(RtlStreams, MemoryStreamTransfers)
{
    rtl::TMemoryStream m;
    EXPECT_EQ(m.Write("hello", 5), 5u);
    // Seek with offset 0 from soCurrent reports the position; -2 from the end of 5 bytes gives 3.
    EXPECT_EQ(m.Seek(0, rtl::soCurrent), 5);
    EXPECT_EQ(m.Seek(-2, rtl::soEnd), 3);
    char buffer[8] = {};
    // Only the 2 bytes left after position 3 come back from an 8-byte request.
    EXPECT_EQ(m.Read(buffer, sizeof buffer), 2u);
    EXPECT_EQ(std::string(buffer, 2), "lo");
    // Read at the end answers 0 rather than raising.
    EXPECT_EQ(m.Read(buffer, 1), 0u);

    // A gap left by seeking past the end reads as zeros.
    m.Seek(8, rtl::soBeginning);
    // Writing at 8 in a 5-byte stream grows it to 9 and fills bytes 5 to 7 with zeros.
    m.WriteBuffer("!", 1);
    EXPECT_EQ(m.Size(), 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 9), std::string("hello\0\0\0!", 9));

    m.SetPosition(7);
    // ReadBuffer demands the full count: from 7 only 2 of 3 bytes remain, so it raises EReadError
    // where Read would return 2.
    EXPECT_THROW(m.ReadBuffer(buffer, 3), rtl::EReadError);
    // A target before the start is refused with -1.
    EXPECT_EQ(m.Seek(-1, rtl::soBeginning), -1);
}

TEST(RtlStreams, FileStreamModesAndErrors)
{
    korvtest::TempDir dir;
    const std::string name = dir / "f.bin";
    // The two modes fail with different kinds: opening a missing file raises EFOpenError, creating
    // in a missing folder raises EFCreateError.
    EXPECT_THROW(rtl::TFileStream(name, rtl::fmOpenRead), rtl::EFOpenError);
    EXPECT_THROW(rtl::TFileStream(dir / "no/f.bin", rtl::fmCreate), rtl::EFCreateError);
    {
        rtl::TFileStream f(name, rtl::fmCreate);
        f.WriteBuffer("0123456789", 10);
        EXPECT_EQ(f.Size(), 10);
        EXPECT_EQ(f.Seek(-3, rtl::soEnd), 7);
        // Shrinking to 4 while at 7 pulls the position back to the new end.
        f.SetSize(4);
        EXPECT_EQ(f.Position(), 4);
    }
    // The stream was destroyed at the end of the block, so its bytes are on disk before reading.
    EXPECT_EQ(korvtest::ReadFileText(name), "0123");
    {
        rtl::TFileStream f(name, rtl::fmOpenRead | rtl::fmShareDenyNone);
        char buffer[8];
        EXPECT_EQ(f.Read(buffer, sizeof buffer), 4u);
        // In read-only mode Write answers 0 instead of raising.
        EXPECT_EQ(f.Write("x", 1), 0u);  // read-only: nothing written
        rtl::TMemoryStream copy;
        // A count of 0 means copy the whole source, starting from position 0 regardless of where
        // the source stood.
        EXPECT_EQ(copy.CopyFrom(f, 0), 4);  // 0 copies everything from the start
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Memory()), 4), "0123");
    }
    {
        rtl::TFileStream f(name, rtl::fmOpenReadWrite);
        // fmOpenReadWrite keeps the contents, so writing at the end appends to give 012345.
        f.Seek(0, rtl::soEnd);
        f.WriteBuffer("45", 2);
    }
    EXPECT_EQ(korvtest::ReadFileText(name), "012345");
    // Create replaces an existing file.
    rtl::TFileStream(name, rtl::fmCreate);
    EXPECT_EQ(korvtest::ReadFileText(name), "");
}

// Logs its own destruction and forgets Watched when told that component is being removed.
class Probe : public rtl::TComponent {
public:
    Probe(rtl::TComponent* owner, std::vector<std::string>* log, std::string tag)
        : rtl::TComponent(owner), FLog(log), FTag(std::move(tag))
    {
    }
    ~Probe() override { FLog->push_back("destroy " + FTag); }
    rtl::TComponent* Watched = nullptr;

protected:
    void Notification(rtl::TComponent* component, rtl::TOperation operation) override
    {
        if (operation == rtl::TOperation::opRemove && component == Watched) {
            FLog->push_back(FTag + " lost its link");
            Watched = nullptr;
        }
        // Passes every notification on, so the base class's own handling still runs.
        rtl::TComponent::Notification(component, operation);
    }

private:
    // Not owned; the log must outlive every probe writing to it.
    std::vector<std::string>* FLog;
    std::string FTag;
};

TEST(RtlComponent, OwnerDestroysWhatItOwnsAndLinksHearOfIt)
{
    std::vector<std::string> log;
    auto* owner = new Probe(nullptr, &log, "owner");
    auto* a = new Probe(owner, &log, "a");
    auto* watcher = new Probe(nullptr, &log, "watcher");
    watcher->Watched = a;
    // watcher is not an owner of a, so it hears of a's removal only through this registration.
    watcher->FreeNotification(a);
    EXPECT_EQ(owner->ComponentCount(), 1);

    // Probe's destructor body runs before the base destructor frees owned components, so the owner
    // logs first, then a, whose removal reaches the watcher.
    delete owner;
    EXPECT_EQ(watcher->Watched, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"destroy owner", "destroy a", "watcher lost its link"}));
    delete watcher;
}

TEST(RtlHooks, WithoutAUserInterfaceBoxesAnswerCancelOrNo)
{
    // With no handler installed, OKCancel answers Cancel and YesNo answers No.
    EXPECT_EQ(rtl::ShowMessageBox({"Insert disk", "Disk", rtl::TMsgKind::Plain, rtl::TMsgButtons::OKCancel}),
              rtl::TMsgResult::Cancel);
    EXPECT_EQ(rtl::MessageDlg("Replace?", rtl::TMsgKind::Confirmation, rtl::TMsgButtons::YesNo),
              rtl::TMsgResult::No);

    std::string seen;
    // The previous handler is returned so it can be put back; seen is captured by reference to
    // record the text.
    auto old = rtl::SetMessageBoxHandler([&](const rtl::TMessageRequest& r) {
        seen = r.Text;
        return rtl::TMsgResult::OK;
    });
    EXPECT_EQ(rtl::MessageDlg("Done", rtl::TMsgKind::Information, rtl::TMsgButtons::OK), rtl::TMsgResult::OK);
    EXPECT_EQ(seen, "Done");
    // Restores the previous handler so later tests see the default answers again.
    rtl::SetMessageBoxHandler(old);
}

}  // namespace
