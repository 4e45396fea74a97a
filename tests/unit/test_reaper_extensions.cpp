// REAPER access through the VST3 host context: which hosts count as REAPER, the function table
// filled once by name, the holder's reference, the audio-running state and REAPER's texts.
#include "framework/processor/ReaperExtensions.h"
#include "reaper_fake_host.h"

#include <gtest/gtest.h>

using reapertest::ConnectedReaper;
using reapertest::FakeReaperHost;

namespace
{
// These are the names the table asks the host for, in this order; requestedFunctions is compared
// with the whole array, so the order matters.
const juce::StringArray functionsUsed { "GetCursorPosition", "OnPlayButton", "OnStopButton", "CSurf_OnRecord",
                                        "CSurf_OnStop", "CSurf_GoStart", "SetEditCurPos", "GetTakeName",
                                        "GetSetMediaTrackInfo_String", "Audio_IsRunning" };
}

TEST (ReaperAccess, HostOtherThanReaperLeavesEverythingOff)
{
    // Constructed with false, the fake host does not present itself as REAPER.
    FakeReaperHost other (false);
    qfr::ReaperFunctionTable table;
    qfr::ReaperAccess access (table);

    // Neither a null context nor a host that is not REAPER may load the table, keep a holder or
    // make any call.
    access.setHostApplication (nullptr);
    access.setHostApplication (&other);

    EXPECT_FALSE (access.isPresent());
    EXPECT_EQ (access.getHolder(), nullptr);
    EXPECT_FALSE (table.isLoaded());
    // Outside REAPER the audio-running state is unknown (no value) rather than false.
    EXPECT_FALSE (access.isAudioRunning().has_value());
    EXPECT_TRUE (access.getHostItemName().isEmpty());
    EXPECT_TRUE (other.requestedFunctions.isEmpty());
    EXPECT_TRUE (other.calls.isEmpty());
    EXPECT_EQ (other.references, 0);
}

TEST (ReaperAccess, ReaperFillsTheTableByNameWithoutCallingAnything)
{
    FakeReaperHost host;
    qfr::ReaperFunctionTable table;

    {
        // The inner scope ends the access before the last check, so the release of the holder's
        // reference can be seen.
        qfr::ReaperAccess access (table);
        access.setHostApplication (&host);

        EXPECT_TRUE (access.isPresent());
        EXPECT_NE (access.getHolder(), nullptr);
        EXPECT_TRUE (table.isLoaded());
        EXPECT_EQ (host.requestedFunctions, functionsUsed);
        // The presence test looks at the table; it calls nothing.
        EXPECT_TRUE (host.calls.isEmpty());
        // The holder keeps exactly one reference to the host.
        EXPECT_EQ (host.references, 1);
    }

    EXPECT_EQ (host.references, 0) << "the holder must release REAPER's interface";
}

TEST (ReaperAccess, SecondInstanceUsesTheLoadedTable)
{
    qfr::ReaperFunctionTable table;
    FakeReaperHost first;
    // Both accesses share one table, so the second host is never asked for functions, yet each
    // access still holds its own reference.
    qfr::ReaperAccess a (table);
    a.setHostApplication (&first);

    FakeReaperHost second;
    qfr::ReaperAccess b (table);
    b.setHostApplication (&second);

    EXPECT_TRUE (a.isPresent());
    EXPECT_TRUE (b.isPresent());
    EXPECT_EQ (first.requestedFunctions.size(), functionsUsed.size());
    EXPECT_TRUE (second.requestedFunctions.isEmpty());
    EXPECT_EQ (second.references, 1) << "each instance keeps its own holder";
}

TEST (ReaperAccess, ProcessWideTableIsFilledOnce)
{
    FakeReaperHost first;
    // The default constructor uses the process-wide table, which stays filled for the rest of the
    // process, so the second access asks for nothing.
    qfr::ReaperAccess a;
    a.setHostApplication (&first);

    FakeReaperHost second;
    qfr::ReaperAccess b;
    b.setHostApplication (&second);

    EXPECT_TRUE (qfr::ReaperFunctionTable::processWide().isLoaded());
    EXPECT_TRUE (a.isPresent());
    EXPECT_TRUE (b.isPresent());
    EXPECT_TRUE (second.requestedFunctions.isEmpty());
}

TEST (ReaperAccess, ReaperWithoutGetCursorPositionCountsAsAbsent)
{
    FakeReaperHost host;
    // Without GetCursorPosition the access counts as absent even though the table is marked
    // loaded; no holder is kept, and no reference remains.
    host.missing = { "GetCursorPosition" };
    qfr::ReaperFunctionTable table;
    qfr::ReaperAccess access (table);

    access.setHostApplication (&host);

    EXPECT_FALSE (access.isPresent());
    EXPECT_EQ (access.getHolder(), nullptr);
    EXPECT_TRUE (table.isLoaded());
    EXPECT_EQ (host.references, 0);
    EXPECT_FALSE (access.isAudioRunning().has_value());
    EXPECT_TRUE (access.getHostItemName().isEmpty());
    EXPECT_TRUE (host.calls.isEmpty());
}

