// Slider tick lists: the default nice steps and the snap texts of the settings file.
// Snap texts are user-editable, so every layout is bounded to maxTicks entries.
#include "Parameter.h"
#include "ParameterText.h"

#include <algorithm>
#include <cmath>

void Parameter::rebuildTicks()
{
    const double span = maxValue - minValue;
    const double step = ParameterMaths::niceStep (span, decimals, 15.0);
    const double interval = step / span;

    juce::StringArray texts;
    double position = 0.0;

    while (position <= 1.0 && texts.size() < maxTicks)
    {
        texts.add (getTextForNormalised ((float) position));

        if (! (interval > 0.0))
            break;

        position += interval;
    }

    applyTickSpec (texts.joinIntoString (","));
}

void Parameter::applyTickSpec (const juce::String& spec)
{
    if (! spec.startsWithChar (':'))
    {
        // Comma form: kept sorted, with min and max at the ends, so wheel stepping walks the
        // list in order and never stops on a duplicate.
        juce::Array<double> values;

        for (const auto& item : ParameterText::splitItems (spec, ","))
        {
            double v = 0.0;

            if (values.size() < maxTicks - 2 && parseText (item, v))
                values.add (v);
        }

        std::sort (values.begin(), values.end());
        values.removeRange ((int) (std::unique (values.begin(), values.end()) - values.begin()), values.size());

        if (values.isEmpty() || values.getFirst() != minValue)
            values.insert (0, minValue);
        if (values.getLast() != maxValue)
            values.add (maxValue);

        ticks.swapWith (values);
        return;
    }

    auto fields = ParameterText::splitItems (spec.substring (1), ":");

    while (fields.size() < 3)
        fields.add ({});

    double lo = displayMin;
    double hi = displayMax;
    double v = 0.0;

    if (fields[0].isNotEmpty() && parseText (fields[0], v))
        lo = v;
    if (fields[1].isNotEmpty() && parseText (fields[1], v))
        hi = v;

    const auto& layout = fields[2];
    double step = 0.0;

    if (! ParameterText::readLeadingNumber (layout, step) || step == 0.0)
        step = 1.0;

    ticks.clearQuick();

    if (layout.endsWithChar ('S'))
    {
        const int count = ParameterText::readLeadingInt (layout);
        layOutCountTicks (lo, hi, count == 0 ? 10 : count);
    }
    else if (layout.endsWithChar ('L') || hasLinearMapping())
    {
        layOutPlainTicks (lo, hi, step);
    }
    else
    {
        layOutNormalisedTicks (lo, hi, step);
    }
}

// Positions are computed from the index rather than accumulated, so the last tick is not lost
// to rounding and no layout can run past maxTicks.
void Parameter::layOutCountTicks (double lo, double hi, int count)
{
    const float a = toNormalised (lo);
    const float b = toNormalised (hi);

    if (count < 0 || b < a)
        return;

    count = std::min (count, maxTicks - 1);

    for (int i = 0; i <= count; ++i)
    {
        ticks.add (toPlain (a + (b - a) * (float) i / (float) count));

        if (a == b)
            break;      // equal ends: one tick, not count copies of it
    }
}

void Parameter::layOutPlainTicks (double lo, double hi, double step)
{
    if (step < 0.0 || hi < lo)
        return;

    if ((hi - lo) / step > (double) (maxTicks - 1))
        step = (hi - lo) / (double) (maxTicks - 1);

    for (int i = 0; i < maxTicks; ++i)
    {
        const double x = i == 0 ? lo : lo + (double) i * step;

        if (x > hi || (i > 0 && x == ticks.getLast()))
            break;

        ticks.add (x);
    }
}

void Parameter::layOutNormalisedTicks (double lo, double hi, double step)
{
    const float a = toNormalised (lo);
    const float b = toNormalised (hi);
    float d = toNormalised (lo + step) - a;

    if (step < 0.0 || b < a)
        return;

    if (! (d > 0.0f))
    {
        // The step does not move the position (lo at the top of the range): lo alone.
        ticks.add (toPlain (a));
        return;
    }

    if ((b - a) / d > (float) (maxTicks - 1))
        d = (b - a) / (float) (maxTicks - 1);

    float previous = -1.0f;

    for (int i = 0; i < maxTicks; ++i)
    {
        const float x = a + (float) i * d;

        if (x > b || x == previous)
            break;

        ticks.add (toPlain (x));
        previous = x;
    }
}
