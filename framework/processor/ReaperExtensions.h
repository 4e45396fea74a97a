// REAPER access for the processor: the holder of REAPER's host-application interface, the
// process-wide table of REAPER functions, and the processor's slot that other threads test
// before they call one of those functions.
//
// Only the VST3 route exists: the plug-in is built as a VST3 only, so REAPER's VST2 host-callback
// route is not built.
#pragma once

#include "framework/processor/ReaperApi.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace qfr
{
class ReaperExtensions;

// The REAPER functions of the process, fetched by name the first time an instance finds REAPER
// and kept for the life of the process. The entries never change once loaded, so any thread that
// has seen the table published (ReaperAccess::getFunctions) may call them.
class ReaperFunctionTable
{
public:
    static ReaperFunctionTable& processWide();

    // Fills the table through the holder unless it is loaded already, then returns it. A
    // function the host does not offer stays null.
    const reaper::Functions& loadOnce (const ReaperExtensions& holder);

    bool isLoaded() const noexcept { return loaded.load (std::memory_order_acquire); }

private:
    std::mutex loadLock;
    std::atomic<bool> loaded { false };
    reaper::Functions functions;      // written once under loadLock, before loaded is set
};

// Holds REAPER's host-application interface (one counted reference, released on destruction).
// Message thread.
class ReaperExtensions
{
public:
    // Takes over the reference that queryInterface handed out.
    explicit ReaperExtensions (reaper::IReaperHostApplication* hostApplication) noexcept;
    ~ReaperExtensions();

    // Address of the named API function, or null.
    void* getApi (const char* functionName) const;
    // The track (reaper::parentTrack) or take (reaper::parentTake) that hosts the plug-in, or null.
    void* getParent (Steinberg::uint32 kind) const;

    // The name of the take that hosts the plug-in, else of its track; empty when neither has
    // one or the functions needed are missing.
    juce::String getHostItemName (const reaper::Functions& functions) const;

    // REAPER's text as UTF-8, read up to the first zero byte but never past maxBytes. Invalid
    // sequences become U+FFFD; a sequence cut off by the limit is dropped.
    static juce::String decodeText (const char* bytes, int maxBytes);

private:
    reaper::IReaperHostApplication* hostApplication;

    JUCE_DECLARE_NON_COPYABLE (ReaperExtensions)
};

// The processor's REAPER access. The holder lives on the message thread; whether REAPER's
// functions may be called is published atomically, so the audio thread and transport callers
// test it without a lock.
class ReaperAccess
{
public:
    explicit ReaperAccess (ReaperFunctionTable& tableToUse = ReaperFunctionTable::processWide()) noexcept;
    ~ReaperAccess();

    // The host context that JUCE's VST3 wrapper hands over (may be null). Message thread. A
    // context that is not REAPER's changes nothing; a REAPER without GetCursorPosition counts as
    // absent.
    void setHostApplication (Steinberg::FUnknown* hostContext);

    // Message thread.
    ReaperExtensions* getHolder() const noexcept { return holder.get(); }

    // Any thread: REAPER's functions, or null outside REAPER.
    const reaper::Functions* getFunctions() const noexcept { return published.load (std::memory_order_acquire); }
    bool isPresent() const noexcept { return getFunctions() != nullptr; }

    // Any thread: whether REAPER's audio engine runs; nothing outside REAPER or when REAPER does
    // not offer Audio_IsRunning.
    std::optional<bool> isAudioRunning() const noexcept;

    // Any thread: audio counts as stopped when REAPER says so, and otherwise (outside REAPER)
    // while processing is not prepared.
    bool isHostAudioStopped (bool processingPrepared) const noexcept;

    // Message thread: the take's name, else the track's; empty outside REAPER.
    juce::String getHostItemName() const;

private:
    ReaperFunctionTable& table;
    std::unique_ptr<ReaperExtensions> holder;                  // message thread
    std::atomic<const reaper::Functions*> published { nullptr };

    JUCE_DECLARE_NON_COPYABLE (ReaperAccess)
};
} // namespace qfr
