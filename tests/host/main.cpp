/*
 * Runs all tests inside a host environment under a temporary home directory, then deletes that
 * directory.
 */
#include "HostHarness.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const auto home = qfrhost::useTemporaryHome();
    int result = 0;
    {
        qfrhost::ScopedHostEnvironment environment;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
