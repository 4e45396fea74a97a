// Unit tests run with HOME in a temporary folder and JUCE's message machinery up.
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // mkdtemp: test processes run in parallel and must never share a home.
    char pattern[] = "/tmp/qfr-unit-home-XXXXXX";
    if (mkdtemp (pattern) == nullptr)
        return 1;
    const juce::File home (pattern);
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    const int result = [&] {
        juce::ScopedJuceInitialiser_GUI juceInit;
        return RUN_ALL_TESTS();
    }();
    home.deleteRecursively();
    return result;
}
