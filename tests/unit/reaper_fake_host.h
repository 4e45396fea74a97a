// A stand-in for REAPER's VST3 host context: it answers REAPER's interface query (or refuses it,
// as other hosts do), hands out a table of the REAPER functions that the plug-in uses, and
// records every function requested and every call made through the table.
#pragma once

#include "framework/processor/ReaperApi.h"
#include "framework/processor/ReaperExtensions.h"

#include <juce_core/juce_core.h>

#include <set>
#include <string>

namespace reapertest
{
class FakeReaperHost : public qfr::reaper::IReaperHostApplication
{
public:
    // isReaper false: the host context refuses REAPER's interface, as any other host does.
    explicit FakeReaperHost (bool isReaper = true);
    ~FakeReaperHost();

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    void* PLUGIN_API getReaperApi (Steinberg::CStringA functionName) override;
    void* PLUGIN_API getReaperParent (Steinberg::uint32 kind) override;

    // The one fake that the table's functions report to: the latest one alive.
    static FakeReaperHost* current();

    // Set up by the test.
    bool reaper;
    std::set<std::string> missing;            // functions the host does not offer
    bool hasTake = false;
    bool hasTrack = false;
    std::string takeName;                     // GetTakeName's text
    const char* takeNameOverride = nullptr;   // when set, GetTakeName returns this pointer
    std::string trackName;                    // "P_NAME" of the track
    bool trackCallSucceeds = true;
    bool fillWholeTrackBuffer = false;        // writes maxTextBytes non-zero bytes, no terminator
    int audioRunning = 0;

    // Recorded.
    juce::StringArray requestedFunctions;     // names asked of getReaperApi, in order
    juce::StringArray calls;                  // calls through the table and parent queries, in order
    int references = 0;                       // counted references handed out and not released

    // Markers handed out as REAPER's objects.
    char takeObject = 0;
    char trackObject = 0;

private:
    FakeReaperHost* previous;
};

namespace detail { struct OwnTable { qfr::ReaperFunctionTable ownTable; }; }

// REAPER access through its own (not the process-wide) function table, connected to the host
// context as set up by the test.
class ConnectedReaper : private detail::OwnTable, public qfr::ReaperAccess
{
public:
    explicit ConnectedReaper (FakeReaperHost& hostContext) : qfr::ReaperAccess (ownTable) { setHostApplication (&hostContext); }
};
} // namespace reapertest
