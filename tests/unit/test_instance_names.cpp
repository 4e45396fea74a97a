// Instance names: automatic numbering with reuse, the rename rules, and the name taken once
// from REAPER's take or track.
#include "framework/processor/InstanceNames.h"
#include "reaper_fake_host.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

using reapertest::ConnectedReaper;
using reapertest::FakeReaperHost;
namespace names = qfr::InstanceNames;

namespace
{
// Thin wrapper so each table row calls resolve with the same three arguments: the requested name,
// whether an automatic name is wanted, and the names other instances already hold.
std::optional<names::Naming> resolve (const juce::String& name, bool automatic, const juce::StringArray& inUse)
{
    return names::resolve (name, automatic, inUse);
}

// Builds a string from code points so expected names do not depend on UTF-8 decoding; the pushed
// zero is the terminator that CharPointer_UTF32 reads up to.
juce::String u32 (std::initializer_list<juce::juce_wchar> chars)
{
    std::vector<juce::juce_wchar> s (chars);
    s.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (s.data()));
}
}

TEST (InstanceNames, AutomaticNamesTakeTheSmallestFreeNumber)
{
    struct Row { juce::StringArray inUse; const char* expected; };
    // Each row lists the names other instances hold; the expected name carries the lowest number,
    // counting from 1, that none of them uses.
    const Row rows[] = {
        { {}, "QFR Vorel OE (1)" },
        { { "QFR Vorel OE (1)" }, "QFR Vorel OE (2)" },
        { { "QFR Vorel OE (1)", "QFR Vorel OE (2)" }, "QFR Vorel OE (3)" },
        // The first instance closed: its number is free again; the others keep theirs.
        { { "QFR Vorel OE (2)", "QFR Vorel OE (3)" }, "QFR Vorel OE (1)" },
        { { "QFR Vorel OE (1)", "QFR Vorel OE (3)" }, "QFR Vorel OE (2)" },
        // The bare product name is never used, and a user's name does not count as a number.
        { { "QFR Vorel OE", "QFR Vorel OE 1" }, "QFR Vorel OE (1)" },
    };

    for (const auto& row : rows)
    {
        // An empty requested name with automatic set to true asks for a numbered product name.
        const auto result = resolve ({}, true, row.inUse);
        ASSERT_TRUE (result.has_value()) << row.expected;
        EXPECT_EQ (result->name, row.expected);
        EXPECT_TRUE (result->automatic) << "the product's own numbered name stays automatic";
    }
}

TEST (InstanceNames, NoNameWhenAllNumbersAreTaken)
{
    juce::StringArray inUse;

    // Takes every number from 1 to maxNumber, so no automatic name is left and resolve returns
    // nullopt.
    for (int n = 1; n <= names::maxNumber; ++n)
        inUse.add ("QFR Vorel OE (" + juce::String (n) + ")");

    EXPECT_FALSE (resolve ({}, true, inUse).has_value());

    // Entries start at 1 but indices at 0, so this removes the entry for maxNumber itself; the
    // expectation shows that number is 999.
    inUse.remove (names::maxNumber - 1);
    EXPECT_EQ (resolve ({}, true, inUse)->name, "QFR Vorel OE (999)");
}

TEST (InstanceNames, RenameRules)
{
    struct Row { const char* requested; juce::StringArray inUse; bool changes; const char* name; bool automatic; };
    // Rows: a free name is taken as given, and the comparison is case-sensitive, so bass does not
    // clash with Bass. A clashing name that ends in a space and a number loses that number and is
    // renumbered with a bracketed suffix from 1, as Bass 2 becomes Bass (1), or Bass (2) when (1)
    // is taken. A clashing name already ending in (n), or with its digits joined to the word,
    // fails and the name stays unchanged.
    const Row rows[] = {
        { "Bass", {}, true, "Bass", false },
        // The instance's own name is not in the others' list: renaming to it succeeds.
        { "QFR Vorel OE (1)", { "QFR Vorel OE (2)" }, true, "QFR Vorel OE (1)", false },
        { "Bass", { "Bass" }, false, "", false },
        { "bass", { "Bass" }, true, "bass", false },
        { "Bass 2", { "Bass 2" }, true, "Bass (1)", false },
        { "Bass 2", { "Bass 2", "Bass (1)" }, true, "Bass (2)", false },
        { "Lead Vox 12", { "Lead Vox 12" }, true, "Lead Vox (1)", false },
        { "Bass (2)", { "Bass (2)" }, false, "", false },
        { "Bass2", { "Bass2" }, false, "", false },
        // An empty name asks for an automatic one instead of leaving the instance nameless.
        { "", { "QFR Vorel OE (1)" }, true, "QFR Vorel OE (2)", true },
    };

    for (const auto& row : rows)
    {
        // automatic is false, so the name counts as the user's; only the empty-name row comes back
        // automatic.
        const auto result = resolve (row.requested, false, row.inUse);
        ASSERT_EQ (result.has_value(), row.changes) << row.requested;

        if (result.has_value())
        {
            EXPECT_EQ (result->name, row.name) << row.requested;
            EXPECT_EQ (result->automatic, row.automatic) << row.requested;
        }
    }
}

