// The processor's play head: JUCE's getPlayHead returns it in place of the host's. Position
// queries pass through to the host's play head; transport control and seeking, which JUCE's
// VST3 wrapper cannot offer, go through REAPER's functions inside REAPER and do nothing elsewhere.
#pragma once

#include "framework/processor/ReaperExtensions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class QuillfenLabsAudioPlayHead : public juce::AudioPlayHead
{
public:
    explicit QuillfenLabsAudioPlayHead (const qfr::ReaperAccess& reaperToUse) noexcept;

    // The processor's setPlayHead: this becomes the processor's play head and forwards to the
    // new host play head (null for none). Allocates and frees nothing, because hosts built on
    // JUCE's graph or player call setPlayHead around every block on the audio thread. Handing
    // the wrapper itself back keeps the host play head it forwards to.
    void install (juce::AudioProcessor& processor, juce::AudioPlayHead* newHostPlayHead) noexcept;

    juce::AudioPlayHead* getHostPlayHead() const noexcept { return hostPlayHead.load(); }

    juce::Optional<PositionInfo> getPosition() const override;
    bool canControlTransport() override;
    void transportPlay (bool shouldStartPlaying) override;
    void transportRecord (bool shouldStartRecording) override;
    void transportRewind() override;

    // Moves REAPER's edit cursor (and playback) to the time, in seconds on REAPER's timeline.
    virtual void seek (double timeInSeconds);

private:
    const qfr::ReaperAccess& reaper;
    std::atomic<juce::AudioPlayHead*> hostPlayHead { nullptr };   // not owned

    JUCE_DECLARE_NON_COPYABLE (QuillfenLabsAudioPlayHead)
};
