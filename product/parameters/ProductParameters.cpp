/*
 * Registers every product parameter at its ProductParam index, choosing its kind (decibel, plain,
 * boolean, discrete, log-time, ratio or frequency) and giving it an identifier, a display name, a
 * unit, option text, flags and numeric range values. Once all indices are filled, it builds
 * default ticks for the continuous ones and marks the list complete. The processor reads these
 * through the same indices.
 */
#include "ProductParameters.h"
#include "framework/parameters/ParameterKinds.h"

#include <memory>

namespace
{
    // Shared two-entry option list for the on/off switches.
    const char* const offOn = "Off|On";
}

void addProductParameters (ParamList& list)
{
    using namespace ProductParam;
    using std::make_unique;

    // Each call fills the entry of its own index, so the order of the calls does not decide the
    // list order.
    list.setParameter (InputGain,  make_unique<DecibelParameter> ("InputGain", "Input", "dB", 1, "", 0x800, -12.0, 12.0, 0.0));
    list.setParameter (SideHP,     make_unique<Parameter> ("SideHP", "SC Filter Freq", "Hz", 0, "", 0x008, 40.0, 260.0, 120.0));
    list.setParameter (SideHPOn,   make_unique<BooleanParameter> ("SideHPOn", "SC Filter On", "", 0, offOn, 0, 0.0, 1.0, 1.0));
    list.setParameter (SideRotatorOn, make_unique<DiscreteParameter> ("SideRotatorOn", "SC Rotator", "", 0, 2, 0, "Off|On|Hilbert", 0));
    // The processor divides these time values by 1000 before it passes them to the compressors'
    // setup.
    list.setParameter (Attack,     make_unique<LogTimeParameter> ("Attack", "Attack", "", 0.1, 600.0, 10.0));
    // The processor uses 1 minus this value as the attack sharpness, so 0 gives the sharpest
    // setting.
    list.setParameter (AttackMode, make_unique<Parameter> ("AttackMode", "Att.Mod", "", 2, "", 0, 0.0, 1.0, 0.0));
    list.setParameter (Release,    make_unique<LogTimeParameter> ("Release", "Release", "", 5.0, 2000.0, 100.0));
    // A ratio between 1.1 and 10.9, with a default of 4.0 to 1.
    list.setParameter (Ratio,      make_unique<RatioParameter> ("Ratio", "Ratio", ":1", 1, "", 0, 1.1, 10.9, 4.0));
    list.setParameter (Threshold,  make_unique<DecibelParameter> ("Threshold", "Thresh.", "dB", 1, "", 0x800, -48.0, 0.0, -10.0));
    list.setParameter (Knee,       make_unique<Parameter> ("Knee", "Knee", "", 2, "", 0, 0.0, 1.0, 0.5));
    list.setParameter (Makeup,     make_unique<DecibelParameter> ("Makeup", "Makeup", "dB", 1, "", 0x800, -12.0, 12.0, 0.0));
    // Switches the second smoothing stage that the two-stage compressor step reads.
    list.setParameter (DualStage,  make_unique<BooleanParameter> ("DualStage", "DualStage", "", 0, offOn, 0, 0.0, 1.0, 0.0));
    // Secondary attack and release span 50 to 5000, the range of the processor's shared snap list.
    list.setParameter (SecondaryAttack,  make_unique<LogTimeParameter> ("SecondaryAttack", "SecondaryAttack", "", 50.0, 5000.0, 2000.0));
    list.setParameter (SecondaryRelease, make_unique<LogTimeParameter> ("SecondaryRelease", "SecondaryRelease", "", 50.0, 5000.0, 5000.0));
    list.setParameter (SecondaryAttackMix, make_unique<Parameter> ("SecondaryAttackMix", "SecondAttackMix", "%", 1, "", 0, 0.0, 50.0, 0.0));
    // A change here swaps the engine's compressor channels, and the processor re-marks their
    // filter, ballistics, curve and meter speed.
    list.setParameter (FeedbackMode, make_unique<BooleanParameter> ("FeedbackMode", "Feedback", "", 0, offOn, 0, 0.0, 1.0, 0.0));
    // The processor feeds this switch both to the ballistics relax and to the curve design.
    list.setParameter (ReleaseRelax, make_unique<BooleanParameter> ("ReleaseRelax", "ReleaseRelaxed", "", 0, offOn, 0, 0.0, 1.0, 1.0));
    list.setParameter (RatioSpecial, make_unique<BooleanParameter> ("RatioSpecial", "RatioSpecial", "", 0, offOn, 0, 0.0, 1.0, 0.0));
    list.setParameter (MidEQ,      make_unique<DecibelParameter> ("MidEQ", "MidEQ", "dB", 1, "", 0x808, -12.0, 12.0, 0.0));
    // Two option names for the range 0 to 1.
    list.setParameter (MidEQOn,    make_unique<DiscreteParameter> ("MidEQOn", "MidEQOn", "", 0, 1, 0, offOn, 0));
    list.setParameter (MidEQMode,  make_unique<DiscreteParameter> ("MidEQMode", "MidEQMode", "", 0, 1, 0, "Static|Dynamic", 0));
    list.setParameter (Limiter,    make_unique<DecibelParameter> ("Limiter", "Limiter", "dB", 1, "", 0x800, -20.0, 0.0, 0.0));
    list.setParameter (LimOn,      make_unique<DiscreteParameter> ("LimOn", "Lim. Active", "", 0, 1, 0, offOn, 0));
    list.setParameter (SatOn,      make_unique<BooleanParameter> ("SatOn", "SaturationOn", "", 0, offOn, 0x008, 0.0, 1.0, 0.0));
    list.setParameter (SatMode,    make_unique<DiscreteParameter> ("SatMode", "Saturation", "", 0, 1, 0, "Static|Dynamic", 0));
    list.setParameter (SatDrive,   make_unique<DecibelParameter> ("SatDrive", "SatDrive", "dB", 1, "", 0x800, 0.0, 18.0, 0.0));
    list.setParameter (LoFi,       make_unique<BooleanParameter> ("LoFi", "LoFi", "", 0, offOn, 0, 0.0, 1.0, 0.0));
    list.setParameter (DryMix,     make_unique<Parameter> ("DryMix", "DryMix", "%", 1, "", 0, 0.0, 100.0, 0.0));
    list.setParameter (Output,     make_unique<DecibelParameter> ("Output", "Output", "dB", 1, "", 0x800, -12.0, 12.0, 0.0));
    list.setParameter (StereoLink, make_unique<DiscreteParameter> ("StereoLink", "StereoLink", "", 0, 1, 1, offOn, 0));
    list.setParameter (StereoLinkType, make_unique<DiscreteParameter> ("StereoLinkType", "StereoLinkType", "", 0, 1, 1, "Normal|Crossfeed", 0));
    list.setParameter (StereoLinkCrossover, make_unique<FrequencyParameter> ("StereoLinkCrossover", "StereoLinkCrossover", "Hz", 0, "", 0x008, 10.0, 10000.0, 1500.0));
    // Seven option names, matching the 0 to 6 clamp in the processor.
    list.setParameter (StereoMode, make_unique<DiscreteParameter> ("StereoMode", "Mode", "", 0, 6, 6, "Mono|Left|Right|Sum|Diff|Sum Diff|Stereo", 0));
    // Four option names; the processor clamps this value to 0 through 3.
    list.setParameter (Quality,    make_unique<DiscreteParameter> ("Quality", "Quality", "", 0, 3, 2, "Live|Eco|Precise|Insane", 0x100));
    list.setParameter (Bypass,     make_unique<BooleanParameter> ("Bypass", "Bypass", "", 0, offOn, 0x010, 0.0, 1.0, 0.0));
    // Built right after Bypass, stored last.
    auto masterBypass = make_unique<BooleanParameter> ("MasterBypass", "MasterBypass", "", 0, offOn, 0x1410, 0.0, 1.0, 0.0);
    list.setParameter (SidechainMode, make_unique<DiscreteParameter> ("SidechainMode", "Sidechain Mode", "", 0, 1, 0, "Int. SC|Ext. SC", 0));
    list.setParameter (DeltaMode,  make_unique<BooleanParameter> ("DeltaMode", "Delta", "", 0, offOn, 0x010, 0.0, 1.0, 0.0));
    list.setParameter (WidthThreshold, make_unique<DecibelParameter> ("WidthThreshold", "Width.Thresh", "dB", 1, "", 0x800, -18.0, 18.0, 0.0));
    list.setParameter (WidthMakeup, make_unique<DecibelParameter> ("WidthMakeup", "Width.Makeup", "dB", 1, "", 0x800, -12.0, 12.0, 0.0));
    list.setParameter (MeterRange, make_unique<DiscreteParameter> ("MeterRange", "Meter Range", "", 0, 8, 3,
                                                                   "2 dB|3 dB|4 dB|6 dB|9 dB|12 dB|18 dB|24 dB|32 dB", 0x110));
    list.setParameter (MeterMode,  make_unique<DiscreteParameter> ("MeterMode", "Meter Mode", "", 0, 1, 0, "Relative|Absolute", 0x110));
    list.setParameter (MeterSource, make_unique<DiscreteParameter> ("MeterSource", "Meter Source", "", 0, 1, 1, "Internal|Effective", 0x110));
    list.setParameter (MeterSpeed, make_unique<DiscreteParameter> ("MeterSpeed", "Meter Speed", "", 0, 1, 0, "Slow|Fast", 0));
    // This fills the final index before the walk below; without it the walk would stop there.
    list.setParameter (MasterBypass, std::move (masterBypass));

    // Default ticks once every parameter exists; a gap in the list stops the walk unmarked.
    for (int i = 0; i < list.getNumParameters(); ++i)
    {
        // Null for an index with no parameter set yet; returning there skips setComplete.
        auto* p = list.getParameterIfSet (i);

        if (p == nullptr)
            return;

        // Only parameters with zero steps get rebuilt ticks; discrete and boolean ones keep their
        // own.
        if (p->getNumSteps() == 0)
            p->rebuildTicks();
    }

    list.setComplete (true);
}
