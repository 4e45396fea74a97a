// Double-precision vector operations with the semantics of the vendor vector library the
// signal path was designed around: strided loops, in-place use allowed, written so the
// compiler vectorises the unit-stride case.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qfr::vec
{
using Stride = std::ptrdiff_t;
using Length = std::size_t;

// c[n] = a[n] * b
inline void vsmulD (const double* a, Stride ia, const double* b, double* c, Stride ic, Length n) noexcept
{
    const double s = *b;
    if (ia == 1 && ic == 1)
    {
        for (Length i = 0; i < n; ++i)
            c[i] = a[i] * s;
        return;
    }
    for (Length i = 0; i < n; ++i)
        c[(Stride) i * ic] = a[(Stride) i * ia] * s;
}

// c[n] = a[n] + b[n]
inline void vaddD (const double* a, Stride ia, const double* b, Stride ib, double* c, Stride ic, Length n) noexcept
{
    if (ia == 1 && ib == 1 && ic == 1)
    {
        for (Length i = 0; i < n; ++i)
            c[i] = a[i] + b[i];
        return;
    }
    for (Length i = 0; i < n; ++i)
        c[(Stride) i * ic] = a[(Stride) i * ia] + b[(Stride) i * ib];
}

// c[n] = a[n] * b[n]
inline void vmulD (const double* a, Stride ia, const double* b, Stride ib, double* c, Stride ic, Length n) noexcept
{
    if (ia == 1 && ib == 1 && ic == 1)
    {
        for (Length i = 0; i < n; ++i)
            c[i] = a[i] * b[i];
        return;
    }
    for (Length i = 0; i < n; ++i)
        c[(Stride) i * ic] = a[(Stride) i * ia] * b[(Stride) i * ib];
}

// c[n] = a[n] - b[n]  (note the operand order: the first array is subtracted from the second)
inline void vsubD (const double* b, Stride ib, const double* a, Stride ia, double* c, Stride ic, Length n) noexcept
{
    if (ia == 1 && ib == 1 && ic == 1)
    {
        for (Length i = 0; i < n; ++i)
            c[i] = a[i] - b[i];
        return;
    }
    for (Length i = 0; i < n; ++i)
        c[(Stride) i * ic] = a[(Stride) i * ia] - b[(Stride) i * ib];
}
} // namespace qfr::vec
