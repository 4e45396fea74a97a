// The data channel between an editor and its processor: numbered slots that the editor requests
// on one tick and reads on the next, answered either on the message thread while the processing
// lock is free, or on the audio thread at a sub-block boundary while the editor waits briefly.
//
// The audio thread never allocates here: an answer is a small fixed record (SlotValue) written
// into preallocated storage; the juce::var that the editor reads is built from it on the editor's
// thread when serviceRequests publishes the answers.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The interface that processing endpoints and their hosts share; it carries no data.
class AudioProcessorRemoteDSP
{
public:
    virtual ~AudioProcessorRemoteDSP() = default;
};

// A processing endpoint that runs apart from the editor (nothing in this plug-in attaches one).
class DataEndpoint
{
public:
    virtual ~DataEndpoint() = default;
    virtual bool send (uint32_t identifier, const juce::var& payload) = 0;
    virtual bool receive (uint32_t& identifier, juce::var& payload) = 0;
};

// One slot's answer without heap storage: nothing, a flag, a number or a pair of numbers.
struct SlotValue
{
    enum class Kind : uint8_t { none, flag, number, pair };

    Kind kind = Kind::none;
    double first = 0.0;
    double second = 0.0;

    static SlotValue ofFlag (bool b) noexcept              { return { Kind::flag, b ? 1.0 : 0.0, 0.0 }; }
    static SlotValue ofNumber (double v) noexcept          { return { Kind::number, v, 0.0 }; }
    static SlotValue ofPair (double a, double b) noexcept  { return { Kind::pair, a, b }; }

    bool isNone() const noexcept { return kind == Kind::none; }

    // void, bool, double or an array of two doubles. Allocates: never on the audio thread.
    juce::var toVar() const;
};

class DataInterface : public AudioProcessorRemoteDSP
{
public:
    // Message identifiers of the endpoint exchange: four characters, the first in the top byte.
    static constexpr uint32_t messageRequest = 0x72657130;  // "req0"
    static constexpr uint32_t messageReply   = 0x72657030;  // "rep0"
    static constexpr uint32_t messageCommand = 0x63747230;  // "ctr0"

    // How long serviceRequests waits for the audio thread to begin and to finish answering.
    static constexpr int startWaitMs = 10;
    static constexpr int finishWaitMs = 1000;

    DataInterface (const juce::CriticalSection& processingLockToUse, int numSlotsToUse);
    ~DataInterface() override;

    virtual juce::int64 getSizeValue() const;
    virtual void setWorker (DataEndpoint* endpoint);
    virtual int getEntryCount() const;
    virtual juce::String getEntryName (int index) const;
    virtual float emptyValue() const;
    virtual void noOp();
    virtual bool handleMessage (uint32_t& identifier, juce::var& payload);
    virtual juce::String getValueText (int index, float value) const;
    virtual bool getValueFromText (int index, const juce::String& text, float& value) const;
    virtual int invalidIndex() const;
    virtual int zeroQuery() const;
    // The slot's answer as a var (void for no answer); built from readSlot.
    virtual juce::var getValue (int slot);
    virtual void handleCommand (int command, const juce::var& argument);

    // The product's answer for a slot. Runs on the audio thread between sub-blocks or under the
    // processing lock on another thread: it must not allocate, lock or block.
    virtual SlotValue readSlot (int slot) noexcept;

    //==============================================================================
    // Editor side (one editor thread at a time).
    int getNumSlots() const noexcept { return numSlots; }
    // Clears the slot's changed bit, then raises its request flag.
    void requestSlot (int slot) noexcept;
    bool isRequested (int slot) const noexcept;
    // Answers every raised request and publishes the answers into the cached values; see the
    // wait rules above. Returns when the answers can be read.
    void serviceRequests();
    bool hasChanged (int slot) const noexcept;
    void clearChanged (int slot) noexcept;
    const juce::var& getCachedValue (int slot) const noexcept;
    // Local command path: runs handleCommand under the processing lock (blocking).
    void sendCommand (int command, const juce::var& argument);

    // Audio side: called after every sub-block while the processing lock is held. Does nothing
    // unless an editor waits inside serviceRequests.
    void answerWaitingEditor() noexcept;

    bool hasWorker() const noexcept { return remoteEndpoint.load() != nullptr; }

protected:
    const juce::CriticalSection& processingLock;

private:
    // Hand-over between serviceRequests and the audio thread. The editor moves idle -> waiting;
    // the audio thread alone moves waiting -> answering -> answered; the editor may take back a
    // waiting state that nobody has claimed, and returns answered to idle. A stale wake-up of an
    // event therefore never ends a wait early: every wait re-checks this state.
    enum HandOver : int { idle = 0, waiting = 1, answering = 2, answered = 3 };

    void answerAllSlots() noexcept;
    void publishAnswers();
    bool waitForState (int wanted, int timeoutMs);
    void applyRemoteReply (const juce::var& payload);

    const int numSlots;
    std::vector<juce::var> cachedValues;                // editor thread only
    std::unique_ptr<std::atomic<int32_t>[]> requestFlags; // 0 idle, 1 requested; any thread
    std::vector<bool> changedSlots;                     // editor thread only
    juce::CriticalSection replyLock;
    std::atomic<DataEndpoint*> remoteEndpoint { nullptr };   // set by setWorker, read on the audio thread
    juce::int64 sizeValue = 8192;
    struct NamedEntry { juce::int64 key = 0; juce::String name; juce::int64 extra = 0; };
    std::vector<NamedEntry> namedEntries;

    // Answers waiting to be published: written by whichever thread answers (under the processing
    // lock, or on the audio thread during the hand-over), read by the editor after the hand-over.
    std::vector<SlotValue> pendingAnswers;
    std::unique_ptr<std::atomic<bool>[]> pendingReady;

public:
    std::atomic<int> editorWaiting { idle };   // HandOver state
    juce::WaitableEvent answerStarted;          // wake-ups only; the state above decides
    juce::WaitableEvent answerFinished;

private:
    JUCE_DECLARE_NON_COPYABLE (DataInterface)
};
