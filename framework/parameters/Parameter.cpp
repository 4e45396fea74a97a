/*
 * Stores each parameter's value twice in atomics, as a plain value in [min, max] and as a
 * normalised position in [0, 1], and keeps the two in step through toPlain and toNormalised, which
 * apply the range, the inversion flag and the warp table. Reads of the plain value are clamped to
 * a display range that setRange resets to the full range. The same conversions feed text
 * formatting, text parsing and the slider step size. Each change is announced by setting change
 * bits, which consumers on other threads test and clear.
 */
#include "Parameter.h"
#include "ParameterText.h"

#include <cmath>

// The audio thread reads and writes these: they must never fall back to a lock.
static_assert (std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free
               && std::atomic<uint32_t>::is_always_lock_free);

namespace ParameterMaths
{
    // Returns 1, 2, 5 or 10 times a power of ten near span / s, where s starts at span times
    // 10^decimals and is halved until it is at most threshold. For example, span 100, 1 decimal,
    // threshold 90 gives s = 1000, 500, 250, 125, 62.5, so m = 1.6, e = 0, and 2 is nearest,
    // giving 2.
    double niceStep (double span, int decimals, double threshold) noexcept
    {
        // A result of 0 means there is no usable step; getSliderInterval then returns 0.
        if (! std::isfinite (span) || span == 0.0)
            return 0.0;

        double s = std::pow (10.0, decimals) * span;

        // Large decimal counts can overflow pow.
        if (! std::isfinite (s))
            return 0.0;

        while (s > threshold)
            s *= 0.5;

        double m = std::abs (span) / s;

        // A reversed range gives a negative m, which the scaling below would never bring into [1, 10).
        if (! (m > 0.0) || ! std::isfinite (m))
            return 0.0;

        // Brings m into [1, 10) and counts the power of ten in e.
        int e = 0;

        while (m >= 10.0)
        {
            m /= 10.0;
            ++e;
        }

        while (m < 1.0)
        {
            m *= 10.0;
            --e;
        }

        // The comparisons are strict, so a tie keeps the smaller candidate.
        double q = 1.0;

        if (std::abs (m - 2.0) < std::abs (m - q))
            q = 2.0;
        if (std::abs (m - 5.0) < std::abs (m - q))
            q = 5.0;
        if (std::abs (m - 10.0) < std::abs (m - q))
            q = 10.0;

        return q * std::pow (10.0, e);
    }
}

//==============================================================================
Parameter::Parameter (const juce::String& nameAndAlternate, const juce::String& shortNameToUse,
                      const juce::String& unitToUse, int numDecimals, const juce::String& valueTextList,
                      int flagsToUse, double min, double max, double defaultToUse)
{
    // setRange also sets the display range to the full range, so getValue below does not clamp to
    // anything narrower.
    Parameter::setRange (min, max);
    centreValue = (min + max) * 0.5;
    typeName = "Parameter";

    name = nameAndAlternate;
    // Splits at the first bar, so "Gain|Volume" gives the name "Gain" and the alternate name
    // "Volume".
    const int bar = nameAndAlternate.indexOfChar ('|');

    if (bar >= 0)
    {
        alternateName = nameAndAlternate.substring (bar + 1);
        name = nameAndAlternate.substring (0, bar);
    }

    // The fallback is the whole argument, bar and alternate included.
    shortName = shortNameToUse.isNotEmpty() ? shortNameToUse : nameAndAlternate;
    unit = unitToUse;
    defaultValue.store (defaultToUse, std::memory_order_relaxed);
    // rangeDefault is what setRangeAndDefault compares against; setDefault changes only the atomic
    // default.
    rangeDefault = defaultToUse;
    decimals = numDecimals;
    flags = (uint32_t) flagsToUse;
    // The start value is the default clamped into [min, max]; the stored default itself is not
    // clamped.
    plainValue.store (defaultToUse < min ? min : (defaultToUse > max ? max : defaultToUse),
                      std::memory_order_relaxed);

    if (valueTextList.isNotEmpty())
    {
        // One item labels the minimum, two label minimum and maximum, and three add a centre
        // label; any other count sets no labels.
        valueTexts = ParameterText::splitItems (valueTextList, "|");

        switch (valueTexts.size())
        {
            case 1: minText = valueTexts[0]; break;
            case 2: minText = valueTexts[0]; maxText = valueTexts[1]; break;
            case 3: minText = valueTexts[0]; centreText = valueTexts[1]; maxText = valueTexts[2]; break;
            default: break;
        }
    }

    changeBits.store (0, std::memory_order_relaxed);
    // Computed after flags is set, because toNormalised reads the inversion flag.
    normalisedValue.store (Parameter::toNormalised (Parameter::getValue()), std::memory_order_relaxed);
}

