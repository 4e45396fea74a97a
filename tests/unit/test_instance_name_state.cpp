// A name the user gave an instance travels with the plug-in state; an automatic one does not.
#include "processor_test_support.h"

#include <gtest/gtest.h>

TEST (InstanceNameState, UserNameSurvivesAStateRoundTrip)
{
    // Declared outside the block so the saved bytes outlive the original processor, which is
    // destroyed at the closing brace; the restored name can then come only from the state.
    juce::MemoryBlock saved;
    {
        auto original = proctest::makePrepared();
        // The false argument marks the name as the user's own rather than automatic, and only such
        // a name is carried over by a load.
        original->setInstanceName ("Kick Bus", false);
        ASSERT_EQ (original->getInstanceName(), "Kick Bus");
        saved = proctest::stateOf (*original);
    }

    auto restored = proctest::makePrepared();
    restored->setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (restored->getInstanceName(), "Kick Bus");
    EXPECT_FALSE (restored->isInstanceNameAutomatic());

    // Saved again, the name is still there: a project saved twice keeps it.
    auto again = proctest::makePrepared();
    const auto resaved = proctest::stateOf (*restored);
    // The restored processor is destroyed before the second load, so that load cannot take the
    // name from a live instance.
    restored.reset();
    again->setStateInformation (resaved.getData(), (int) resaved.getSize());
    EXPECT_EQ (again->getInstanceName(), "Kick Bus");
}

TEST (InstanceNameState, NonAsciiUserNameSurvivesAStateRoundTrip)
{
    // Non-ASCII UTF-8 bytes check that the name is not narrowed or mangled on its way through the
    // state.
    const auto name = juce::String (juce::CharPointer_UTF8 ("B\xc3\xa4sse \xd0\x92\xd0\xbe\xd0\xba\xd0\xb0\xd0\xbb"));
    juce::MemoryBlock saved;
    {
        auto original = proctest::makePrepared();
        original->setInstanceName (name, false);
        saved = proctest::stateOf (*original);
    }

    auto restored = proctest::makePrepared();
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored->getInstanceName(), name);
}

TEST (InstanceNameState, AutomaticNameIsNotCarriedOver)
{
    auto original = proctest::makePrepared();
    ASSERT_TRUE (original->isInstanceNameAutomatic());
    const auto saved = proctest::stateOf (*original);
    const auto originalName = original->getInstanceName();

    auto restored = proctest::makePrepared();
    // Read before loading, so the check below shows the load kept this instance's own automatic
    // name instead of copying the original's.
    const auto ownName = restored->getInstanceName();
    restored->setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_TRUE (restored->isInstanceNameAutomatic());
    EXPECT_EQ (restored->getInstanceName(), ownName);
    // The original is checked too, because saving its state must not change its own name.
    EXPECT_EQ (original->getInstanceName(), originalName);
}
