// Parameter hand-over: the rotation, the message-thread apply and its budget, editor edits with
// undo and host notification, and the engine update groups with their re-marking rules.
#include "processor_test_support.h"

#include <atomic>
#include <thread>

using namespace ProductParam;
using namespace proctest;

// With rotationCounter at 0, one afterSubBlock at sample 32 looks only at SideHP: its engine bit
// is cleared while Attack's stays set.
TEST (ProcessorHandOver, TheRotationVisitsOneParameterPerSubBlockAndWraps)
{
    auto p = makePrepared();
    applyAll (*p);
    clearEngineBits (*p);
    // Reset so the next sub-block visits a known parameter.
    p->rotationCounter = 0;

    // Sub-block 1 ends at 32: the rotation looks at parameter 1 only.
    p->param (SideHP).setChangeBits (Parameter::changeEngine);
    p->param (Attack).setChangeBits (Parameter::changeEngine);
    {
        const juce::ScopedLock sl (p->getCallbackLock());
        // Runs under the callback lock, as it would inside processBlock.
        p->afterSubBlock (32);
    }
    EXPECT_FALSE (p->param (SideHP).testChangeBit (Parameter::changeEngine));
    EXPECT_TRUE (p->param (Attack).testChangeBit (Parameter::changeEngine));

    // Ten below the limit, one more sub-block passes the limit, and the counter must go back to
    // exactly 0.
    p->rotationCounter = 1000000000 - 10;
    {
        const juce::ScopedLock sl (p->getCallbackLock());
        p->afterSubBlock (32);
    }
    EXPECT_EQ (p->rotationCounter, 0) << "restarts at 0, not at the excess";
}

// At 128 samples the budget is 128 / 32 = 4 parameters per apply. With seven marked, one apply
// leaves three. After releaseResources the processor is no longer prepared, and one apply clears
// all seven.
TEST (ProcessorHandOver, TheMessageThreadApplyKeepsToItsBudgetWhilePrepared)
{
    auto p = makePrepared (48000.0, 128);   // 128 / 32 = 4 parameters per apply
    applyAll (*p);
    clearEngineBits (*p);
    for (int i : { (int) InputGain, (int) SideHP, (int) Attack, (int) Ratio, (int) Limiter, (int) LoFi, (int) Bypass })
        p->param (i).setChangeBits (Parameter::changeEngine);
    {
        const juce::ScopedLock sl (p->getCallbackLock());
        p->applyParameterChanges();
    }
    // 7 marked - 4 applied = 3 still carrying the engine bit.
    EXPECT_EQ (countEngineBits (*p), 3);

    p->releaseResources();   // stopped: every changed parameter
    {
        const juce::ScopedLock sl (p->getCallbackLock());
        p->applyParameterChanges();
    }
    EXPECT_EQ (countEngineBits (*p), 0);
}

// One editor edit must notify the host once, clear the engine and host bits at once, add one undo
// record and mark the preset modified. The same value again is announced but adds no undo record,
// and indices outside the list are ignored.
TEST (ProcessorHandOver, AnEditorEditRecordsUndoUpdatesTheEngineAndTellsTheHostOnce)
{
    auto p = makePrepared();
    applyAll (*p);
    HostChangeCounter counter;
    // Counts host notifications per parameter index.
    p->addListener (&counter);
    const int undoBefore = p->controller.history.getNumUndoRecords();

    p->setParameterWithUndo (Threshold, 0.25f);
    EXPECT_EQ (counter.counts[(size_t) Threshold], 1);
    EXPECT_FALSE (p->param (Threshold).testChangeBit (Parameter::changeEngine)) << "applied at once";
    EXPECT_FALSE (p->param (Threshold).testChangeBit (Parameter::changeHost));
    EXPECT_EQ (p->controller.history.getNumUndoRecords(), undoBefore + 1);
    EXPECT_TRUE (p->controller.presetModified.load());

    // The same value again: no undo entry, but set and announced.
    p->setParameterWithUndo (Threshold, 0.25f);
    EXPECT_EQ (counter.counts[(size_t) Threshold], 2);
    EXPECT_EQ (p->controller.history.getNumUndoRecords(), undoBefore + 1);

    // Outside the list: nothing.
    p->setParameterWithUndo (44, 0.5f);
    p->setParameterWithUndo (-1, 0.5f);
    EXPECT_EQ (p->controller.history.getNumUndoRecords(), undoBefore + 1);
    p->removeListener (&counter);
}

