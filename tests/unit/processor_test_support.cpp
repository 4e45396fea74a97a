/*
 * Implements the processor test helpers. Replacing the malloc family counts allocations of one
 * thread while an AllocationWatch lives on it. useLayout and makePrepared build an instance in a
 * chosen bus layout. The parameter helpers go through the host adapters or the model parameters'
 * engine change bits. applyAll and processInBlocks both take the processor's callback lock, as a
 * host does around a block, and pumpUntil drives JUCE's message loop for asynchronous work.
 */
#include "processor_test_support.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 // Under the sanitizers nothing is replaced: counts stay at zero and available() returns false, so
 // tests can skip allocation checks.
 #define QFR_TEST_ALLOCATION_WATCH 0
#else
 #define QFR_TEST_ALLOCATION_WATCH 1
#endif

namespace
{
    // thread_local, so allocations made on the message thread or any other thread never reach the
    // count of the thread that watches.
    thread_local bool watchingThisThread = false;
    thread_local int allocationsThisThread = 0;
}

#if QFR_TEST_ALLOCATION_WATCH
// glibc's own entry points; the test binary's malloc family counts and forwards to them.
extern "C"
{
    // free is left to glibc, which owns every block these return; only acquisitions are counted,
    // once per call whatever the size, so a realloc that shrinks counts as well.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);

    void* malloc (size_t n)
    {
        if (watchingThisThread)
            ++allocationsThisThread;
        return __libc_malloc (n);
    }

    void* calloc (size_t n, size_t size)
    {
        if (watchingThisThread)
            ++allocationsThisThread;
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t n)
    {
        if (watchingThisThread)
            ++allocationsThisThread;
        return __libc_realloc (p, n);
    }
}
#endif

namespace proctest
{
    // One watch per thread at a time: a second one resets the count, and its destructor stops
    // watching for the first as well.
    AllocationWatch::AllocationWatch()
    {
        allocationsThisThread = 0;
        watchingThisThread = true;
    }

    AllocationWatch::~AllocationWatch() { watchingThisThread = false; }
    // The count survives the destructor until the next watch on this thread resets it.
    int AllocationWatch::count() const { return allocationsThisThread; }
    bool AllocationWatch::available() { return QFR_TEST_ALLOCATION_WATCH != 0; }

    bool useLayout (QfrVorelOeAudioProcessor& p, Layout layout)
    {
        juce::AudioProcessor::BusesLayout l;
        // The side-chain bus takes the main bus's channel set or is disabled, so monoWithSidechain
        // asks for inputs {mono, mono} and output {mono}; the result is false when the processor
        // refuses the layout.
        const bool mono = layout == Layout::mono || layout == Layout::monoWithSidechain;
        const bool side = layout == Layout::stereoWithSidechain || layout == Layout::monoWithSidechain;
        const auto main = mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        l.inputBuses.add (main);
        l.inputBuses.add (side ? main : juce::AudioChannelSet::disabled());
        l.outputBuses.add (main);
        return p.setBusesLayout (l);
    }

    std::unique_ptr<QfrVorelOeAudioProcessor> makePrepared (double rate, int block, Layout layout)
    {
        auto p = std::make_unique<QfrVorelOeAudioProcessor>();
        EXPECT_TRUE (useLayout (*p, layout));
        // The rate and block size are set before prepareToPlay, as hosts do; a refused layout
        // fails the test but the instance is still returned.
        p->setRateAndBufferSizeDetails (rate, block);
        p->prepareToPlay (rate, block);
        return p;
    }

    void setByText (QfrVorelOeAudioProcessor& p, int index, const juce::String& text)
    {
        // The index is used unchecked, and the text goes through the adapter's own text-to-value
        // mapping.
        auto* adapter = p.hostParameters[(size_t) index];
        adapter->setValue (adapter->getValueForText (text));
    }

    juce::String textOf (QfrVorelOeAudioProcessor& p, int index)
    {
        return p.param (index).getValueText();
    }

    void clearEngineBits (QfrVorelOeAudioProcessor& p)
    {
        for (int i = 0; i < p.numModelParameters(); ++i)
            p.param (i).testAndClearChangeBit (Parameter::changeEngine);
    }

    int countEngineBits (QfrVorelOeAudioProcessor& p)
    {
        int n = 0;
        for (int i = 0; i < p.numModelParameters(); ++i)
            n += p.param (i).testChangeBit (Parameter::changeEngine) ? 1 : 0;
        return n;
    }

    void applyAll (QfrVorelOeAudioProcessor& p)
    {
        const juce::ScopedLock sl (p.getCallbackLock());
        // Up to four sweeps, so bits set again while earlier ones are applied are also handled;
        // anything still set after the fourth stays pending.
        for (int pass = 0; pass < 4; ++pass)
            for (int i = 0; i < p.numModelParameters(); ++i)
                if (p.param (i).testAndClearChangeBit (Parameter::changeEngine))
                    p.parameterChanged (i);
    }

    juce::AudioBuffer<float> makeBuffer (QfrVorelOeAudioProcessor& p, int samples,
                                         const std::function<float (int, int)>& fn)
    {
        // Stereo with side-chain has 4 inputs and 2 outputs, so the buffer gets 4 channels.
        juce::AudioBuffer<float> b (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), samples);
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < samples; ++i)
                b.setSample (c, i, fn (c, i));
        return b;
    }

    void processInBlocks (QfrVorelOeAudioProcessor& p, juce::AudioBuffer<float>& buffer, int blockSize)
    {
        juce::MidiBuffer midi;
        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            // The last block may be short: 1000 samples in blocks of 512 run as 512 and then 488.
            const int n = juce::jmin (blockSize, buffer.getNumSamples() - start);
            // The view aliases the caller's channels from start, so processing writes the result
            // in place.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            const juce::ScopedLock sl (p.getCallbackLock());
            p.processBlock (view, midi);
        }
    }

    bool isDenormal (float v)
    {
        // True only for subnormal values; zero, normal, infinite and NaN values are false.
        return v != 0.0f && std::fpclassify (v) == FP_SUBNORMAL;
    }

    juce::MemoryBlock stateOf (QfrVorelOeAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void load (QfrVorelOeAudioProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (! condition())
        {
            // On timeout the condition is checked once more, so a change made during the last
            // slice still counts.
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return condition();
            // Needs the message manager, which the unit test main creates for the whole run.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }
}
