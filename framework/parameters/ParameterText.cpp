/*
 * Formats and reads the numbers that the parameter kinds use in their text. Output comes as fixed
 * decimals or as a rounded int, and a tolerant reader takes a number from the start of a string.
 * An int reader saturates at the int limits, and a splitter handles separated lists with quoted
 * items. The readers look only at a leading number and ignore what follows it, so 3 dB reads as 3.
 */
#include "ParameterText.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string>

namespace
{
    bool isCSpace (char c) noexcept
    {
        // The six ASCII whitespace characters of the C locale.
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
}

namespace ParameterText
{
    juce::String formatFixed (double value, int decimals)
    {
        if (decimals < 0)
            decimals = 6;

        // Up to 309 integer digits for the largest double, plus sign, point and decimals.
        decimals = std::min (decimals, 60);
        char buffer[400];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value,
                                           std::chars_format::fixed, decimals);
        if (result.ec != std::errc())
            return {};

        return juce::String (buffer, (size_t) (result.ptr - buffer));
    }

    juce::String formatRounded (double value)
    {
        // Rounds halves upward, so 2.5 gives 3 and -2.5 gives -2.
        const double r = std::floor (value + 0.5);

        // NaN fails the self-comparison and is written as 0; larger magnitudes saturate at the int
        // limits.
        if (! (r == r))
            return "0";
        if (r >= (double) INT_MAX)
            return juce::String (INT_MAX);
        if (r <= (double) INT_MIN)
            return juce::String (INT_MIN);

        return juce::String ((int) r);
    }

    bool readLeadingNumber (const juce::String& text, double& out)
    {
        const std::string s = text.toStdString();
        const char* p = s.c_str();
        const char* const end = p + s.size();

        while (p < end && isCSpace (*p))
            ++p;

        const char* start = p;
        bool negative = false;

        if (p < end && (*p == '+' || *p == '-'))
        {
            negative = *p == '-';
            ++p;
        }

        const char* mantissa = p;
        int digits = 0;
        int firstNonZero = -1;      // index among all mantissa digits
        int pointAt = -1;           // number of digits before the point

        // Takes digits and at most one point; a second point ends the number, so 1.2.3 reads as
        // 1.2.
        for (; p < end; ++p)
        {
            if (isDigit (*p))
            {
                if (firstNonZero < 0 && *p != '0')
                    firstNonZero = digits;
                ++digits;
            }
            else if (*p == '.' && pointAt < 0)
            {
                pointAt = digits;
            }
            else
            {
                break;
            }
        }

        // A bare sign, or text such as .e5, has no digits and fails.
        if (digits == 0)
            return false;

        if (pointAt < 0)
            pointAt = digits;

        const char* numberEnd = p;
        long exponent = 0;

        // An exponent counts only when digits follow its optional sign, so 2e and 2e+ both read as
        // 2.
        if (p < end && (*p == 'e' || *p == 'E'))
        {
            const char* q = p + 1;
            bool expNegative = false;

            if (q < end && (*q == '+' || *q == '-'))
            {
                expNegative = *q == '-';
                ++q;
            }

            if (q < end && isDigit (*q))
            {
                // Exponent digits stop accumulating past 100000, which keeps the long from
                // overflowing on a very long exponent.
                for (; q < end && isDigit (*q); ++q)
                    if (exponent < 100000)
                        exponent = exponent * 10 + (*q - '0');

                if (expNegative)
                    exponent = -exponent;

                numberEnd = q;
            }
        }

        double value = 0.0;
        // from_chars accepts a leading minus but not a plus. So a negative number is parsed from
        // start, sign included, and any other from the mantissa, which skips a plus.
        const auto result = std::from_chars (negative ? start : mantissa, numberEnd, value,
                                             std::chars_format::general);

        if (result.ec == std::errc::result_out_of_range)
        {
            // Decimal position of the first significant digit tells underflow from overflow.
            const long magnitude = (long) (pointAt - firstNonZero) + exponent;

            if (firstNonZero >= 0 && magnitude > 0)
                return false;

            value = negative ? -0.0 : 0.0;
        }
        else if (result.ec != std::errc() || ! std::isfinite (value))
        {
            // Other errors and non-finite results fail, and out is written only on success.
            return false;
        }

        out = value;
        return true;
    }

    int readLeadingInt (const juce::String& text)
    {
        const std::string s = text.toStdString();
        size_t i = 0;

        while (i < s.size() && isCSpace (s[i]))
            ++i;

        bool negative = false;

        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negative = s[i++] == '-';

        long long value = 0;

        // Digits past INT_MAX + 1 stop growing the value and the result is clamped, so 99999999999
        // gives INT_MAX; text with no digits gives 0.
        for (; i < s.size() && isDigit (s[i]); ++i)
            if (value <= (long long) INT_MAX + 1)
                value = value * 10 + (s[i] - '0');

        if (negative)
            value = -value;

        return (int) juce::jlimit ((long long) INT_MIN, (long long) INT_MAX, value);
    }

    juce::StringArray splitItems (const juce::String& text, const char* separators)
    {
        juce::StringArray items;
        // Separators inside double quotes do not split, and addTokens keeps the quotes on the
        // token, so one surrounding pair is stripped below; a,"b,c" split on commas gives a and
        // b,c.
        items.addTokens (text, separators, "\"");

        for (auto& item : items)
            if (item.length() >= 2 && item.startsWithChar ('"') && item.endsWithChar ('"'))
                item = item.substring (1, item.length() - 1);

        return items;
    }
}