// Edits made on another thread while the audio thread plays reach the engine through the
// rotation (the try-lock fails while a block runs).
TEST (ProcessorHandOver, EditsFromAnotherThreadReachTheEngineWhileAudioRuns)
{
    auto p = makePrepared (48000.0, 256);
    applyAll (*p);
    std::atomic<bool> stop { false };
    // Holds the callback lock for each whole block, so edits made on this thread find it busy.
    std::thread audio ([&] {
        auto b = makeBuffer (*p, 256, [] (int, int i) { return 0.2f * std::sin ((float) i * 0.05f); });
        juce::MidiBuffer midi;
        while (! stop)
        {
            const juce::ScopedLock sl (p->getCallbackLock());
            p->processBlock (b, midi);
        }
    });

    for (int k = 0; k < 50; ++k)
        p->hostParameters[(size_t) (k % 2 == 0 ? Output : InputGain)]->setValue ((float) (k % 10) / 10.0f);
    p->hostParameters[(size_t) Output]->setValue (0.75f);
    p->hostParameters[(size_t) InputGain]->setValue (0.25f);

    // Polls every 5 ms for up to 2 s. The engine gains are read under the callback lock, so no
    // block is writing them at that moment.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 2000.0;
    bool reached = false;
    while (! reached && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        const juce::ScopedLock sl (p->getCallbackLock());
        reached = std::abs (p->engine.dualChain.outputGain - p->param (Output).getProcessingValue()) < 1.0e-12
               && std::abs (p->engine.dualChain.core.inputGain - p->param (InputGain).getProcessingValue()) < 1.0e-12;
    }
    stop = true;
    audio.join();
    EXPECT_TRUE (reached);
}

// Re-applying every parameter is needed when the other chain takes over; re-applying the same
// channel mode again must not keep the rotation busy for ever.
TEST (ProcessorHandOver, TheChannelModeReMarksOnlyWhenTheActiveChainOrTheSumDiffLayoutChanges)
{
    // marksAll is true when the active chain changes (Stereo and Mono) or the Sum Diff layout is
    // entered or left. Mono to Left and unchanged modes mark nothing.
    struct Case { const char* from; const char* to; bool marksAll; };
    const Case cases[] = {
        { "Stereo", "Mono", true },     { "Mono", "Stereo", true },     { "Stereo", "Sum Diff", true },
        { "Sum Diff", "Stereo", true }, { "Mono", "Left", false },      { "Mono", "Mono", false },
        { "Stereo", "Stereo", false },  { "Sum Diff", "Mono", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + c.to);
        auto p = makePrepared();
        setByText (*p, StereoMode, c.from);
        applyAll (*p);
        clearEngineBits (*p);
        setByText (*p, StereoMode, c.to);
        {
            const juce::ScopedLock sl (p->getCallbackLock());
            // The mode's own engine bit is cleared before parameterChanged, so countEngineBits
            // counts only what parameterChanged re-marks: all numModelParameters bits or none.
            p->param (StereoMode).testAndClearChangeBit (Parameter::changeEngine);
            p->parameterChanged (StereoMode);
        }
        EXPECT_EQ (countEngineBits (*p), c.marksAll ? p->numModelParameters() : 0);
    }
}

