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

// Two doubles side by side, one per lane (an SSE2 register on x86-64; a GCC/Clang vector
// extension, so no target flags are involved). Every operation works element by element with
// IEEE double arithmetic: each lane computes exactly what the scalar code computes.
namespace qfr::vec
{
typedef double Pair __attribute__ ((vector_size (16)));
using PairMask = decltype (Pair {} < Pair {}); // all bits set where a comparison holds

inline Pair splat (double v) noexcept { return Pair { v, v }; }

// From and to two adjacent doubles of any alignment.
inline Pair loadPair (const double* p) noexcept
{
    Pair v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}
inline void storePair (double* p, Pair v) noexcept { __builtin_memcpy (p, &v, sizeof v); }

// std::fabs, std::max and std::min lane by lane, with their exact results for -0 and NaN.
inline Pair abs (Pair v) noexcept
{
    return (Pair) ((PairMask) v & ~(PairMask) splat (-0.0));
}
inline Pair max (Pair a, Pair b) noexcept { return a < b ? b : a; }
inline Pair min (Pair a, Pair b) noexcept { return b < a ? b : a; }

// Any lane of a comparison result set.
inline bool any (PairMask m) noexcept { return (m[0] | m[1]) != 0; }
} // namespace qfr::vec
