// The small part of REAPER's extension API that the plug-in uses, declared here from what the
// plug-in needs: the host-application interface that REAPER's VST3 host context answers to, the
// functions fetched from it by name, and their signatures. Everything else of the API is unused.
#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/funknown.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace qfr::reaper
{
// Opaque objects that REAPER hands out and takes back.
struct MediaTrack;
struct MediaItem_Take;

// REAPER's host-application interface: the two operations that follow FUnknown's three.
class IReaperHostApplication : public Steinberg::FUnknown
{
public:
    // Address of the API function with this name; null when REAPER does not offer it.
    virtual void* PLUGIN_API getReaperApi (Steinberg::CStringA functionName) = 0;
    // The object that hosts the plug-in, of the given kind (parentTrack or parentTake); may be null.
    virtual void* PLUGIN_API getReaperParent (Steinberg::uint32 kind) = 0;
};

// The interface identifier, laid out for this platform as the VST3 SDK lays out every other one.
inline const Steinberg::TUID hostApplicationIid = INLINE_UID (0x79655E36, 0x77EE4267, 0xA573FEF7, 0x4912C27C);

constexpr Steinberg::uint32 parentTrack = 1;
constexpr Steinberg::uint32 parentTake = 2;

// Signatures of the functions used.
using GetCursorPositionFn = double (*)();
using TransportFn = void (*)();                                   // OnPlayButton, OnStopButton, CSurf_*
using SetEditCurPosFn = void (*) (double time, bool moveView, bool seekPlay);
using GetTakeNameFn = const char* (*) (MediaItem_Take* take);
using GetSetMediaTrackInfoStringFn = bool (*) (MediaTrack* track, const char* parameterName,
                                               char* buffer, bool setNewValue);
using AudioIsRunningFn = int (*)();

// Size of the buffer that GetSetMediaTrackInfo_String fills, and the most bytes read of any
// text that REAPER returns.
constexpr int maxTextBytes = 2048;

// The function table: each entry is null when the host does not offer the function.
struct Functions
{
    GetCursorPositionFn GetCursorPosition = nullptr;
    TransportFn OnPlayButton = nullptr;
    TransportFn OnStopButton = nullptr;
    TransportFn CSurf_OnRecord = nullptr;
    TransportFn CSurf_OnStop = nullptr;
    TransportFn CSurf_GoStart = nullptr;
    SetEditCurPosFn SetEditCurPos = nullptr;
    GetTakeNameFn GetTakeName = nullptr;
    GetSetMediaTrackInfoStringFn GetSetMediaTrackInfo_String = nullptr;
    AudioIsRunningFn Audio_IsRunning = nullptr;
};
} // namespace qfr::reaper