// After "Mono" the two-lane chain must take the threshold set meanwhile.
TEST (ProcessorHandOver, BackToStereoTheTwoLaneChainHasTheCurrentValues)
{
    auto p = makePrepared();
    setByText (*p, StereoMode, "Mono");
    applyAll (*p);
    // Output is set to -6 dB while the single chain is active. The dual chain must then reach
    // 10^(-6/20), about 0.501, once Stereo is back.
    setByText (*p, Output, "-6.0");
    applyAll (*p);
    EXPECT_NEAR (p->engine.singleChain.outputGain, std::pow (10.0, -6.0 / 20.0), 1.0e-9);
    setByText (*p, StereoMode, "Stereo");
    applyAll (*p);
    EXPECT_NEAR (p->engine.dualChain.outputGain, std::pow (10.0, -6.0 / 20.0), 1.0e-9);
}

// Off to On moves activeCompressor[0] from feedForward[0] to feedback[0] and re-marks exactly
// SideHP, Attack, Ratio and MeterSpeed. A second parameterChanged with the unchanged mode marks
// nothing.
TEST (ProcessorHandOver, FeedbackModeSwapsThePairAndReMarksItsGroups)
{
    auto p = makePrepared();
    applyAll (*p);
    setByText (*p, FeedbackMode, "Off");
    applyAll (*p);
    clearEngineBits (*p);
    auto& core = p->engine.dualChain.core;
    ASSERT_EQ (core.activeCompressor[0], &core.feedForward[0]);

    setByText (*p, FeedbackMode, "On");
    {
        const juce::ScopedLock sl (p->getCallbackLock());
        // The mode's own bit is cleared first, so the loop below sees only the bits
        // parameterChanged set.
        p->param (FeedbackMode).testAndClearChangeBit (Parameter::changeEngine);
        p->parameterChanged (FeedbackMode);
    }
    EXPECT_EQ (core.activeCompressor[0], static_cast<qfr::VorelCompressor*> (&core.feedback[0]));
    for (int i = 0; i < p->numModelParameters(); ++i)
    {
        const bool expected = i == SideHP || i == Attack || i == Ratio || i == MeterSpeed;
        EXPECT_EQ (p->param (i).testChangeBit (Parameter::changeEngine), expected) << p->param (i).getName();
    }

    clearEngineBits (*p);
    {
        const juce::ScopedLock sl (p->getCallbackLock());
        p->parameterChanged (FeedbackMode);   // the same value again
    }
    EXPECT_EQ (countEngineBits (*p), 0);
}

TEST (ProcessorHandOver, TheAttackShapeIsContinuous)
{
    double factor[3] {};
    const char* shapes[] = { "0.00", "0.50", "1.00" };
    for (int k = 0; k < 3; ++k)
    {
        auto p = makePrepared();
        setByText (*p, AttackMode, shapes[k]);
        applyAll (*p);
        factor[k] = p->engine.dualChain.core.activeCompressor[0]->levelFactor;
    }
    // The level factor moves between its two ends on a logarithmic line with the shape.
    EXPECT_NE (factor[0], factor[2]);
    // On a logarithmic line the middle value is the geometric mean of the ends: ends 1 and 4 would
    // give sqrt(4) = 2.
    EXPECT_NEAR (factor[1], std::sqrt (factor[0] * factor[2]), 1.0e-12) << "an attack shape of 0.5 is not 0 or 1";
}

// Four settings are changed together and applied with one applyAll. MeterSpeed must reach the
// active compressor of both chains.
TEST (ProcessorHandOver, SettlementsOfTheSideChainModeAndBypassReachTheEngine)
{
    auto p = makePrepared();
    setByText (*p, SidechainMode, "Ext. SC");
    setByText (*p, Bypass, "On");
    setByText (*p, DeltaMode, "On");
    setByText (*p, MeterSpeed, "Fast");
    applyAll (*p);
    EXPECT_TRUE (p->engine.externalSidechain);
    EXPECT_TRUE (p->engine.dualChain.bypass);
    EXPECT_TRUE (p->engine.dualChain.core.deltaMode);
    EXPECT_NE (p->engine.dualChain.core.activeCompressor[0]->meterSpeed, 0);
    EXPECT_NE (p->engine.singleChain.core.activeCompressor[0]->meterSpeed, 0);
}
