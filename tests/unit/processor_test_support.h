// Shared helpers of the processor tests: a prepared instance in a chosen layout, block helpers,
// the SSE control register, and a count of heap allocations made by the current thread.
#pragma once

#include "product/processor/PluginProcessor.h"
#include "product/parameters/ProductParameters.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <array>
#include <functional>
#include <memory>

namespace proctest
{
    // Counts malloc, calloc and realloc (and so operator new) of the calling thread while
    // watching. Not available under the sanitizers, which own the allocator.
    struct AllocationWatch
    {
        AllocationWatch();
        ~AllocationWatch();
        int count() const;
        static bool available();
    };

    enum class Layout { stereo, stereoWithSidechain, mono, monoWithSidechain };

    bool useLayout (QfrVorelOeAudioProcessor& p, Layout layout);

    // A new instance in the layout, prepared at the rate and block size.
    std::unique_ptr<QfrVorelOeAudioProcessor> makePrepared (double rate = 48000.0, int block = 512,
                                                           Layout layout = Layout::stereo);

    // Sets a parameter from its text through its host adapter (as host automation does).
    void setByText (QfrVorelOeAudioProcessor& p, int index, const juce::String& text);
    juce::String textOf (QfrVorelOeAudioProcessor& p, int index);

    // Every parameter's engine bit cleared, so that a test sees only what comes after.
    void clearEngineBits (QfrVorelOeAudioProcessor& p);
    int countEngineBits (QfrVorelOeAudioProcessor& p);

    // Runs every pending parameter update now (the processing lock is free in these tests).
    void applyAll (QfrVorelOeAudioProcessor& p);

    // A buffer with as many channels as the processor's larger side, filled by fn (channel, i).
    juce::AudioBuffer<float> makeBuffer (QfrVorelOeAudioProcessor& p, int samples,
                                         const std::function<float (int, int)>& fn);

    // The host's processBlock (float) on the whole buffer in blocks of blockSize.
    void processInBlocks (QfrVorelOeAudioProcessor& p, juce::AudioBuffer<float>& buffer, int blockSize);

    // The mode bits only: the low six are sticky exception flags that any arithmetic may raise.
    inline unsigned int mxcsr() { return _mm_getcsr() & ~0x3Fu; }
    inline void setMxcsr (unsigned int v) { _mm_setcsr (v); }
    constexpr unsigned int ftzDaz = 0x8040;

    bool isDenormal (float v);

    // The plug-in state as the host saves it, and loading it back.
    juce::MemoryBlock stateOf (QfrVorelOeAudioProcessor& p);
    void load (QfrVorelOeAudioProcessor& p, const juce::MemoryBlock& block);

    // Lets JUCE's message thread (the test's main thread) run timers and async messages until
    // the condition holds or the time is up; returns the condition.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

    // Counts the host notifications per parameter index.
    struct HostChangeCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++counts[(size_t) index]; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::array<int, 44> counts {};
    };
}
