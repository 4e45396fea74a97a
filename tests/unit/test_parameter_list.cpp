// The owning parameter list: replacement, bounds and the fallback for lookups outside it.
#include "framework/parameters/ParamList.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
    // Logs its id into a caller-owned vector when destroyed, which shows which objects the list
    // destroys and in what order.
    struct Tracked : Parameter
    {
        Tracked (int idToUse, std::vector<int>& log)
            : Parameter ("T" + juce::String (idToUse), "", "", 0, "", 0, 0.0, 1.0, 0.0), id (idToUse), destroyed (log) {}
        ~Tracked() override { destroyed.push_back (id); }

        int id;
        // This is a reference, so the log vector must outlive every Tracked that writes to it.
        std::vector<int>& destroyed;
    };
}

TEST (ParamList, StoresReplacesAndDestroysLastToFirst)
{
    std::vector<int> destroyed;

    {
        ParamList list (3);
        EXPECT_EQ (list.getNumParameters(), 3);
        EXPECT_FALSE (list.isComplete());

        for (int i = 0; i < 3; ++i)
            list.setParameter (i, std::make_unique<Tracked> (i, destroyed));

        // Replacing slot 1 destroys the object it held (id 1) at once, before the list itself goes
        // away.
        list.setParameter (1, std::make_unique<Tracked> (10, destroyed));
        EXPECT_EQ (destroyed, (std::vector<int> { 1 }));
        EXPECT_EQ (list.getParameter (1).getName(), "T10");

        list.setComplete (true);
        EXPECT_TRUE (list.isComplete());
    }

    // After the early 1, the list destroys its slots from last to first: 2, then 10 in slot 1,
    // then 0.
    EXPECT_EQ (destroyed, (std::vector<int> { 1, 2, 10, 0 }));
}

TEST (ParamList, IndicesOutsideTheListStoreNothingAndReadTheFallback)
{
    std::vector<int> destroyed;
    ParamList list (2);
    list.setParameter (0, std::make_unique<Tracked> (0, destroyed));

    // Out-of-range indices take nothing: the passed object is destroyed at once, which puts 5 and
    // then 6 in the log.
    list.setParameter (-1, std::make_unique<Tracked> (5, destroyed));
    list.setParameter (2, std::make_unique<Tracked> (6, destroyed));
    EXPECT_EQ (list.getParameter (0).getName(), "T0");
    EXPECT_EQ (destroyed, (std::vector<int> { 5, 6 }));   // not taken, not leaked

    auto& invalid = Parameter::getInvalidParameter();
    EXPECT_EQ (&list.getParameter (-1), &invalid);
    EXPECT_EQ (&list.getParameter (2), &invalid);
    // An empty slot also returns the shared fallback from getParameter, while getParameterIfSet
    // returns null for it.
    EXPECT_EQ (&list.getParameter (1), &invalid);   // not filled yet
    EXPECT_EQ (list.getParameterIfSet (1), nullptr);
    EXPECT_EQ (list.getParameterIfSet (7), nullptr);
    EXPECT_EQ (list.getParameterIfSet (0), &list.getParameter (0));
}

TEST (ParamList, NegativeCountMakesAnEmptyList)
{
    // A negative count gives zero slots, so every lookup returns the fallback.
    ParamList list (-4);
    EXPECT_EQ (list.getNumParameters(), 0);
    EXPECT_EQ (&list.getParameter (0), &Parameter::getInvalidParameter());
}
