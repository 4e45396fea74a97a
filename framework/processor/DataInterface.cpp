/*
 * Implements the slot request and answer protocol: the editor raises per-slot request flags,
 * serviceRequests gets them answered, and publishAnswers turns the allocation-free SlotValue
 * answers into vars in the editor's cache. answerAllSlots claims each raised flag with a
 * compare-exchange, so a request is answered at most once, whether on the editor thread under the
 * processing lock or on the audio thread through answerWaitingEditor. With an endpoint attached,
 * commands and replies travel as message arrays instead.
 */
#include "DataInterface.h"

#include "framework/parameters/MakerFolder.h"

#include <cmath>

juce::var SlotValue::toVar() const
{
    switch (kind)
    {
        case Kind::flag:   return juce::var (first != 0.0);
        case Kind::number: return juce::var (first);
        case Kind::pair:
        {
            juce::Array<juce::var> pairValues;
            pairValues.add (first);
            pairValues.add (second);
            return juce::var (pairValues);
        }
        case Kind::none:
        default:           return {};
    }
}

//==============================================================================
DataInterface::DataInterface (const juce::CriticalSection& processingLockToUse, int numSlotsToUse)
    : processingLock (processingLockToUse),
      numSlots (juce::jmax (0, numSlotsToUse)),
      cachedValues ((size_t) numSlots),
      requestFlags (std::make_unique<std::atomic<int32_t>[]> ((size_t) numSlots)),
      changedSlots ((size_t) numSlots, false),
      pendingAnswers ((size_t) numSlots),
      pendingReady (std::make_unique<std::atomic<bool>[]> ((size_t) numSlots)),
      answerStarted (false),
      answerFinished (false)
{
    for (int i = 0; i < numSlots; ++i)
    {
        requestFlags[(size_t) i].store (0);
        pendingReady[(size_t) i].store (false);
    }
}

DataInterface::~DataInterface() = default;

juce::int64 DataInterface::getSizeValue() const                     { return sizeValue; }
void DataInterface::setWorker (DataEndpoint* endpoint)               { remoteEndpoint = endpoint; }
int DataInterface::getEntryCount() const                            { return (int) namedEntries.size(); }
float DataInterface::emptyValue() const                             { return 0.0f; }
void DataInterface::noOp()                                          {}
int DataInterface::invalidIndex() const                             { return -1; }
int DataInterface::zeroQuery() const                                { return 0; }
juce::var DataInterface::getValue (int slot)                        { return readSlot (slot).toVar(); }
void DataInterface::handleCommand (int, const juce::var&)           {}
SlotValue DataInterface::readSlot (int) noexcept                    { return {}; }

juce::String DataInterface::getEntryName (int index) const
{
    if (index >= 0 && index < (int) namedEntries.size())
        return namedEntries[(size_t) index].name;

    return {};
}

juce::String DataInterface::getValueText (int, float value) const
{
    // Locale-free, whatever LC_NUMERIC the host set.
    return MakerFiles::formatDouble ((double) value);
}

bool DataInterface::getValueFromText (int, const juce::String& text, float& value) const
{
    value = (float) text.getDoubleValue();
    return true;
}

bool DataInterface::handleMessage (uint32_t& identifier, juce::var& payload)
{
    if (identifier == messageRequest && payload.isArray())
    {
        const auto* request = payload.getArray();
        juce::Array<juce::var> reply;
        // The reply alternates slot and value, two entries per integer element; request [3, "x",
        // 5] gives [3, v3, 5, v5].
        reply.ensureStorageAllocated (request->size() * 2);

        for (const auto& element : *request)
        {
            if (! element.isInt())
                continue;

            const int slot = (int) element;
            reply.add (slot);
            reply.add (getValue (slot));
        }

        reply.minimiseStorageOverheads();
        identifier = messageReply;
        payload = juce::var (reply);
        return true;
    }

    if (identifier == messageCommand && payload.isArray())
    {
        const auto* command = payload.getArray();

        // A command must be exactly [int command, argument]; anything else is left unchanged and
        // reports false.
        if (command->size() == 2 && command->getReference (0).isInt())
        {
            handleCommand ((int) command->getReference (0), command->getReference (1));
            // A handled command is consumed: identifier 0 and a void payload leave nothing to
            // answer.
            identifier = 0;
            payload = juce::var();
            return true;
        }
    }

    return false;
}

//==============================================================================
void DataInterface::requestSlot (int slot) noexcept
{
    if (slot < 0 || slot >= numSlots)
        return;

    // Clearing first lets the caller wait for hasChanged to turn true again once this request is
    // answered.
    changedSlots[(size_t) slot] = false;
    requestFlags[(size_t) slot].exchange (1, std::memory_order_acq_rel);
}

bool DataInterface::isRequested (int slot) const noexcept
{
    return slot >= 0 && slot < numSlots && requestFlags[(size_t) slot].load (std::memory_order_acquire) != 0;
}

bool DataInterface::hasChanged (int slot) const noexcept
{
    return slot >= 0 && slot < numSlots && changedSlots[(size_t) slot];
}

void DataInterface::clearChanged (int slot) noexcept
{
    if (slot >= 0 && slot < numSlots)
        changedSlots[(size_t) slot] = false;
}

const juce::var& DataInterface::getCachedValue (int slot) const noexcept
{
    static const juce::var none;

    // Out-of-range slots get a reference to a shared void var, so the returned reference stays
    // valid.
    if (slot >= 0 && slot < numSlots)
        return cachedValues[(size_t) slot];

    return none;
}

void DataInterface::sendCommand (int command, const juce::var& argument)
{
    if (auto* endpoint = remoteEndpoint.load())
    {
        juce::Array<juce::var> message;
        message.add (command);
        message.add (argument);
        endpoint->send (messageCommand, juce::var (message));
        return;
    }

    // Locally the command runs under the processing lock, so it never overlaps a block that holds
    // it.
    const juce::ScopedLock sl (processingLock);
    handleCommand (command, argument);
}

