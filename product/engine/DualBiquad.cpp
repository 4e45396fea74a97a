/*
 * Implements the two-lane sections and cascades: coefficient updates, in-place filtering through
 * runSectionsOf, advancing on silence and clearing state. A cascade keeps its sections in a vector
 * with reserved capacity, so count changes up to the reserve do not reallocate. It sends counts 2
 * and 4 to joint runs and handles other counts one section at a time.
 */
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
    runSectionsOf<1> (this, interleaved, frames);
}

void DualBiquadSection::processZeros (int frames) noexcept
{
    for (int i = 0; i < frames; ++i)
    {
        // Each lane steps with a zero input and the output is discarded, so the history decays as
        // it would on silence.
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
    // Reserving at least kReservedSections lets setCount grow up to eight sections without
    // reallocating.
    sections.reserve ((std::size_t) std::max (sectionCount, kReservedSections));
    setCount (sectionCount);
}

void DualBiquadCascade::resize (int32_t add)
{
    // Zero or negative additions leave the cascade as it is.
    if (add > 0)
        setCount (count + add);
}

void DualBiquadCascade::setCount (int32_t newCount)
{
    // Negative counts become zero, leaving an empty cascade that process passes through unchanged.
    newCount = std::max (newCount, 0);
    sections.resize ((std::size_t) newCount);
    // Sections beyond the old count start over as identities with silent history.
    for (int32_t i = count; i < newCount; ++i)
        sections[(std::size_t) i] = DualBiquadSection {};
    count = newCount;
}

void DualBiquadCascade::process (double* interleaved, int frames) noexcept
{
    // Four sections (the "Live" cascades) run sample by sample.
    DualBiquadSection* s = sections.data();
    // Counts 2 and 4 run all sections together per sample. Any other count, including zero, runs
    // the sections one after another over the whole block.
    switch (count)
    {
        case 2: runSectionsOf<2> (s, interleaved, frames); return;
        case 4: runSectionsOf<4> (s, interleaved, frames); return;
        default:
            for (int32_t i = 0; i < count; ++i)
                s[i].process (interleaved, frames);
            return;
    }
}

void DualBiquadCascade::clearState() noexcept
{
    for (int32_t i = 0; i < count; ++i)
        sections[(std::size_t) i].clearState();
}

} // namespace qfr
