// The seven parameter kinds: switch, decibels, named items, frequency, ratio and two kinds of time.
#pragma once

#include "Parameter.h"

// A two-step switch pinned to the range 0 to 1 and shown with its min or max text.
class BooleanParameter : public Parameter
{
public:
    BooleanParameter (const juce::String& nameAndAlternate, const juce::String& shortName,
                      const juce::String& unit, int decimals, const juce::String& valueTexts,
                      int flags, double min, double max, double defaultValue);

    int getNumSteps() const override;
    void setRange (double min, double max) override;
    juce::String getText (double v) const override;
};

// A value in decibels that hands processing a linear gain and reports a non-linear mapping.
class DecibelParameter : public Parameter
{
public:
    DecibelParameter (const juce::String& nameAndAlternate, const juce::String& shortName,
                      const juce::String& unit, int decimals, const juce::String& valueTexts,
                      int flags, double min, double max, double defaultValue);

    // The linear gain of the rounded decibel value.
    double getProcessingValue() const override;
    bool hasLinearMapping() const override;
};

// Whole-numbered items from min to max, named through the item text list when one is given; min,
// max and the default are passed as ints.
class DiscreteParameter : public Parameter
{
public:
    DiscreteParameter (const juce::String& nameAndAlternate, const juce::String& shortName,
                       const juce::String& unit, int min, int max, int defaultValue,
                       const juce::String& itemTexts, int flags);

    int getNumSteps() const override;
    void setRange (double min, double max) override;
    double getProcessingValue() const override;
    juce::String getText (double v) const override;
    bool parseText (const juce::String& text, double& v) const override;
};

// A frequency range mapped logarithmically, whose text switches from hertz to kilohertz above
// 2500.
class FrequencyParameter : public Parameter
{
public:
    FrequencyParameter (const juce::String& nameAndAlternate, const juce::String& shortName,
                        const juce::String& unit, int decimals, const juce::String& valueTexts,
                        int flags, double min, double max, double defaultValue);

    void setRange (double min, double max) override;
    double getProcessingValue() const override;
    double toPlain (float n) const override;
    float toNormalised (double v) const override;
    juce::String getText (double v) const override;
    juce::String getTextWithUnit (double v) const override;
    bool parseText (const juce::String& text, double& v) const override;
    bool parseTextWithUnitGuess (const juce::String& text, double& v) const override;
    bool hasLinearMapping() const override;

    // Whole hertz up to 2500 Hz; above, kilohertz with one decimal or hertz in steps of 100.
    virtual juce::String getTextForValue (double v, bool kiloForm) const;

protected:
    // Shared by both parsers; unitGuess lets a small bare number be read as kilohertz.
    bool parseFrequencyText (const juce::String& text, double& v, bool unitGuess) const;

    // Natural logs of the range ends, kept current by this class's setRange and used by both
    // mapping directions.
    double lnMin = 0.0;
    double lnMax = 0.0;
};

// Ratios such as 4:1, held as the first number and shown with the unit appended.
class RatioParameter : public Parameter
{
public:
    RatioParameter (const juce::String& nameAndAlternate, const juce::String& shortName,
                    const juce::String& unit, int decimals, const juce::String& valueTexts,
                    int flags, double min, double max, double defaultValue);

    // The reciprocal of the ratio is linear on each half of the scale, with 2:1 in the middle.
    double toPlain (float n) const override;
    float toNormalised (double v) const override;
    juce::String getTextWithUnit (double v) const override;
    bool parseText (const juce::String& text, double& v) const override;
    bool hasLinearMapping() const override;
};

// Times in milliseconds whose text and processing precision shrink as the value grows.
class TimeParameter : public Parameter
{
public:
    // Milliseconds, 2 decimals, sample-rate dependent.
    TimeParameter (const juce::String& nameAndAlternate, const juce::String& shortName,
                   const juce::String& valueTexts, double min, double max, double defaultValue);

    double getProcessingValue() const override;
    juce::String getText (double v) const override;
    juce::String getTextWithUnit (double v) const override;
    bool parseText (const juce::String& text, double& v) const override;
    bool parseTextWithUnitGuess (const juce::String& text, double& v) const override;

protected:
    // secondsForm selects the form used with a unit suffix, which shows seconds above 500 ms.
    juce::String formatText (double v, bool secondsForm) const;
    // unitGuess lets a bare number below the range be read as seconds.
    bool parseTimeText (const juce::String& text, double& v, bool unitGuess) const;
};

// The time kind with a logarithmic mapping between the range ends in place of the base mapping.
class LogTimeParameter : public TimeParameter
{
public:
    LogTimeParameter (const juce::String& nameAndAlternate, const juce::String& shortName,
                      const juce::String& valueTexts, double min, double max, double defaultValue);

    void setRange (double min, double max) override;
    double toPlain (float n) const override;
    float toNormalised (double v) const override;
    bool hasLinearMapping() const override;

protected:
    // Its own cached logs, kept current only by LogTimeParameter::setRange.
    double lnMin = 0.0;
    double lnMax = 0.0;
};
