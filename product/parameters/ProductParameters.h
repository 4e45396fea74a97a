// The product's 44 parameters in their fixed index order (host order, engine switch, presets).
#pragma once

#include "framework/parameters/ParamList.h"

namespace ProductParam
{
    enum Index : int
    {
        InputGain, SideHP, SideHPOn, SideRotatorOn, Attack, AttackMode, Release, Ratio, Threshold,
        Knee, Makeup, DualStage, SecondaryAttack, SecondaryRelease, SecondaryAttackMix, FeedbackMode,
        ReleaseRelax, RatioSpecial, MidEQ, MidEQOn, MidEQMode, Limiter, LimOn, SatOn, SatMode,
        SatDrive, LoFi, DryMix, Output, StereoLink, StereoLinkType, StereoLinkCrossover, StereoMode,
        Quality, Bypass, SidechainMode, DeltaMode, WidthThreshold, WidthMakeup, MeterRange,
        MeterMode, MeterSource, MeterSpeed, MasterBypass,
        count
    };
}

// Fills a list of ProductParam::count entries with the product's parameters, builds the default
// tick list of every continuous one and marks the list complete.
void addProductParameters (ParamList& list);
