/*
 * Implements the seven parameter kinds on top of Parameter, each overriding only what differs: how
 * a plain value maps to and from the normalised position, what value processing receives, and how
 * values are written and read as text. The frequency and log-time kinds map logarithmically
 * through natural logs of the range ends that their own setRange caches. Their constructors call
 * setRange again and store the normalised value after the base is built. Parsers start v from the
 * current value, so a failed parse leaves it unchanged, and clamp any number they read into the
 * range.
 */
#include "ParameterKinds.h"
#include "ParameterText.h"

#include <cmath>

namespace
{
    // Interpolates in log space between the range ends. With min 20 and max 20000, n = 0.5 gives
    // exp of the mean of the two logs, the geometric mean, about 632.5. Anything not above zero,
    // NaN included, returns min, and anything from 1 up returns max, so the ends come back exactly
    // instead of through exp and log.
    double logToPlain (float n, double min, double max, double lnMin, double lnMax)
    {
        if (! (n > 0.0f))
            return min;
        if (n >= 1.0f)
            return max;
        return std::exp (lnMin + (double) n * (lnMax - lnMin));
    }

    // Inverse of logToPlain, with c expected already clamped into the range; with 20 to 20000,
    // 632.5 maps back to about 0.5.
    float logToNormalised (double c, double lnMin, double lnMax)
    {
        return (float) ((std::log (c) - lnMin) / (lnMax - lnMin));
    }

    // A bare number below the range that fits it when read in the larger unit.
    bool fitsAsThousands (double v, double min, double max)
    {
        // With min 20 and max 20000, 2.5 gives true because 2500 lies in range, while 50 gives
        // false because it is not below min.
        return v < min && min <= v * 1000.0 && v * 1000.0 <= max;
    }
}

//==============================================================================
BooleanParameter::BooleanParameter (const juce::String& nameAndAlternate, const juce::String& shortNameToUse,
                                    const juce::String& unitToUse, int numDecimals, const juce::String& valueTextList,
                                    int flagsToUse, double min, double max, double defaultToUse)
    : Parameter (nameAndAlternate, shortNameToUse, unitToUse, numDecimals, valueTextList, flagsToUse, min, max, defaultToUse)
{
    typeName = "BooleanParameter";
}

// Two steps, off and on, whatever range was passed to the constructor.
int BooleanParameter::getNumSteps() const { return 2; }

void BooleanParameter::setRange (double, double)
{
    // Ignores the requested ends, so the switch range stays 0 to 1 whatever the caller asks for.
    Parameter::setRange (0.0, 1.0);
}

juce::String BooleanParameter::getText (double v) const
{
    // Below 0.5 shows the min text and from 0.5 up the max text, so 0.49 shows the min text.
    return v < 0.5 ? minText : maxText;
}

//==============================================================================
DecibelParameter::DecibelParameter (const juce::String& nameAndAlternate, const juce::String& shortNameToUse,
                                    const juce::String& unitToUse, int numDecimals, const juce::String& valueTextList,
                                    int flagsToUse, double min, double max, double defaultToUse)
    : Parameter (nameAndAlternate, shortNameToUse, unitToUse, numDecimals, valueTextList, flagsToUse, min, max, defaultToUse)
{
    typeName = "DecibelParameter";
}

double DecibelParameter::getProcessingValue() const
{
    // Rounds the decibel value first so the gain follows the displayed number; 0 dB gives a gain
    // of 1 and -20 dB gives 0.1.
    return std::exp (roundToDecimals (getValue()) * ParameterMaths::decibelToGainFactor);
}

bool DecibelParameter::hasLinearMapping() const { return false; }

//==============================================================================
DiscreteParameter::DiscreteParameter (const juce::String& nameAndAlternate, const juce::String& shortNameToUse,
                                      const juce::String& unitToUse, int min, int max, int defaultToUse,
                                      const juce::String& itemTexts, int flagsToUse)
    : Parameter (nameAndAlternate, shortNameToUse, unitToUse, 0, itemTexts, flagsToUse,
                 (double) min, (double) max, (double) defaultToUse)
{
    typeName = "DiscreteParameter";
    // Clears the end and centre texts the base constructor may have set, so items are named only
    // through valueTexts.
    minText.clear();
    maxText.clear();
    centreText.clear();
}

int DiscreteParameter::getNumSteps() const
{
    // Counts whole values inclusively, so min 0 and max 4 gives 5 steps.
    return (int) std::floor (maxValue - minValue + 1.0);
}

void DiscreteParameter::setRange (double min, double max)
{
    Parameter::setRange (min, max);
}

// Processing gets the plain item value unchanged, with no rounding.
double DiscreteParameter::getProcessingValue() const { return getValue(); }