TEST (InstanceNames, NameFromTheTakeElseTheTrack)
{
    struct Row
    {
        const char* label;
        bool hasTake; const char* take;
        bool hasTrack; const char* track; bool trackSucceeds;
        juce::String expected;
        juce::StringArray calls;
    };

    // Expected call logs from the fake host. The take is always asked first, and the track only
    // when there is no take or its name is empty, so a non-empty take name ends the calls after
    // GetTakeName.
    const juce::StringArray takeCalls { "parent(2)", "GetTakeName(take)" };
    const juce::StringArray bothCalls { "parent(2)", "GetTakeName(take)", "parent(1)", "GetSetMediaTrackInfo_String(track,P_NAME,0)" };
    const juce::StringArray trackCalls { "parent(2)", "parent(1)", "GetSetMediaTrackInfo_String(track,P_NAME,0)" };

    // A host name is put in quotes after the product name. An empty track name, a failed track
    // call, or neither take nor track gives an empty base.
    const Row rows[] = {
        { "take",              true,  "Lead Take", true,  "Vox", true,  "QFR Vorel OE \"Lead Take\"", takeCalls },
        { "no take",           false, "",          true,  "Vox", true,  "QFR Vorel OE \"Vox\"", trackCalls },
        { "empty take name",   true,  "",          true,  "Vox", true,  "QFR Vorel OE \"Vox\"", bothCalls },
        { "empty track name",  false, "",          true,  "",    true,  "", trackCalls },
        { "track call fails",  false, "",          true,  "Vox", false, "", trackCalls },
        { "neither",           false, "",          false, "",    true,  "", { "parent(2)", "parent(1)" } },
    };

    for (const auto& row : rows)
    {
        FakeReaperHost host;
        host.hasTake = row.hasTake;
        host.takeName = row.take;
        host.hasTrack = row.hasTrack;
        host.trackName = row.track;
        host.trackCallSucceeds = row.trackSucceeds;
        ConnectedReaper reaper (host);

        EXPECT_EQ (names::baseFromHost (reaper), row.expected) << row.label;
        // Comparing the call log checks which host functions ran and in what order, not just the
        // result.
        EXPECT_EQ (host.calls, row.calls) << row.label;
    }
}

TEST (InstanceNames, HostNameIsTakenOnce)
{
    // A name from the host is a base of its own, so the result is not automatic: later updates
    // (which only run for automatic names) leave it alone.
    FakeReaperHost host;
    host.hasTrack = true;
    host.trackName = "Vox";
    ConnectedReaper reaper (host);

    // The number already in use belongs to the plain product stem, so it does not block (1) for
    // the stem built from the host name.
    const auto result = resolve (names::baseFromHost (reaper), true, { "QFR Vorel OE (1)" });
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->name, "QFR Vorel OE \"Vox\" (1)");
    EXPECT_FALSE (result->automatic);
}

