/*
 * Stands between the processor and the host's play head. install stores the host pointer
 * atomically and points the processor back at this wrapper. getPosition reads that pointer, and
 * the transport calls look up REAPER's function table and do nothing when the table or the entry
 * they need is absent.
 */
#include "PlayHeadWrapper.h"

QuillfenLabsAudioPlayHead::QuillfenLabsAudioPlayHead (const qfr::ReaperAccess& reaperToUse) noexcept
    : reaper (reaperToUse)
{
}

void QuillfenLabsAudioPlayHead::install (juce::AudioProcessor& processor, juce::AudioPlayHead* newHostPlayHead) noexcept
{
    // Forwarding to itself would recurse for ever.
    if (newHostPlayHead != this)
        hostPlayHead.store (newHostPlayHead);

    // The qualified call bypasses virtual dispatch, so a setPlayHead override in the processor is
    // not entered again from here.
    processor.juce::AudioProcessor::setPlayHead (this);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> QuillfenLabsAudioPlayHead::getPosition() const
{
    // A single load, so the pointer tested is the one used even if install replaces it meanwhile
    // on another thread.
    if (auto* host = hostPlayHead.load())
        return host->getPosition();

    return {};
}

bool QuillfenLabsAudioPlayHead::canControlTransport()
{
    return reaper.isPresent();
}

void QuillfenLabsAudioPlayHead::transportPlay (bool shouldStartPlaying)
{
    // Both entries are checked before either is called, so if one is missing, play and stop alike
    // do nothing.
    if (const auto* f = reaper.getFunctions())
        if (f->OnPlayButton != nullptr && f->OnStopButton != nullptr)
            (shouldStartPlaying ? f->OnPlayButton : f->OnStopButton)();
}

void QuillfenLabsAudioPlayHead::transportRecord (bool shouldStartRecording)
{
    if (const auto* f = reaper.getFunctions())
        if (f->CSurf_OnRecord != nullptr && f->CSurf_OnStop != nullptr)
            (shouldStartRecording ? f->CSurf_OnRecord : f->CSurf_OnStop)();
}

void QuillfenLabsAudioPlayHead::transportRewind()
{
    if (const auto* f = reaper.getFunctions())
        if (f->CSurf_GoStart != nullptr)
            f->CSurf_GoStart();
}

void QuillfenLabsAudioPlayHead::seek (double timeInSeconds)
{
    if (const auto* f = reaper.getFunctions())
        if (f->SetEditCurPos != nullptr)
            f->SetEditCurPos (timeInSeconds, true, true);
}