juce::String DiscreteParameter::getText (double v) const
{
    // Without item texts the value is shown as a rounded whole number.
    if (valueTexts.isEmpty())
        return ParameterText::formatRounded (v);

    // Rounds to the nearest item index counted from min. With min 1 and three texts, 2.4 gives
    // floor (1.9) = 1, the second text; an index outside the list yields an empty string.
    const double i = std::floor (v - minValue + 0.5);

    if (i >= 0.0 && i < (double) valueTexts.size())
        return valueTexts[(int) i];

    return {};
}

bool DiscreteParameter::parseText (const juce::String& text, double& v) const
{
    // Starts from the current value so that a failed parse hands back the value unchanged.
    v = getValue();
    double number = 0.0;
    // A leading number is preferred over the end texts, but not over an exact item text matched
    // below.
    bool ok = ParameterText::readLeadingNumber (text, number);

    if (ok)
        v = number;
    else
        ok = matchMinMaxText (text, v);

    // An item's text wins over a number: "3 dB" is an item, not the number 3.
    for (int i = 0; i < valueTexts.size(); ++i)
    {
        if (text.equalsIgnoreCase (valueTexts[i]))
        {
            // Item i stands for min + i; the loop does not stop at a match, so if two items share
            // a text the later one wins.
            v = minValue + i;
            ok = true;
        }
    }

    // Clamping covers typed numbers and item indices alike, so a typed 99 in a range of 0 to 4
    // becomes 4.
    v = clampToRange (v);
    return ok;
}

//==============================================================================
FrequencyParameter::FrequencyParameter (const juce::String& nameAndAlternate, const juce::String& shortNameToUse,
                                        const juce::String& unitToUse, int numDecimals, const juce::String& valueTextList,
                                        int flagsToUse, double min, double max, double defaultToUse)
    : Parameter (nameAndAlternate, shortNameToUse, unitToUse, numDecimals, valueTextList, flagsToUse, min, max, defaultToUse)
{
    typeName = "FrequencyParameter";
    // Virtual calls made in the base constructor resolve to Parameter. So the log ends are cached
    // here, and the normalised value is recomputed with the log mapping once this class is built.
    FrequencyParameter::setRange (min, max);
    normalisedValue.store (FrequencyParameter::toNormalised (getValue()), std::memory_order_relaxed);
}

void FrequencyParameter::setRange (double min, double max)
{
    // The cached logs spare toPlain and toNormalised from taking the log of the ends on every
    // call.
    lnMin = std::log (min);
    lnMax = std::log (max);
    Parameter::setRange (min, max);
}

double FrequencyParameter::getProcessingValue() const
{
    const double v = getValue();

    // Up to 2500 Hz the processing value uses whole hertz, and above that it goes through
    // kilohertz with one decimal; 2400 takes the first branch and 3456 the second.
    if (v <= 2500.0)
        return roundToDecimals (v, 0);

    return roundToDecimals (v / 1000.0, 1) * 1000.0;
}

double FrequencyParameter::toPlain (float n) const
{
    // The warp acts on the normalised side: toPlain warps n forward before the log mapping and
    // toNormalised warps back after it, which keeps the two directions inverse.
    return logToPlain (warpForward (n), minValue, maxValue, lnMin, lnMax);
}

float FrequencyParameter::toNormalised (double v) const
{
    return warpInverse (logToNormalised (clampToRange (v), lnMin, lnMax));
}

juce::String FrequencyParameter::getTextForValue (double v, bool kiloForm) const
{
    // An end text, when v sits at or past an end that has one, replaces any number.
    const auto endText = getMinMaxText (v);

    if (endText.isNotEmpty())
        return endText;

    if (v <= 2500.0)
        return ParameterText::formatRounded (v);

    // kiloForm shows a value such as 3456 as a kilohertz number with one decimal, for use with a
    // kHz suffix; without it the same value is shown in hertz.
    if (kiloForm)
        return ParameterText::formatFixed (roundToDecimals (v / 1000.0, 1), 1);

    return ParameterText::formatRounded (roundToDecimals (v / 1000.0, 1) * 1000.0);
}

juce::String FrequencyParameter::getText (double v) const
{
    return getTextForValue (v, false);
}

juce::String FrequencyParameter::getTextWithUnit (double v) const
{
    // The suffix is chosen from v, not taken from unit: above 2500 it is kHz to match the kilo
    // form. End texts and an empty unit get no suffix.
    if (unit.isEmpty() || getMinMaxText (v).isNotEmpty())
        return getTextForValue (v, true);

    return getTextForValue (v, true) + (v > 2500.0 ? " kHz" : " Hz");
}