TEST (InstanceNames, MissingNameFunctionsAreSkipped)
{
    {
        FakeReaperHost host;
        // Functions named in missing are absent from the fake host, so the lookup skips the take
        // and falls back to the track.
        host.missing = { "GetTakeName" };
        host.hasTake = true;
        host.takeName = "Take";
        host.hasTrack = true;
        host.trackName = "Vox";
        ConnectedReaper reaper (host);

        EXPECT_EQ (names::baseFromHost (reaper), "QFR Vorel OE \"Vox\"");
        EXPECT_FALSE (host.calls.contains ("GetTakeName(take)"));
    }
    {
        FakeReaperHost host;
        host.missing = { "GetTakeName", "GetSetMediaTrackInfo_String" };
        host.hasTake = true;
        host.hasTrack = true;
        host.trackName = "Vox";
        ConnectedReaper reaper (host);

        EXPECT_TRUE (names::baseFromHost (reaper).isEmpty());
        // With both name functions absent nothing is called at all, not even the parent lookups,
        // so their presence is checked before any call is made.
        EXPECT_TRUE (host.calls.isEmpty());
    }
}

TEST (InstanceNames, NoHostNameOutsideReaper)
{
    // The false argument makes the fake report some other host; no call is made even though a take
    // is set.
    FakeReaperHost other (false);
    other.hasTake = true;
    other.takeName = "Take";
    ConnectedReaper reaper (other);

    EXPECT_TRUE (names::baseFromHost (reaper).isEmpty());
    EXPECT_TRUE (other.calls.isEmpty());
}

TEST (InstanceNames, ReaperNamesAreUtf8)
{
    struct Row { const char* take; const char* track; juce::String expected; };
    // Take and track names arrive as UTF-8 bytes, and the expectations are built from code points
    // with u32, so reading the bytes in any other encoding fails. An empty take name falls through
    // to the track.
    const Row rows[] = {
        { "\xd0\x92\xd0\xbe\xd0\xba\xd0\xb0\xd0\xbb", "", u32 ({ 0x412, 0x43e, 0x43a, 0x430, 0x43b }) },
        { "", "B\xc3\xa4sse", u32 ({ 'B', 0xe4, 's', 's', 'e' }) },
        { "", "\xe3\x83\x9c\xe3\x83\xbc\xe3\x82\xab\xe3\x83\xab", u32 ({ 0x30dc, 0x30fc, 0x30ab, 0x30eb }) },
    };

    for (const auto& row : rows)
    {
        FakeReaperHost host;
        host.hasTake = true;
        host.takeName = row.take;
        host.hasTrack = true;
        host.trackName = row.track;
        ConnectedReaper reaper (host);

        // hostBaseName turns a bare name into the quoted base form, so the expectation does not
        // restate that format.
        EXPECT_EQ (names::baseFromHost (reaper), names::hostBaseName (row.expected)) << row.take << row.track;
    }
}

TEST (InstanceNames, TakeNameIsReadWithinItsLimit)
{
    // A take name with no terminating zero, right before a page that cannot be read: a read
    // that does not stop at the limit faults.
    const auto page = (size_t) sysconf (_SC_PAGESIZE);
    // The text is 100 bytes longer than the read limit; the assertion keeps it inside the first
    // page.
    const size_t textBytes = (size_t) qfr::reaper::maxTextBytes + 100;
    ASSERT_LT (textBytes, page);
    auto* memory = static_cast<char*> (mmap (nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (memory, MAP_FAILED);
    // The second page is made unreadable, so any read past the text's last byte faults.
    ASSERT_EQ (mprotect (memory + page, page, PROT_NONE), 0);

    // The text ends exactly at the page boundary and has no terminating zero.
    char* text = memory + page - textBytes;
    std::memset (text, 'A', textBytes);

    FakeReaperHost host;
    host.hasTake = true;
    host.takeNameOverride = text;
    ConnectedReaper reaper (host);

    const auto base = names::baseFromHost (reaper);
    // Only the first maxTextBytes bytes of the take name are kept.
    EXPECT_EQ (base, names::hostBaseName (juce::String::repeatedString ("A", qfr::reaper::maxTextBytes)));

    munmap (memory, 2 * page);
}

TEST (InstanceNames, TrackNameFillingTheWholeBufferIsReadWithinIt)
{
    FakeReaperHost host;
    host.hasTrack = true;
    // The fake fills the whole track-name buffer with T, leaving no terminator; the expectation
    // shows the read stops inside the buffer and keeps maxTextBytes characters.
    host.fillWholeTrackBuffer = true;
    ConnectedReaper reaper (host);

    EXPECT_EQ (names::baseFromHost (reaper), names::hostBaseName (juce::String::repeatedString ("T", qfr::reaper::maxTextBytes)));
}