Parameter::~Parameter() = default;

Parameter& Parameter::getInvalidParameter()
{
    // A function-local static, built once with range 0 to 1.
    static Parameter invalid ("invalid", {}, {}, 0, {}, 0, 0.0, 1.0, 0.0);
    return invalid;
}

//==============================================================================
juce::String Parameter::getTypeName() const        { return typeName; }
juce::String Parameter::getName() const            { return name; }
bool Parameter::hasAlternateName() const           { return alternateName.isNotEmpty(); }
juce::String Parameter::getAlternateName() const   { return alternateName; }
juce::String Parameter::getShortName() const       { return shortName; }
juce::String Parameter::getUnit() const            { return unit; }
uint32_t Parameter::getFlags() const               { return flags; }

double Parameter::clampToRange (double v) const noexcept
{
    // NaN goes to min, so no reader ever hands out a non-finite value.
    if (! (v > minValue))
        return minValue;
    return v < maxValue ? v : maxValue;
}

// Clamps the stored position to the normalised ends of the display range. Inversion maps
// displayMin above displayMax, hence the swap: range 0 to 10, display 2 to 8, inverted gives a =
// 0.8 and b = 0.2, swapped to 0.2 and 0.8.
float Parameter::getNormalisedValue() const
{
    float a = toNormalised (displayMin);
    float b = toNormalised (displayMax);

    if ((flags & flagInverted) != 0)
        std::swap (a, b);

    return std::min (b, std::max (a, normalisedValue.load (std::memory_order_relaxed)));
}

// With force 0 an unchanged pair returns early. A stepped parameter whose rounded value stays the
// same still stores the new value but raises no bits: current int 3 and p = 3.2 round to 3, so
// mask becomes 0. The base class has no steps.
void Parameter::setNormalisedValue (int force, int mask, float n)
{
    const double p = toPlain (n);

    if (force == 0)
    {
        if (normalisedValue.load (std::memory_order_relaxed) == n
            && plainValue.load (std::memory_order_relaxed) == p)
            return;

        if (getNumSteps() != 0 && (double) getIntValue() == std::floor (p + 0.5))
            mask = 0;
    }

    normalisedValue.store (n, std::memory_order_relaxed);
    plainValue.store (p, std::memory_order_relaxed);
    setChangeBits ((uint32_t) mask);
}

// Returns the step as a fraction of the full range. Full range 0 to 100, display 0 to 50, 0
// decimals: niceStep gives 1, and 1 / 50 × 50 / 100 = 0.01.
float Parameter::getSliderInterval (bool useDisplayRange) const
{
    const double fullSpan = maxValue - minValue;
    const double span = useDisplayRange ? displayMax - displayMin : fullSpan;
    const double step = ParameterMaths::niceStep (span, decimals, 90.0);

    if (step == 0.0)
        return 0.0f;

    double result = step / span;

    if (useDisplayRange)
        result *= (displayMax - displayMin) / fullSpan;

    return (float) result;
}

double Parameter::roundToDecimals (double v) const
{
    return roundToDecimals (v, decimals);
}