bool FrequencyParameter::parseFrequencyText (const juce::String& text, double& v, bool unitGuess) const
{
    v = getValue();
    double number = 0.0;

    // Commas are read as decimal points, so 1,5k gives 1.5 before scaling.
    if (ParameterText::readLeadingNumber (text.replaceCharacter (',', '.'), number))
    {
        // A k anywhere in the text, as in 1.5k or 2 kHz, scales by 1000. Only when there is none
        // may the unit guess scale a small number that fits the range as thousands.
        if (text.containsIgnoreCase ("k"))
            number *= 1000.0;
        else if (unitGuess && fitsAsThousands (number, minValue, maxValue))
            number *= 1000.0;

        v = clampToRange (number);
        return true;
    }

    // With no number, only an end text can match; if none does, v keeps the current value.
    return matchMinMaxText (text, v);
}

bool FrequencyParameter::parseText (const juce::String& text, double& v) const
{
    return parseFrequencyText (text, v, false);
}

bool FrequencyParameter::parseTextWithUnitGuess (const juce::String& text, double& v) const
{
    return parseFrequencyText (text, v, true);
}

bool FrequencyParameter::hasLinearMapping() const { return false; }

//==============================================================================
RatioParameter::RatioParameter (const juce::String& nameAndAlternate, const juce::String& shortNameToUse,
                                const juce::String& unitToUse, int numDecimals, const juce::String& valueTextList,
                                int flagsToUse, double min, double max, double defaultToUse)
    : Parameter (nameAndAlternate, shortNameToUse, unitToUse, numDecimals, valueTextList, flagsToUse, min, max, defaultToUse)
{
    typeName = "RatioParameter";
    // Recomputed for the same reason as in the frequency kind: the base constructor could not
    // reach this class's toNormalised.
    normalisedValue.store (RatioParameter::toNormalised (getValue()), std::memory_order_relaxed);
}

double RatioParameter::toPlain (float n) const
{
    n = warpForward (n);

    // Anything not above zero, NaN included, returns min and anything from 1 up returns max, so
    // the ends come back exactly.
    if (! (n > 0.0f))
        return minValue;
    if (n >= 1.0f)
        return maxValue;

    double r;

    // Below the middle, u runs linearly from 1 - 1/min at n = 0 to 0.5 at n = 0.5, and the ratio
    // is 1/(1 - u). With min 1, n = 0.25 gives u = 0.25 and a ratio of about 1.33; at n = 0.5 both
    // halves give 2.
    if (n < 0.5f)
    {
        const double a = 1.0 - 1.0 / minValue;
        const double u = a + (0.5 - a) * 2.0 * (double) n;
        r = 1.0 / (1.0 - u);
    }
    else
    {
        // Above the middle the reciprocal w falls linearly from 0.5 to 1/max. With max 20, n =
        // 0.75 gives w = 0.275, a ratio of about 3.64.
        const double c = 0.5 - 1.0 / maxValue;
        const double w = 0.5 - c * 2.0 * ((double) n - 0.5);
        r = 1.0 / w;
    }

    return roundToDecimals (r);
}

float RatioParameter::toNormalised (double v) const
{
    const double x = clampToRange (v);
    const double w = 1.0 / x;
    double n;

    // Ratios below 2 invert the lower half and the rest the upper half. With max 20, 3.64 gives w
    // of about 0.275 and n of 0.75, matching toPlain.
    if (x < 2.0)
    {
        const double a = 1.0 - 1.0 / minValue;
        n = 0.5 * ((1.0 - w) - a) / (0.5 - a);
    }
    else
    {
        const double c = 0.5 - 1.0 / maxValue;
        n = 1.0 - ((w - 0.5) / (2.0 * c) + 0.5);
    }

    return warpInverse ((float) n);
}

juce::String RatioParameter::getTextWithUnit (double v) const
{
    // The unit is appended directly with no space, and end texts stand alone.
    if (unit.isEmpty() || getMinMaxText (v).isNotEmpty())
        return getText (v);

    return getText (v) + unit;
}

bool RatioParameter::parseText (const juce::String& text, double& v) const
{
    v = getValue();
    double number = 0.0;
    // Strips the ratio notation, so 4:1 and 4: both read as 4, and takes commas as decimal points.
    const auto cleaned = text.replace (":1", "").replace (":", "").replaceCharacter (',', '.');

    if (ParameterText::readLeadingNumber (cleaned, number))
    {
        v = clampToRange (number);
        return true;
    }

    // End texts are matched against the original text, not the stripped one.
    return matchMinMaxText (text, v);
}

bool RatioParameter::hasLinearMapping() const { return false; }

