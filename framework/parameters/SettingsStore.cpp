/*
 * Keeps the process-wide settings state in one function-local static reached through accessors,
 * and reads and writes attributes of a named section of the settings document. The cache and its
 * time are touched only under the settings lock, while the change counter is atomic so editors can
 * poll it without locking.
 */
#include "SettingsStore.h"
#include "MakerFolder.h"

#include <atomic>
#include <mutex>

namespace SettingsStore
{
    namespace
    {
        struct State
        {
            RecursivePiMutex presetFileLock;
            RecursivePiMutex settingsLock;
            std::unique_ptr<juce::XmlElement> cache;   // guarded by settingsLock
            juce::int64 cacheTime = 0;                 // guarded by settingsLock
            std::atomic<std::uint32_t> changeCount { 0 };
        };

        State& getState()
        {
            static State state;
            return state;
        }

        // Made before any instance exists, so no two threads race to build it.
        [[maybe_unused]] const State& earlyState = getState();
    }

    RecursivePiMutex& getPresetFileLock()      { return getState().presetFileLock; }
    RecursivePiMutex& getSettingsLock()        { return getState().settingsLock; }
    std::unique_ptr<juce::XmlElement>& getCache() { return getState().cache; }
    juce::int64& getCacheTime()                { return getState().cacheTime; }

    std::uint32_t getSettingsChangeCount() noexcept
    {
        return getState().changeCount.load (std::memory_order_acquire);
    }

    void incrementChangeCount() noexcept
    {
        // The acq_rel increment pairs with the acquire load in getSettingsChangeCount, so a reader
        // that sees the new count also sees the writes made before it.
        getState().changeCount.fetch_add (1, std::memory_order_acq_rel);
    }

    void releaseSettingsCache()
    {
        // The document moves into old under the lock and is destroyed when old leaves scope, after
        // the lock guard's scope has closed, so freeing a large tree does not hold the settings
        // lock.
        std::unique_ptr<juce::XmlElement> old;

        {
            const std::lock_guard<RecursivePiMutex> sl (getSettingsLock());
            old = std::move (getState().cache);
        }
    }
}

void settingsXmlSetAttribute (juce::XmlElement& root, const juce::String& section,
                              const juce::String& key, const juce::String& value)
{
    // The section is matched ignoring case, so writing under "Snap" reuses an existing "snap"
    // child instead of adding a second one.
    auto* sectionElement = MakerFiles::findChildIgnoringCase (root, section);

    if (sectionElement == nullptr)
        sectionElement = root.createNewChildElement (section);

    sectionElement->setAttribute (key, value);
}

bool settingsXmlLookup (const juce::XmlElement& root, const juce::String& section,
                        const juce::String& key, const juce::String& fallbackKey, juce::String& value)
{
    const auto* e = MakerFiles::findChildIgnoringCase (root, section);

    // A section with no attributes counts as missing, as does a key absent under both names.
    if (e == nullptr || e->getNumAttributes() == 0)
        return false;

    if (e->hasAttribute (key))
    {
        value = e->getStringAttribute (key);
        return true;
    }

    if (fallbackKey.isNotEmpty() && e->hasAttribute (fallbackKey))
    {
        value = e->getStringAttribute (fallbackKey);
        return true;
    }

    return false;
}
