// The change word is set and consumed by the audio thread, the editor and the host notification
// at once: no bit may be lost or brought back by another thread's update.
#include "framework/parameters/Parameter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>
#include <vector>

// Each pair owns one bit: the producer sets it and waits until its consumer has taken it; the
// consumer counts what it takes. The pairs share one word, so a read-modify-write that is not
// atomic erases or restores the bits of other pairs, and the counts no longer match.
TEST (ParameterChangeBits, ConcurrentSettersAndConsumersLoseNoBit)
{
    Parameter p ("P", "", "", 1, "", 0, 0.0, 1.0, 0.0);
    const uint32_t bits[] = { 0x1, 0x2, 0x4, 0x8, 0x10000, 0x40000 };
    constexpr int rounds = 20000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    std::vector<std::atomic<int>> taken (std::size (bits));
    std::vector<std::thread> threads;
    std::atomic<bool> timedOut { false };

    for (size_t k = 0; k < std::size (bits); ++k)
    {
        const uint32_t bit = bits[k];

        threads.emplace_back ([&p, &timedOut, bit, deadline]
        {
            for (int round = 0; round < rounds && ! timedOut; ++round)
            {
                p.setChangeBits (bit);

                while (p.testChangeBit (bit) && ! timedOut)
                {
                    if (std::chrono::steady_clock::now() > deadline)
                        timedOut = true;
                    std::this_thread::yield();
                }
            }
        });

        threads.emplace_back ([&p, &taken, &timedOut, k, bit, deadline]
        {
            while (taken[k] < rounds && ! timedOut)
            {
                if (p.testAndClearChangeBit (bit))
                    ++taken[k];
                else if (std::chrono::steady_clock::now() > deadline)
                    timedOut = true;
                else
                    std::this_thread::yield();
            }
        });
    }

    for (auto& t : threads)
        t.join();

    EXPECT_FALSE (timedOut) << "a consumer never saw a bit that its producer had set";

    for (size_t k = 0; k < std::size (bits); ++k)
        EXPECT_EQ (taken[k].load(), rounds) << "bit 0x" << std::hex << bits[k];

    EXPECT_FALSE (p.testChangeBit (0xFFFFFFFFu));
}

// Value setters on one thread, the three consumers on others: every consumer sees the last change.
TEST (ParameterChangeBits, EveryConsumerSeesTheFinalValue)
{
    Parameter p ("P", "", "", 3, "", 0, 0.0, 1000.0, 0.0);
    std::atomic<bool> done { false };
    std::vector<std::thread> consumers;
    std::vector<double> lastSeen (3, -1.0);

    for (int c = 0; c < 3; ++c)
    {
        consumers.emplace_back ([&, c]
        {
            const uint32_t bit = 1u << c;

            for (;;)
            {
                const bool finished = done.load();

                if (p.testAndClearChangeBit (bit))
                    lastSeen[(size_t) c] = p.getValue();
                else if (finished)
                    break;
                else
                    std::this_thread::yield();
            }
        });
    }

    for (int i = 1; i <= 20000; ++i)
        p.setValue (0, (double) (i % 1000) + 0.5);

    p.setValue (0, 777.0);
    done = true;

    for (auto& t : consumers)
        t.join();

    for (int c = 0; c < 3; ++c)
        EXPECT_EQ (lastSeen[(size_t) c], 777.0) << "consumer " << c;
}