//==============================================================================
TimeParameter::TimeParameter (const juce::String& nameAndAlternate, const juce::String& shortNameToUse,
                              const juce::String& valueTextList, double min, double max, double defaultToUse)
    : Parameter (nameAndAlternate, shortNameToUse, "ms", 2, valueTextList, (int) flagSampleRateDepends,
                 min, max, defaultToUse)
{
    typeName = "TimeParameter";
}

namespace
{
    int timeDecimals (double v)
    {
        // Fewer decimals as the time grows: 0.5 ms keeps 2, 5 ms keeps 1 and 50 ms keeps none.
        return v < 1.0 ? 2 : (v < 10.0 ? 1 : 0);
    }
}

double TimeParameter::getProcessingValue() const
{
    const double v = getValue();
    // Processing uses the same precision as the plain text, so the audio side sees the figure the
    // text shows.
    return roundToDecimals (v, timeDecimals (v));
}

juce::String TimeParameter::formatText (double v, bool secondsForm) const
{
    const auto endText = getMinMaxText (v);

    if (endText.isNotEmpty())
        return endText;

    const int d = timeDecimals (v);

    if (secondsForm)
    {
        // Above 500 ms the seconds form shows seconds with one decimal, so 750 is written as a
        // seconds figure for the sec suffix.
        if (v > 500.0)
            return ParameterText::formatFixed (roundToDecimals (v / 1000.0, 1), 1);

        // Whole milliseconds are written with formatRounded, and every other case falls through to
        // fixed decimals.
        if (d == 0)
            return ParameterText::formatRounded (v);
    }

    return ParameterText::formatFixed (roundToDecimals (v, d), d);
}

juce::String TimeParameter::getText (double v) const
{
    return formatText (v, false);
}

juce::String TimeParameter::getTextWithUnit (double v) const
{
    if (unit.isEmpty())
        return getText (v);

    const auto endText = getMinMaxText (v);

    if (endText.isNotEmpty())
        return endText;

    // The suffix follows the same 500 ms threshold as formatText, so a seconds figure always
    // carries sec.
    return formatText (v, true) + (v > 500.0 ? " sec" : " ms");
}

bool TimeParameter::parseTimeText (const juce::String& text, double& v, bool unitGuess) const
{
    v = getValue();
    double number = 0.0;

    if (ParameterText::readLeadingNumber (text.replaceCharacter (',', '.'), number))
    {
        // The unit is looked for only as a separate second word. 1.5 s and 1.5 sec give 1500 ms,
        // while 1.5s, a single word, is not scaled.
        auto words = ParameterText::splitItems (text.trim(), " ");
        words.removeEmptyStrings();

        if (words.size() >= 2)
        {
            if (words[1].equalsIgnoreCase ("s") || words[1].equalsIgnoreCase ("sec"))
                number *= 1000.0;
        }
        else if (unitGuess && fitsAsThousands (number, minValue, maxValue))
        {
            // The guess applies only to a bare number; 2 ms has two words and is never scaled
            // here.
            number *= 1000.0;
        }

        v = clampToRange (number);
        return true;
    }

    return matchMinMaxText (text, v);
}

bool TimeParameter::parseText (const juce::String& text, double& v) const
{
    return parseTimeText (text, v, false);
}

bool TimeParameter::parseTextWithUnitGuess (const juce::String& text, double& v) const
{
    return parseTimeText (text, v, true);
}

//==============================================================================
LogTimeParameter::LogTimeParameter (const juce::String& nameAndAlternate, const juce::String& shortNameToUse,
                                    const juce::String& valueTextList, double min, double max, double defaultToUse)
    : TimeParameter (nameAndAlternate, shortNameToUse, valueTextList, min, max, defaultToUse)
{
    typeName = "LogTimeParameter";
    // Same order as in the frequency kind: the log ends and the normalised value are set after
    // construction, because virtual calls in base constructors do not reach this class.
    LogTimeParameter::setRange (min, max);
    normalisedValue.store (LogTimeParameter::toNormalised (getValue()), std::memory_order_relaxed);
}

void LogTimeParameter::setRange (double min, double max)
{
    // These are this class's own cached logs, separate from FrequencyParameter's, and only this
    // setRange keeps them current.
    lnMin = std::log (min);
    lnMax = std::log (max);
    TimeParameter::setRange (min, max);
}

double LogTimeParameter::toPlain (float n) const
{
    return logToPlain (warpForward (n), minValue, maxValue, lnMin, lnMax);
}

float LogTimeParameter::toNormalised (double v) const
{
    return warpInverse (logToNormalised (clampToRange (v), lnMin, lnMax));
}

bool LogTimeParameter::hasLinearMapping() const { return false; }