//==============================================================================
void DataInterface::answerAllSlots() noexcept
{
    for (int i = 0; i < numSlots; ++i)
    {
        int32_t expected = 1;

        // Claiming the flag 1 to 0 atomically means each request is answered once; a none answer
        // leaves nothing pending, so the cached value and changed bit stay as they were.
        if (! requestFlags[(size_t) i].compare_exchange_strong (expected, 0, std::memory_order_acq_rel))
            continue;

        const auto answer = readSlot (i);

        if (answer.isNone())
            continue;

        pendingAnswers[(size_t) i] = answer;
        // This release store publishes the plain write to pendingAnswers; publishAnswers reads the
        // flag with acquire before reading the answer.
        pendingReady[(size_t) i].store (true, std::memory_order_release);
    }
}

void DataInterface::publishAnswers()
{
    for (int i = 0; i < numSlots; ++i)
    {
        if (! pendingReady[(size_t) i].exchange (false, std::memory_order_acq_rel))
            continue;

        // The old value is released here, on the editor's thread.
        auto fresh = pendingAnswers[(size_t) i].toVar();
        cachedValues[(size_t) i].swapWith (fresh);
        changedSlots[(size_t) i] = true;
    }
}

void DataInterface::answerWaitingEditor() noexcept
{
    int expected = waiting;

    // Only a waiting editor is served; moving to answering stops the editor taking the request
    // back, and a later call in the same block finds answering or answered and returns.
    if (! editorWaiting.compare_exchange_strong (expected, answering, std::memory_order_acq_rel))
        return;

    answerStarted.signal();
    answerAllSlots();
    // The state becomes answered before answerFinished is signalled, so a woken editor already
    // sees it.
    editorWaiting.store (answered, std::memory_order_release);
    answerFinished.signal();
}

bool DataInterface::waitForState (int wanted, int timeoutMs)
{
    // States are ordered numerically, so a wait for answering is also met by answered.
    auto& event = wanted >= answered ? answerFinished : answerStarted;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (editorWaiting.load (std::memory_order_acquire) >= wanted)
            return true;

        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();

        if (left <= 0.0)
            return editorWaiting.load (std::memory_order_acquire) >= wanted;

        // Each wait lasts at least 1 ms and rounds up, so 0.3 ms left waits 1 ms; the loop then
        // re-checks state and deadline.
        event.wait (juce::jmax (1, (int) std::ceil (left)));
    }
}

void DataInterface::serviceRequests()
{
    if (auto* endpoint = remoteEndpoint.load())
    {
        uint32_t identifier = 0;
        juce::var payload;

        // Only a messageReply is applied, under replyLock; any other received message is dropped
        // and nothing is answered locally.
        if (endpoint->receive (identifier, payload) && identifier == messageReply)
        {
            const juce::ScopedLock sl (replyLock);
            applyRemoteReply (payload);
        }

        return;
    }

    bool anyRaised = false;

    for (int i = 0; i < numSlots && ! anyRaised; ++i)
        anyRaised = requestFlags[(size_t) i].load (std::memory_order_acquire) != 0;

    if (! anyRaised)
        return;

    // With the processing lock free, the slots are answered here and the lock is released before
    // publishing, which allocates.
    if (processingLock.tryEnter())
    {
        answerAllSlots();
        processingLock.exit();
        publishAnswers();
        return;
    }

    // A block is running: ask the audio thread to answer at its next sub-block boundary. Stale
    // signals from an earlier, timed-out hand-over are cleared first; the state decides anyway.
    answerStarted.reset();
    answerFinished.reset();
    editorWaiting.store (waiting, std::memory_order_release);

    bool claimed = waitForState (answering, startWaitMs);

    if (! claimed)
    {
        int expected = waiting;
        // Take the request back unless the audio thread claimed it just now.
        claimed = ! editorWaiting.compare_exchange_strong (expected, idle, std::memory_order_acq_rel);
    }

    // Once claimed, the audio thread is answering, so the editor waits up to finishWaitMs for
    // answered and then resets to idle itself.
    if (claimed && waitForState (answered, finishWaitMs))
    {
        editorWaiting.store (idle, std::memory_order_release);
        publishAnswers();
        return;
    }

    // Fallback: the block ends (and with it any answering that began) before this lock is ours.
    {
        const juce::ScopedLock sl (processingLock);
        // Setting idle under the lock stops any later answerWaitingEditor from starting;
        // answerAllSlots then catches flags nobody claimed.
        editorWaiting.store (idle, std::memory_order_release);
        answerAllSlots();
    }

    publishAnswers();
}

void DataInterface::applyRemoteReply (const juce::var& payload)
{
    const auto* reply = payload.getArray();

    if (reply == nullptr || reply->size() < 2)
        return;

    // Entries are read as slot, value pairs and a trailing odd entry is ignored; only an in-range
    // slot whose request is still raised takes the value.
    for (int i = 0; i + 1 < reply->size(); i += 2)
    {
        const auto& index = reply->getReference (i);

        if (! index.isInt())
            continue;

        const int slot = (int) index;

        if (slot < 0 || slot >= numSlots)
            continue;

        int32_t expected = 1;

        if (! requestFlags[(size_t) slot].compare_exchange_strong (expected, 0, std::memory_order_acq_rel))
            continue;

        const auto& value = reply->getReference (i + 1);

        // A void value still consumes the request but leaves the cache and changed bit unchanged.
        if (value.isVoid())
            continue;

        cachedValues[(size_t) slot] = value;
        changedSlots[(size_t) slot] = true;
    }
}