// Rounds halves upwards: 1.25 at 1 decimal gives 1.3, and -1.25 gives -1.2.
double Parameter::roundToDecimals (double v, int numDecimals) const
{
    if ((flags & flagNoRounding) != 0)
        return v;

    const double scale = std::pow (10.0, numDecimals);
    return std::floor (v * scale + 0.5) / scale;
}

int Parameter::getNumSteps() const { return 0; }

void Parameter::setRangeAndDefault (int numDecimals, bool keepValue, double min, double max, double newDefault)
{
    // Nothing changes and no bits are raised when the range, decimals and default all match.
    if (min == minValue && max == maxValue && numDecimals == decimals && newDefault == rangeDefault)
        return;

    // keepValue keeps the plain value and recomputes its position in the new range; otherwise the
    // old normalised position is read first and the plain value is recomputed from it in the new
    // range.
    if (keepValue)
    {
        setRange (min, max);
        decimals = numDecimals;
        normalisedValue.store (toNormalised (getValue()), std::memory_order_relaxed);
        setChangeBits (changeAllConsumers);
    }
    else
    {
        const float n = getNormalisedValue();
        setRange (min, max);
        decimals = numDecimals;
        setNormalisedValue (1, (int) changeAllConsumers, n);
    }

    defaultValue.store (newDefault, std::memory_order_relaxed);
    rangeDefault = newDefault;
    // changeRange is raised on every call that gets this far, after any value bits.
    setChangeBits (changeRange);
}

// Narrows only the reads: the stored plain value is kept, and the display bounds are intersected
// with the full range. The atomic default is not touched. Value consumers are notified only when
// the clamped reading or position moved.
void Parameter::setDisplayRange (int numDecimals, double low, double high, double newDefault)
{
    const double oldValue = getValue();
    const float oldNormalised = getNormalisedValue();

    displayMin = std::max (minValue, low);
    displayMax = std::min (maxValue, high);
    rangeDefault = newDefault;
    decimals = numDecimals;
    setChangeBits (changeDisplayRange);

    if (getValue() != oldValue || getNormalisedValue() != oldNormalised)
        setChangeBits (changeAllConsumers);
}

void Parameter::setRange (double min, double max)
{
    minValue = min;
    maxValue = max;
    displayMin = min;
    displayMax = max;
}

// The plain value is stored as given, while its position comes from a clamped value, so on a range
// of 0 to 1 a value of 2 is stored as 2 with position 1.
void Parameter::setValue (int force, double v)
{
    const float n = toNormalised (v);

    if (force == 0
        && plainValue.load (std::memory_order_relaxed) == v
        && normalisedValue.load (std::memory_order_relaxed) == n)
        return;

    plainValue.store (v, std::memory_order_relaxed);
    normalisedValue.store (n, std::memory_order_relaxed);
    setChangeBits (changeAllConsumers);
}

double Parameter::getProcessingValue() const { return roundToDecimals (getValue()); }
int Parameter::getIntValue() const           { return (int) std::floor (getValue() + 0.5); }
bool Parameter::getBoolValue() const         { return getValue() >= 0.5; }

// Every reader of the plain value goes through this clamp to the display range.
double Parameter::getValue() const
{
    return std::min (displayMax, std::max (displayMin, plainValue.load (std::memory_order_relaxed)));
}

// These compare with the full range, not the display range.
bool Parameter::isAtMin() const                   { return minValue >= getValue(); }
bool Parameter::isAtMax() const                   { return getValue() >= maxValue; }
bool Parameter::isAtOrBelowMin (double v) const   { return minValue >= v; }
bool Parameter::isAtOrAboveMax (double v) const   { return v >= maxValue; }
double Parameter::getMin() const                  { return minValue; }
double Parameter::getMax() const                  { return maxValue; }
double Parameter::getDefault() const              { return defaultValue.load (std::memory_order_relaxed); }
void Parameter::setDefaultNormalised (float n)    { setDefault (toPlain (n)); }