TEST (ReaperAccess, NewHostContextReplacesTheHolder)
{
    qfr::ReaperFunctionTable table;
    FakeReaperHost first;
    qfr::ReaperAccess access (table);
    access.setHostApplication (&first);

    FakeReaperHost second;
    access.setHostApplication (&second);
    EXPECT_EQ (first.references, 0);
    EXPECT_EQ (second.references, 1);

    // A context that is not REAPER's changes nothing.
    FakeReaperHost other (false);
    access.setHostApplication (&other);
    EXPECT_TRUE (access.isPresent());
    EXPECT_EQ (second.references, 1);
}

TEST (ReaperAccess, AudioRunningState)
{
    // Columns: whether Audio_IsRunning is offered, the value it reports, the prepared flag passed
    // to isHostAudioStopped, whether a state is known, whether it reads as running, and the
    // expected stopped result. Any non-zero report, such as 7, counts as running.
    struct Row { bool offered; int reported; bool prepared; bool known; bool running; bool stopped; };
    const Row rows[] = {
        { true,  1, false, true,  true,  false },
        { true,  1, true,  true,  true,  false },
        { true,  0, true,  true,  false, true },
        { true,  7, true,  true,  true,  false },
        // Without Audio_IsRunning the test falls back to the preparation, as outside REAPER.
        { false, 0, true,  false, false, false },
        { false, 0, false, false, false, true },
    };

    for (const auto& row : rows)
    {
        FakeReaperHost host;
        host.audioRunning = row.reported;

        if (! row.offered)
            host.missing = { "Audio_IsRunning" };

        ConnectedReaper access (host);

        const auto running = access.isAudioRunning();
        EXPECT_EQ (running.has_value(), row.known) << row.reported;
        EXPECT_EQ (running.value_or (false), row.running) << row.reported;
        EXPECT_EQ (access.isHostAudioStopped (row.prepared), row.stopped) << row.reported << " " << row.prepared;
        // Audio_IsRunning is called exactly when the host offers it.
        EXPECT_EQ (host.calls.contains ("Audio_IsRunning()"), row.offered);
    }

    FakeReaperHost other (false);
    ConnectedReaper outside (other);
    // Outside REAPER, stopped simply means not prepared.
    EXPECT_TRUE (outside.isHostAudioStopped (false));
    EXPECT_FALSE (outside.isHostAudioStopped (true));
}

TEST (ReaperText, DecodesUtf8AndStaysWithinTheLimit)
{
    // Each row gives raw bytes, a byte limit and the expected decoded text; expected texts are
    // built from code points where they leave ASCII.
    struct Row { const char* bytes; int limit; juce::String expected; };
    const juce::juce_wchar cyrillic[] = { 0x412, 0x43e, 0x43a, 0x430, 0x43b, 0 };
    const juce::juce_wchar mic[] = { 'M', 'i', 'c', ' ', 0x1f3a4, 0 };
    // Malformed sequences become U+FFFD; each of the two rows using overlong collapses to a single
    // replacement character.
    const juce::juce_wchar bad[] = { 0xfffd, 'x', 0 };
    const juce::juce_wchar loneContinuation[] = { 'a', 0xfffd, 'b', 0 };
    const juce::juce_wchar overlong[] = { 0xfffd, 0 };
    const auto u = [] (const juce::juce_wchar* s) { return juce::String (juce::CharPointer_UTF32 (s)); };

    const Row rows[] = {
        { "Vox", 2048, "Vox" },
        { "Gesang \xc3\x84rger", 2048, juce::String ("Gesang ") + juce::String::charToString (0xc4) + "rger" },
        { "\xd0\x92\xd0\xbe\xd0\xba\xd0\xb0\xd0\xbb", 2048, u (cyrillic) },
        { "Mic \xf0\x9f\x8e\xa4", 2048, u (mic) },
        { "\xc4x", 2048, u (bad) },
        { "a\x80" "b", 2048, u (loneContinuation) },
        { "\xc0\x80", 2048, u (overlong) },
        { "\xed\xa0\x80", 2048, u (overlong) },
        // A character cut in two by the limit is dropped, not garbled.
        { "ab\xc3\xa4", 3, "ab" },
        { "abcdef", 4, "abcd" },
        { "", 2048, "" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (qfr::ReaperExtensions::decodeText (row.bytes, row.limit), row.expected) << row.bytes;

    // A null pointer decodes to an empty text.
    EXPECT_TRUE (qfr::ReaperExtensions::decodeText (nullptr, 2048).isEmpty());
}
