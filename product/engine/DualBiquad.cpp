#include "product/engine/DualBiquad.h"

#include <algorithm>

namespace qfr
{
void DualBiquadSection::setCoefficients (double newB0, double newB1, double newB2, double newNa1, double newNa2) noexcept
{
    b0 = newB0;
    b1 = newB1;
    b2 = newB2;
    a0 = 1.0;
    na1 = newNa1;
    na2 = newNa2;
}

void DualBiquadSection::process (double* interleaved, int frames) noexcept
{
    // Local copies let the compiler keep the recursion in registers.
    double l0x1 = x1[0], l0x2 = x2[0], l0y1 = y1[0], l0y2 = y2[0];
    double l1x1 = x1[1], l1x2 = x2[1], l1y1 = y1[1], l1y2 = y2[1];
    for (int i = 0; i < frames; ++i)
    {
        const double in0 = interleaved[2 * i];
        const double in1 = interleaved[2 * i + 1];
        const double out0 = b0 * in0 + b1 * l0x1 + b2 * l0x2 + na1 * l0y1 + na2 * l0y2;
        const double out1 = b0 * in1 + b1 * l1x1 + b2 * l1x2 + na1 * l1y1 + na2 * l1y2;
        l0x2 = l0x1;
        l0x1 = in0;
        l0y2 = l0y1;
        l0y1 = out0;
        l1x2 = l1x1;
        l1x1 = in1;
        l1y2 = l1y1;
        l1y1 = out1;
        interleaved[2 * i] = out0;
        interleaved[2 * i + 1] = out1;
    }
    x1[0] = l0x1, x2[0] = l0x2, y1[0] = l0y1, y2[0] = l0y2;
    x1[1] = l1x1, x2[1] = l1x2, y1[1] = l1y1, y2[1] = l1y2;
}

void DualBiquadSection::processZeros (int frames) noexcept
{
    for (int i = 0; i < frames; ++i)
    {
        step (0, 0.0);
        step (1, 0.0);
    }
}

void DualBiquadSection::clearState() noexcept
{
    for (int lane = 0; lane < 2; ++lane)
        x1[lane] = x2[lane] = y1[lane] = y2[lane] = 0.0;
}

DualBiquadCascade::DualBiquadCascade (int32_t sectionCount)
{
    sections.reserve ((std::size_t) std::max (sectionCount, kReservedSections));
    setCount (sectionCount);
}

void DualBiquadCascade::resize (int32_t add)
{
    if (add > 0)
        setCount (count + add);
}

void DualBiquadCascade::setCount (int32_t newCount)
{
    newCount = std::max (newCount, 0);
    sections.resize ((std::size_t) newCount);
    // Sections beyond the old count start over as identities with silent history.
    for (int32_t i = count; i < newCount; ++i)
        sections[(std::size_t) i] = DualBiquadSection {};
    count = newCount;
}

void DualBiquadCascade::process (double* interleaved, int frames) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        sections[(std::size_t) i].process (interleaved, frames);
}

void DualBiquadCascade::clearState() noexcept
{
    for (int32_t i = 0; i < count; ++i)
        sections[(std::size_t) i].clearState();
}

} // namespace qfr