// Raises changeDefault only when the value really changes.
void Parameter::setDefault (double v)
{
    if (v == defaultValue.load (std::memory_order_relaxed))
        return;

    defaultValue.store (v, std::memory_order_relaxed);
    setChangeBits (changeDefault);
}

int Parameter::getMinInt() const     { return (int) std::floor (minValue + 0.5); }
int Parameter::getMaxInt() const     { return (int) std::floor (maxValue + 0.5); }
int Parameter::getDefaultInt() const { return (int) std::floor (getDefault() + 0.5); }

juce::String Parameter::getValueText() const          { return getText (getValue()); }
juce::String Parameter::getValueTextWithUnit() const  { return getTextWithUnit (getValue()); }

// On a parse failure nothing is set. On success the store is forced, so the bits are raised even
// when the value is the same.
bool Parameter::setValueFromText (const juce::String& text)
{
    float n = 0.0f;

    if (! parseTextNormalised (text, n))
        return false;

    setNormalisedValue (1, (int) changeAllConsumers, n);
    return true;
}

//==============================================================================
namespace
{
    // Piecewise linear through (0, 0), the table's points and (1, 1); the inverse reads each
    // point as (y, x).
    float interpolateWarp (const std::vector<std::pair<float, float>>& table, float v, bool inverse) noexcept
    {
        if (table.empty())
            return v;

        auto in  = [inverse] (const std::pair<float, float>& pt) { return inverse ? pt.second : pt.first; };
        auto out = [inverse] (const std::pair<float, float>& pt) { return inverse ? pt.first : pt.second; };

        auto segment = [v] (float in0, float out0, float in1, float out1)
        {
            // A zero-width segment returns its start output instead of dividing by zero.
            return in1 != in0 ? out0 + (out1 - out0) * (v - in0) / (in1 - in0) : out0;
        };

        const auto& first = table.front();
        const auto& last = table.back();

        // Example: the table {(0.5, 0.25)} maps 0.25 forward to 0.125, and the inverse maps 0.125
        // back to 0.25.
        if (v >= 0.0f && v < in (first))
            return segment (0.0f, 0.0f, in (first), out (first));
        if (v > in (last) && v <= 1.0f)
            return segment (in (last), out (last), 1.0f, 1.0f);

        // Takes the first segment whose ends enclose v, so the points must rise in their input
        // coordinate.
        for (size_t i = 0; i + 1 < table.size(); ++i)
            if (in (table[i]) <= v && v <= in (table[i + 1]))
                return segment (in (table[i]), out (table[i]), in (table[i + 1]), out (table[i + 1]));

        // Inputs outside [0, 1], and inputs no segment covers, pass through unchanged.
        return v;
    }
}

float Parameter::warpForward (float x) const noexcept
{
    return interpolateWarp (warpTable, x, false);
}

float Parameter::warpInverse (float y) const noexcept
{
    return interpolateWarp (warpTable, y, true);
}

// Warps, then inverts, then maps linearly. NaN and positions at or below 0 give min. Range 0 to
// 10, inverted, unwarped: 0.3 becomes 0.7 and then 7.
double Parameter::toPlain (float n) const
{
    n = warpForward (n);

    if ((flags & flagInverted) != 0)
        n = 1.0f - n;

    if (! (n > 0.0f))
        return minValue;
    if (n >= 1.0f)
        return maxValue;

    return minValue + (double) n * (maxValue - minValue);
}

// Runs toPlain's steps in reverse order: clamp, linear position, inversion, inverse warp.
float Parameter::toNormalised (double v) const
{
    const double c = clampToRange (v);
    double t = (c - minValue) / (maxValue - minValue);

    if ((flags & flagInverted) != 0)
        t = 1.0 - t;

    return warpInverse ((float) t);
}

