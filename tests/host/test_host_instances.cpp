// The process-wide instance registry seen through a host: instances loaded and released on
// several threads keep their user names unique, and every name is free again once its instance
// is gone. A user name travels in the plug-in state, which is how a host sees it.
#include "test_host_support.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace hosttest;

namespace
{
// The user-chosen name in the instance's state; empty while its name is automatic.
juce::String userNameOf (juce::AudioPluginInstance& instance)
{
    const auto block = pluginBlockOf (qfrhost::getComponentState (instance));

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
        return xml->getStringAttribute ("instanceName");

    return {};
}

// Hands the instance its own state with the user name set, as a host restoring a project does.
void giveUserName (juce::AudioPluginInstance& instance, const juce::String& name)
{
    const auto block = pluginBlockOf (qfrhost::getComponentState (instance));
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    if (xml == nullptr)
        return;

    xml->setAttribute ("instanceName", name);
    qfrhost::setComponentState (instance, frameXmlText (xml->toString(), true));
}

juce::String workerName (int thread, int round)
{
    return "W" + juce::String (thread) + "r" + juce::String (round) + "x";
}
}

TEST (HostInstances, RegistryStaysConsistentWhileInstancesComeAndGoOnSeveralThreads)
{
    constexpr int threadCount = 3;
    constexpr int rounds = 4;

    const auto descriptions = qfrhost::scanBundle (QFR_BUNDLE_PATH);
    ASSERT_FALSE (descriptions.isEmpty());
    const auto description = descriptions.getReference (0);

    auto keeper = load();
    ASSERT_NE (keeper, nullptr);
    giveUserName (*keeper, "Keeper");
    ASSERT_EQ (userNameOf (*keeper), "Keeper");

    std::mutex problemsLock;
    juce::StringArray problems;
    const auto report = [&] (const juce::String& problem)
    {
        const std::lock_guard<std::mutex> guard (problemsLock);
        problems.add (problem);
    };

    std::atomic<int> finished { 0 };
    std::vector<std::thread> workers;

    for (int t = 0; t < threadCount; ++t)
    {
        workers.emplace_back ([&, t]
        {
            juce::VST3PluginFormat format;

            for (int r = 0; r < rounds; ++r)
            {
                juce::String error;
                auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);

                if (instance == nullptr)
                {
                    report ("no instance: " + error);
                    continue;
                }

                const auto name = workerName (t, r);
                giveUserName (*instance, name);

                if (userNameOf (*instance) != name)
                    report (name + " was refused: " + userNameOf (*instance));

                // A name that a live instance holds is never given twice.
                giveUserName (*instance, "Keeper");

                if (userNameOf (*instance) != name)
                    report (name + " took the keeper's name: " + userNameOf (*instance));

                instance.reset();
            }

            finished.fetch_add (1);
        });
    }

    // JUCE's hosting creates, restores and releases instances on the message thread: keep it running.
    const bool done = qfrhost::pumpUntil ([&] { return finished.load() == threadCount; }, 300000);

    for (auto& w : workers)
        w.join();

    ASSERT_TRUE (done);
    EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n").toStdString();

    // Every released instance left the registry: its name is free again.
    auto probe = load();
    ASSERT_NE (probe, nullptr);

    for (int t = 0; t < threadCount; ++t)
    {
        for (int r = 0; r < rounds; ++r)
        {
            giveUserName (*probe, workerName (t, r));
            EXPECT_EQ (userNameOf (*probe), workerName (t, r));
        }
    }

    giveUserName (*probe, "Keeper");
    EXPECT_NE (userNameOf (*probe), "Keeper") << "the keeper is still alive";

    keeper.reset();
    giveUserName (*probe, "Keeper");
    EXPECT_EQ (userNameOf (*probe), "Keeper") << "the keeper's name is free once it is gone";
}
