// The process-wide state behind the per-product settings and presets file: the two locks, the
// cached settings document and the counter that tells editors a setting changed. Every
// instance of the product in the process shares them.
//
// Lock order, everywhere: a controller's own lock, then the preset file lock, then the
// settings lock. Both process-wide locks are recursive.
#pragma once

#include "RecursivePiMutex.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace SettingsStore
{
    // Serialises every read-modify-write of the per-product file (presets and settings) and
    // every reload of the cache.
    RecursivePiMutex& getPresetFileLock();

    // Guards the cached document and its time.
    RecursivePiMutex& getSettingsLock();

    // The section of per-parameter tick lists.
    inline const char* const snapSectionName = "snap";

    // Raised after every successful reload and every settings write; wraps at 2^32.
    std::uint32_t getSettingsChangeCount() noexcept;

    // Frees the cached document (the last processor instance calls this); it is read again on
    // the next settings access.
    void releaseSettingsCache();

    // For the controller; the caller holds the settings lock.
    std::unique_ptr<juce::XmlElement>& getCache();
    juce::int64& getCacheTime();
    void incrementChangeCount() noexcept;
}

// The first child of the root whose tag equals the section ignoring case (appended when
// missing) gets the attribute key = value, in place when it exists.
void settingsXmlSetAttribute (juce::XmlElement& root, const juce::String& section,
                              const juce::String& key, const juce::String& value);

// The first child of the root whose tag equals the section ignoring case: its attribute named
// exactly key, else exactly fallbackKey (when not empty). False, and value untouched, when
// there is none.
bool settingsXmlLookup (const juce::XmlElement& root, const juce::String& section,
                        const juce::String& key, const juce::String& fallbackKey, juce::String& value);