//==============================================================================
juce::String Parameter::getTextForNormalised (float n) const          { return getText (toPlain (n)); }
juce::String Parameter::getTextWithUnitForNormalised (float n) const  { return getTextWithUnit (toPlain (n)); }

// An end label replaces the number only at or beyond a bound, and only when that label is set.
juce::String Parameter::getMinMaxText (double v) const
{
    if (v <= minValue && minText.isNotEmpty())
        return minText;
    if (v >= maxValue && maxText.isNotEmpty())
        return maxText;
    return {};
}

// Tried in order: end label, centre label (on exact equality with the midpoint), fixed decimals
// after rounding, then rounded formatting.
juce::String Parameter::getText (double v) const
{
    const auto endText = getMinMaxText (v);

    if (endText.isNotEmpty())
        return endText;

    if (v == centreValue && centreText.isNotEmpty())
        return centreText;

    if (decimals != 0)
        return ParameterText::formatFixed (roundToDecimals (v), decimals);

    return ParameterText::formatRounded (v);
}

juce::String Parameter::getTextWithUnit (double v) const
{
    // No unit is added to an end label, so a minimum label "Off" shows as "Off" rather than "Off
    // dB".
    if (unit.isEmpty() || getMinMaxText (v).isNotEmpty())
        return getText (v);

    return getText (v) + " " + unit;
}

bool Parameter::matchMinMaxText (const juce::String& text, double& v) const
{
    if (minText.isNotEmpty() && text.equalsIgnoreCase (minText))
    {
        v = minValue;
        return true;
    }

    if (maxText.isNotEmpty() && text.equalsIgnoreCase (maxText))
    {
        v = maxValue;
        return true;
    }

    return false;
}

// v starts as the current value, so a failure leaves it there. A comma is read as a decimal point,
// so "1,5" gives 1.5. A leading number is tried before the labels and is clamped to the full
// range. Label matches ignore case.
bool Parameter::parseText (const juce::String& text, double& v) const
{
    v = getValue();
    double number = 0.0;

    if (ParameterText::readLeadingNumber (text.replaceCharacter (',', '.'), number))
    {
        v = clampToRange (number);
        return true;
    }

    if (matchMinMaxText (text, v))
        return true;

    if (centreText.isNotEmpty() && text.equalsIgnoreCase (centreText))
    {
        v = centreValue;
        return true;
    }

    return false;
}

// The base class does no unit guessing.
bool Parameter::parseTextWithUnitGuess (const juce::String& text, double& v) const
{
    return parseText (text, v);
}

// n is set even on failure, then to the current value's position.
bool Parameter::parseTextNormalised (const juce::String& text, float& n) const
{
    double v = 0.0;
    const bool ok = parseText (text, v);
    n = toNormalised (v);
    return ok;
}

bool Parameter::parseTextWithUnitGuessNormalised (const juce::String& text, float& n) const
{
    double v = 0.0;
    const bool ok = parseTextWithUnitGuess (text, v);
    n = toNormalised (v);
    return ok;
}

//==============================================================================
// One atomic read-modify-write per operation, so a setter on one thread and a consumer on
// another never lose each other's bits.
bool Parameter::testChangeBit (uint32_t mask) const
{
    // Acquire pairs with the release in setChangeBits, so a consumer that sees a bit also sees the
    // stores made before it was set.
    return (changeBits.load (std::memory_order_acquire) & mask) != 0;
}

bool Parameter::testAndClearChangeBit (uint32_t mask)
{
    // fetch_and returns the earlier bits, so the test and the clearing are one step, and only the
    // bits in mask are cleared.
    return (changeBits.fetch_and (~mask, std::memory_order_acq_rel) & mask) != 0;
}

void Parameter::setChangeBits (uint32_t mask)
{
    changeBits.fetch_or (mask, std::memory_order_release);
}

// The base class reports a linear mapping whatever its warp table holds.
bool Parameter::hasLinearMapping() const { return true; }
