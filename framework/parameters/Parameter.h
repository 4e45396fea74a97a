// One plug-in parameter: names, unit, range, texts, flags, its value (normalised and plain),
// the change word through which every consumer learns of changes, and the slider tick list.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

class Parameter
{
public:
    // Flag bits.
    static constexpr uint32_t flagNoRounding        = 0x001;
    static constexpr uint32_t flagNotAutomatable    = 0x004;
    static constexpr uint32_t flagSampleRateDepends = 0x008;
    static constexpr uint32_t flagNoUndo            = 0x010;
    static constexpr uint32_t flagInverted          = 0x020;
    static constexpr uint32_t flagNotRecalled       = 0x100;
    static constexpr uint32_t flagListed            = 0x200;
    static constexpr uint32_t flagNotStored         = 0x400;
    static constexpr uint32_t flagDecibel           = 0x800;
    static constexpr uint32_t flagHostBypass        = 0x1000;

    // Change word: one consumer bit each for the engine, the editor and the host (bits 0 to 15
    // are all set by a value change), then the range, display-range and default bits.
    static constexpr uint32_t changeEngine       = 0x1;
    static constexpr uint32_t changeEditor       = 0x2;
    static constexpr uint32_t changeHost         = 0x4;
    static constexpr uint32_t changeAllConsumers = 0xFFFF;
    static constexpr uint32_t changeRange        = 0x10000;
    static constexpr uint32_t changeDisplayRange = 0x20000;
    static constexpr uint32_t changeDefault      = 0x40000;

    // Upper bound of a tick list, whatever a hand-edited snap text in the settings file asks for.
    static constexpr int maxTicks = 1000;

    Parameter (const juce::String& nameAndAlternate, const juce::String& shortName,
               const juce::String& unit, int decimals, const juce::String& valueTexts,
               int flags, double min, double max, double defaultValue);
    virtual ~Parameter();

    virtual juce::String getTypeName() const;
    virtual juce::String getName() const;
    virtual bool hasAlternateName() const;
    virtual juce::String getAlternateName() const;
    virtual juce::String getShortName() const;
    virtual juce::String getUnit() const;
    virtual uint32_t getFlags() const;
    virtual float getNormalisedValue() const;
    virtual void setNormalisedValue (int force, int mask, float n);
    virtual float getSliderInterval (bool useDisplayRange) const;
    virtual double roundToDecimals (double v) const;
    virtual double roundToDecimals (double v, int numDecimals) const;
    virtual int getNumSteps() const;
    virtual void setRangeAndDefault (int numDecimals, bool keepValue, double min, double max, double defaultValue);
    virtual void setDisplayRange (int numDecimals, double low, double high, double defaultValue);
    virtual void setRange (double min, double max);
    virtual void setValue (int force, double v);
    virtual double getProcessingValue() const;
    virtual int getIntValue() const;
    virtual bool getBoolValue() const;
    virtual double getValue() const;
    virtual bool isAtMin() const;
    virtual bool isAtMax() const;
    virtual bool isAtOrBelowMin (double v) const;
    virtual bool isAtOrAboveMax (double v) const;
    virtual double getMin() const;
    virtual double getMax() const;
    virtual double getDefault() const;
    virtual void setDefaultNormalised (float n);
    virtual void setDefault (double v);
    virtual int getMinInt() const;
    virtual int getMaxInt() const;
    virtual int getDefaultInt() const;
    virtual juce::String getValueText() const;
    virtual juce::String getValueTextWithUnit() const;
    virtual bool setValueFromText (const juce::String& text);
    virtual double toPlain (float n) const;
    virtual float toNormalised (double v) const;
    virtual juce::String getTextForNormalised (float n) const;
    virtual juce::String getTextWithUnitForNormalised (float n) const;
    virtual juce::String getText (double v) const;
    virtual juce::String getTextWithUnit (double v) const;
    // Parsers always write v: the parsed value clamped to the range, or the current value on failure.
    virtual bool parseText (const juce::String& text, double& v) const;
    virtual bool parseTextWithUnitGuess (const juce::String& text, double& v) const;
    virtual bool parseTextNormalised (const juce::String& text, float& n) const;
    virtual bool parseTextWithUnitGuessNormalised (const juce::String& text, float& n) const;
    virtual bool testChangeBit (uint32_t mask) const;
    virtual bool testAndClearChangeBit (uint32_t mask);
    virtual void setChangeBits (uint32_t mask);
    virtual void rebuildTicks();
    virtual bool hasLinearMapping() const;

    // Replaces the tick list from a comma list ("1.1,2.0,4.0") or a colon form (":lo:hi:step").
    void applyTickSpec (const juce::String& spec);
    const juce::Array<double>& getTicks() const noexcept { return ticks; }

    double getDisplayMin() const noexcept { return displayMin; }
    double getDisplayMax() const noexcept { return displayMax; }
    int getDecimals() const noexcept { return decimals; }
    const juce::StringArray& getValueTexts() const noexcept { return valueTexts; }

    // The process-wide fallback that every lookup by an index outside a list returns.
    static Parameter& getInvalidParameter();

protected:
    // The min or max text when v lies at or beyond that end and the text exists; else empty.
    juce::String getMinMaxText (double v) const;
    // Case-insensitive match against the min and max texts (not the centre text).
    bool matchMinMaxText (const juce::String& text, double& v) const;
    double clampToRange (double v) const noexcept;
    float warpForward (float x) const noexcept;
    float warpInverse (float y) const noexcept;

    juce::String typeName;
    juce::String name;
    juce::String alternateName;
    juce::String shortName;
    juce::String unit;
    // Range fields are written while a parameter is built (range setters run on the message
    // thread before other threads use it) and only read afterwards.
    double minValue = 0.0;
    double maxValue = 1.0;
    double centreValue = 0.5;
    std::atomic<double> defaultValue { 0.0 };   // presets set it on the message or audio thread
    double rangeDefault = 0.0;
    double displayMin = 0.0;
    double displayMax = 1.0;
    int decimals = 0;
    juce::StringArray valueTexts;
    juce::String minText;
    juce::String maxText;
    juce::String centreText;
    uint32_t flags = 0;
    std::atomic<float> normalisedValue { 0.0f };   // written on the audio and message threads
    std::atomic<uint32_t> changeBits { 0 };        // set and consumed by several threads at once
    juce::Array<double> ticks;                      // message thread only
    std::vector<std::pair<float, float>> warpTable; // (x, y) points inside (0, 1), ascending
    std::atomic<double> plainValue { 0.0 };         // written on the audio and message threads

private:
    void layOutCountTicks (double lo, double hi, int count);
    void layOutPlainTicks (double lo, double hi, double step);
    void layOutNormalisedTicks (double lo, double hi, double step);

    JUCE_DECLARE_NON_COPYABLE (Parameter)
};

namespace ParameterMaths
{
    // The nice step (1, 2 or 5 times a power of ten) for a span, halving 10^decimals × span while
    // it exceeds the threshold; 0 when the span is empty or not finite.
    double niceStep (double span, int decimals, double threshold) noexcept;

    // gain = exp (dB × ln (10) / 20)
    constexpr double decibelToGainFactor = 0.1151292546497023;
}
