/*
 * Implements the fake host context that the REAPER tests connect to. queryInterface answers
 * REAPER's interface only when the fake is built as REAPER; getReaperApi then hands out the
 * addresses of this file's free functions by name, and getReaperParent hands out the fake's two
 * marker bytes as the take and the track. The free functions have no object of their own, so they
 * report to the latest fake alive through a file-wide pointer that each fake sets on construction
 * and restores on destruction, which makes fakes nest like a stack. Every name asked for and every
 * call is recorded in order as an exact string.
 */
#include "reaper_fake_host.h"

#include <cstdlib>
#include <cstring>

namespace reapertest
{
namespace
{
    // Set by the constructor and put back to the previous fake by the destructor, so a fake
    // destroyed out of creation order would leave this pointing at a dead object.
    FakeReaperHost* latest = nullptr;

    FakeReaperHost& host()
    {
        // A function called with no fake alive is a fault of the code under test.
        if (latest == nullptr)
            std::abort();

        return *latest;
    }

    // Each of these only records its call; GetCursorPosition always returns 0.0.
    double getCursorPosition()   { host().calls.add ("GetCursorPosition()"); return 0.0; }
    void onPlayButton()          { host().calls.add ("OnPlayButton()"); }
    void onStopButton()          { host().calls.add ("OnStopButton()"); }
    void csurfOnRecord()         { host().calls.add ("CSurf_OnRecord()"); }
    void csurfOnStop()           { host().calls.add ("CSurf_OnStop()"); }
    void csurfGoStart()          { host().calls.add ("CSurf_GoStart()"); }

    // Booleans are logged as 0 or 1, so a call with time 1.5, moveView true and seekPlay false
    // logs "SetEditCurPos(1.5,1,0)".
    void setEditCurPos (double time, bool moveView, bool seekPlay)
    {
        host().calls.add ("SetEditCurPos(" + juce::String (time) + "," + juce::String ((int) moveView) + ","
                          + juce::String ((int) seekPlay) + ")");
    }

    const char* getTakeName (qfr::reaper::MediaItem_Take* take)
    {
        auto& h = host();
        // Only the pointer that getReaperParent hands out is logged as "take"; anything else, null
        // included, is logged as "other".
        const bool ours = take == reinterpret_cast<qfr::reaper::MediaItem_Take*> (&h.takeObject);
        h.calls.add (juce::String ("GetTakeName(") + (ours ? "take" : "other") + ")");

        // The override lets a test return any pointer, null too; otherwise the text lives in
        // takeName and stays valid until that string is changed or the fake is destroyed.
        if (h.takeNameOverride != nullptr)
            return h.takeNameOverride;

        return h.takeName.c_str();
    }

    bool getSetMediaTrackInfoString (qfr::reaper::MediaTrack* track, const char* parameter, char* buffer, bool set)
    {
        auto& h = host();
        const bool ours = track == reinterpret_cast<qfr::reaper::MediaTrack*> (&h.trackObject);
        // The call is logged before any check, so failing calls and calls with a null buffer still
        // show up; a null parameter is logged as "(null)".
        h.calls.add (juce::String ("GetSetMediaTrackInfo_String(") + (ours ? "track" : "other") + ","
                     + juce::String (parameter != nullptr ? parameter : "(null)") + "," + juce::String ((int) set) + ")");

        if (! h.trackCallSucceeds || buffer == nullptr)
            return false;

        // strncpy writes at most maxTextBytes - 1 bytes and pads a shorter name with zeros; the
        // fill mode writes every one of the maxTextBytes bytes as 'T' with no terminator.
        if (h.fillWholeTrackBuffer)
            std::memset (buffer, 'T', (size_t) qfr::reaper::maxTextBytes);
        else
            std::strncpy (buffer, h.trackName.c_str(), (size_t) qfr::reaper::maxTextBytes - 1);

        return true;
    }

    int audioIsRunning() { host().calls.add ("Audio_IsRunning()"); return host().audioRunning; }

    // Copies the bytes of the function pointer into a void*, the form getReaperApi returns; the
    // caller casts it back, so each signature here must match the type the caller casts to.
    template <typename Function>
    void* addressOf (Function f)
    {
        void* address = nullptr;
        std::memcpy (&address, &f, sizeof (address));
        return address;
    }
}

FakeReaperHost::FakeReaperHost (bool isReaper) : reaper (isReaper), previous (latest)
{
    latest = this;
}

FakeReaperHost::~FakeReaperHost()
{
    latest = previous;
}

FakeReaperHost* FakeReaperHost::current()
{
    return latest;
}

Steinberg::tresult PLUGIN_API FakeReaperHost::queryInterface (const Steinberg::TUID queried, void** obj)
{
    // On success the reference is counted before it is handed out, so the caller owes a release;
    // on refusal obj is set to null.
    if (reaper && std::memcmp (queried, qfr::reaper::hostApplicationIid, sizeof (Steinberg::TUID)) == 0)
    {
        addRef();
        *obj = static_cast<qfr::reaper::IReaperHostApplication*> (this);
        return Steinberg::kResultOk;
    }

    *obj = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::uint32 PLUGIN_API FakeReaperHost::addRef()
{
    return (Steinberg::uint32) ++references;
}

// The count only records the balance for tests to check; reaching zero frees nothing, since the
// test owns the fake's lifetime.
Steinberg::uint32 PLUGIN_API FakeReaperHost::release()
{
    return (Steinberg::uint32) --references;
}

void* PLUGIN_API FakeReaperHost::getReaperApi (Steinberg::CStringA functionName)
{
    // A null name is recorded as an empty string, and every name is recorded before the missing
    // check, so withheld and unknown names appear in requestedFunctions too.
    const std::string name (functionName != nullptr ? functionName : "");
    requestedFunctions.add (name);

    // Checked first, so a test can withhold any of the offered functions; unknown names also
    // return null below.
    if (missing.count (name) != 0)
        return nullptr;

    if (name == "GetCursorPosition")            return addressOf (&getCursorPosition);
    if (name == "OnPlayButton")                 return addressOf (&onPlayButton);
    if (name == "OnStopButton")                 return addressOf (&onStopButton);
    if (name == "CSurf_OnRecord")               return addressOf (&csurfOnRecord);
    if (name == "CSurf_OnStop")                 return addressOf (&csurfOnStop);
    if (name == "CSurf_GoStart")                return addressOf (&csurfGoStart);
    if (name == "SetEditCurPos")                return addressOf (&setEditCurPos);
    if (name == "GetTakeName")                  return addressOf (&getTakeName);
    if (name == "GetSetMediaTrackInfo_String")  return addressOf (&getSetMediaTrackInfoString);
    if (name == "Audio_IsRunning")              return addressOf (&audioIsRunning);

    return nullptr;
}

void* PLUGIN_API FakeReaperHost::getReaperParent (Steinberg::uint32 kind)
{
    // The kind is logged as its number; a take or track is handed out only for its own kind and
    // only when the test turned it on.
    calls.add ("parent(" + juce::String ((int) kind) + ")");

    if (kind == qfr::reaper::parentTake && hasTake)
        return &takeObject;

    if (kind == qfr::reaper::parentTrack && hasTrack)
        return &trackObject;

    return nullptr;
}
} // namespace reapertest
