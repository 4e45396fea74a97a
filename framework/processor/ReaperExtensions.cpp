/*
 * Connects the processor to REAPER through its VST3 host context. ReaperAccess::setHostApplication
 * wraps the queried interface in a ReaperExtensions holder and fills the process-wide
 * ReaperFunctionTable through it once. It then publishes a pointer to that table atomically, so
 * other threads can call REAPER's functions without a lock. Reading the take or track name needs
 * both the holder and the published table, and decodeText turns the UTF-8 that REAPER returns into
 * a juce::String.
 */
#include "ReaperExtensions.h"

#include <cstring>
#include <vector>

namespace qfr
{
namespace
{
    template <typename Function>
    void fetch (const ReaperExtensions& holder, const char* name, Function& slot)
    {
        // Standard C++ gives no direct cast from void* to a function pointer, so the address is
        // copied bytewise; the assert makes sure the sizes match.
        static_assert (sizeof (Function) == sizeof (void*), "function and data pointers differ in size");
        void* address = holder.getApi (name);
        std::memcpy (&slot, &address, sizeof (slot));
    }

    // True for UTF-8 continuation bytes, which have the form 10xxxxxx.
    bool isContinuation (unsigned char c) noexcept { return (c & 0xc0) == 0x80; }
}

//==============================================================================
ReaperFunctionTable& ReaperFunctionTable::processWide()
{
    // A function-local static, so its initialisation is thread-safe and there is one table for
    // every instance in the process.
    static ReaperFunctionTable table;
    return table;
}

const reaper::Functions& ReaperFunctionTable::loadOnce (const ReaperExtensions& holder)
{
    const std::lock_guard<std::mutex> guard (loadLock);

    // A relaxed read is enough under loadLock; the release store below pairs with the acquire in
    // isLoaded. Later calls return the table filled through the first holder, whatever the current
    // holder offers.
    if (! loaded.load (std::memory_order_relaxed))
    {
        fetch (holder, "GetCursorPosition", functions.GetCursorPosition);
        fetch (holder, "OnPlayButton", functions.OnPlayButton);
        fetch (holder, "OnStopButton", functions.OnStopButton);
        fetch (holder, "CSurf_OnRecord", functions.CSurf_OnRecord);
        fetch (holder, "CSurf_OnStop", functions.CSurf_OnStop);
        fetch (holder, "CSurf_GoStart", functions.CSurf_GoStart);
        fetch (holder, "SetEditCurPos", functions.SetEditCurPos);
        fetch (holder, "GetTakeName", functions.GetTakeName);
        fetch (holder, "GetSetMediaTrackInfo_String", functions.GetSetMediaTrackInfo_String);
        fetch (holder, "Audio_IsRunning", functions.Audio_IsRunning);
        loaded.store (true, std::memory_order_release);
    }

    return functions;
}

//==============================================================================
ReaperExtensions::ReaperExtensions (reaper::IReaperHostApplication* hostApplicationToUse) noexcept
    : hostApplication (hostApplicationToUse)
{
}

ReaperExtensions::~ReaperExtensions()
{
    // Releases the reference that queryInterface handed out.
    if (hostApplication != nullptr)
        hostApplication->release();
}

void* ReaperExtensions::getApi (const char* functionName) const
{
    return hostApplication != nullptr ? hostApplication->getReaperApi (functionName) : nullptr;
}

void* ReaperExtensions::getParent (Steinberg::uint32 kind) const
{
    // The returned pointer is not owned here.
    return hostApplication != nullptr ? hostApplication->getReaperParent (kind) : nullptr;
}

juce::String ReaperExtensions::getHostItemName (const reaper::Functions& f) const
{
    juce::String name;

    // Tries the take's name first and falls back to the track's only when this leaves the name
    // empty.
    if (f.GetTakeName != nullptr)
        if (auto* take = static_cast<reaper::MediaItem_Take*> (getParent (reaper::parentTake)))
            name = decodeText (f.GetTakeName (take), reaper::maxTextBytes);

    if (name.isEmpty() && f.GetSetMediaTrackInfo_String != nullptr)
    {
        if (auto* track = static_cast<reaper::MediaTrack*> (getParent (reaper::parentTrack)))
        {
            // Zeroed so the text has a terminator, and decodeText never reads past maxTextBytes
            // anyway.
            char buffer[reaper::maxTextBytes] = {};

            if (f.GetSetMediaTrackInfo_String (track, "P_NAME", buffer, false))
                name = decodeText (buffer, reaper::maxTextBytes);
        }
    }

    return name;
}

juce::String ReaperExtensions::decodeText (const char* bytes, int maxBytes)
{
    if (bytes == nullptr || maxBytes <= 0)
        return {};

    const auto* s = reinterpret_cast<const unsigned char*> (bytes);
    int length = 0;

    while (length < maxBytes && s[length] != 0)
        ++length;

    // Tells a string cut off by the limit apart from one that ends with a zero byte inside it.
    const bool cutByLimit = length == maxBytes;
    std::vector<juce::juce_wchar> text;
    // Each byte yields at most one character, plus one for the terminator.
    text.reserve ((size_t) length + 1);

    for (int i = 0; i < length;)
    {
        const unsigned char lead = s[i];

        if (lead < 0x80)
        {
            text.push_back ((juce::juce_wchar) lead);
            ++i;
            continue;
        }

        int count = 0;
        juce::juce_wchar c = 0, smallest = 0;

        // Example: C3 A9 has lead 0xC3, so count is 2 and c is 0x03. The continuation 0xA9 then
        // gives (0x03 << 6) | 0x29 = 0xE9.
        if ((lead & 0xe0) == 0xc0)      { count = 2; c = lead & 0x1f; smallest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { count = 3; c = lead & 0x0f; smallest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { count = 4; c = lead & 0x07; smallest = 0x10000; }

        int available = 1;

        while (count > 0 && available < count && i + available < length && isContinuation (s[i + available]))
            ++available;

        if (count > 0 && available < count && i + available == length && cutByLimit)
            break; // the limit cut this character in two

        // A stray continuation or an 0xF8+ lead costs one byte; a short sequence costs its lead
        // plus the continuations seen. Either way one U+FFFD is added.
        if (count == 0 || available < count)
        {
            text.push_back (0xfffd);
            i += count == 0 ? 1 : available;
            continue;
        }

        for (int k = 1; k < count; ++k)
            c = (c << 6) | (juce::juce_wchar) (s[i + k] & 0x3f);

        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), surrogates and anything above
        // U+10FFFF.
        const bool valid = c >= smallest && c <= 0x10ffff && ! (c >= 0xd800 && c <= 0xdfff);
        text.push_back (valid ? c : (juce::juce_wchar) 0xfffd);
        i += count;
    }

    // CharPointer_UTF32 reads up to this terminator.
    text.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (text.data()));
}

//==============================================================================
ReaperAccess::ReaperAccess (ReaperFunctionTable& tableToUse) noexcept
    : table (tableToUse)
{
}

ReaperAccess::~ReaperAccess() = default;

void ReaperAccess::setHostApplication (Steinberg::FUnknown* hostContext)
{
    if (hostContext == nullptr)
        return;

    void* found = nullptr;

    // A context that is not REAPER's returns here, leaving any earlier holder and publication as
    // they were.
    if (hostContext->queryInterface (reaper::hostApplicationIid, &found) != Steinberg::kResultOk || found == nullptr)
        return;

    auto newHolder = std::make_unique<ReaperExtensions> (static_cast<reaper::IReaperHostApplication*> (found));
    const auto& functions = table.loadOnce (*newHolder);

    // Unpublishes before the holder changes, so no thread sees REAPER as present during the swap.
    // The table is published again only when GetCursorPosition exists.
    published.store (nullptr, std::memory_order_release);
    holder = std::move (newHolder);

    if (functions.GetCursorPosition == nullptr)
    {
        holder.reset();
        return;
    }

    published.store (&functions, std::memory_order_release);
}

std::optional<bool> ReaperAccess::isAudioRunning() const noexcept
{
    if (const auto* f = getFunctions())
        if (f->Audio_IsRunning != nullptr)
            return f->Audio_IsRunning() != 0;

    return std::nullopt;
}

bool ReaperAccess::isHostAudioStopped (bool processingPrepared) const noexcept
{
    // REAPER's Audio_IsRunning answer wins when it is available; otherwise the prepared state
    // decides.
    if (const auto running = isAudioRunning())
        return ! *running;

    return ! processingPrepared;
}

juce::String ReaperAccess::getHostItemName() const
{
    if (holder == nullptr)
        return {};

    if (const auto* f = getFunctions())
        return holder->getHostItemName (*f);

    return {};
}
} // namespace qfr
