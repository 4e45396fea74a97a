// Host parameter adapters and programs as JUCE's wrapper sees them.
#include "processor_test_support.h"

using namespace ProductParam;
using namespace proctest;

TEST (ProcessorAdapters, OneAdapterPerParameterWithTheIdentifierAsId)
{
    QfrVorelOeAudioProcessor p;
    const auto& params = p.getParameters();
    // The count must match exactly: the loop indexes the first 44 entries, and hostParameters is
    // later expected to hold the same number of adapters.
    ASSERT_EQ (params.size(), 44) << "no meter parameter under VST3";
    for (int i = 0; i < 44; ++i)
    {
        auto* adapter = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (adapter, nullptr);
        // The adapter's index matches its position in the host list, so the list position, the
        // model index and the adapter agree for every parameter.
        EXPECT_EQ (adapter->getParameterIndex(), i);
        // JUCE's VST3 wrapper hashes this string into the parameter's VST3 id.
        EXPECT_EQ (adapter->paramID, p.param (i).getName());
        // A limit of 3 is passed on purpose, so any short name longer than three characters would
        // show whether it gets truncated.
        EXPECT_EQ (adapter->getName (3), p.param (i).getShortName()) << "the length limit is not applied";
        EXPECT_EQ (adapter->getLabel(), p.param (i).getUnit());
        // Automatability is not stored in the adapter but follows the model parameter's flags, so
        // every index is compared against those flags.
        EXPECT_EQ (adapter->isAutomatable(), (p.param (i).getFlags() & 0x04) == 0);
    }
    // Pointer identity: the host bypass is the MasterBypass adapter itself, not a separate
    // parameter.
    EXPECT_EQ (p.getBypassParameter(), params[MasterBypass]);
    EXPECT_EQ (p.hostParameters.size(), 44u);
}

TEST (ProcessorAdapters, StepsAndTextsFollowTheParameterKind)
{
    QfrVorelOeAudioProcessor p;
    auto* ratio = p.hostParameters[(size_t) Ratio];
    EXPECT_FALSE (ratio->isDiscrete());
    // A continuous parameter reports JUCE's default step count and has no value strings, so hosts
    // show it as a smooth range.
    EXPECT_EQ (ratio->getNumSteps(), 0x7fffffff);
    EXPECT_TRUE (ratio->getAllValueStrings().isEmpty());

    auto* limOn = p.hostParameters[(size_t) LimOn];
    EXPECT_TRUE (limOn->isBoolean());
    EXPECT_EQ (limOn->getNumSteps(), 2);

    auto* mode = p.hostParameters[(size_t) StereoMode];
    EXPECT_TRUE (mode->isDiscrete());
    EXPECT_FALSE (mode->isBoolean());
    // Seven choices in the listed order; normalised 0 gives the first, and the current value is
    // the last.
    EXPECT_EQ (mode->getNumSteps(), 7);
    EXPECT_EQ (mode->getAllValueStrings().joinIntoString ("|"), "Mono|Left|Right|Sum|Diff|Sum Diff|Stereo");
    EXPECT_EQ (mode->getText (0.0f, 2), "Mono");
    EXPECT_EQ (mode->getCurrentValueAsText(), "Stereo");
}

// JUCE's wrapper applies whatever getValueForText answers: text that does not parse must keep
// the current value instead of sending the parameter to its minimum.
TEST (ProcessorAdapters, TextThatDoesNotParseKeepsTheCurrentValue)
{
    QfrVorelOeAudioProcessor p;
    // The value is set by text first, so the checks below compare against a known value that was
    // set on purpose.
    setByText (p, Threshold, "-31.5");
    auto* threshold = p.hostParameters[(size_t) Threshold];
    const float current = threshold->getValue();

    // The cases are empty text, a word, the literal "nan" and a sign with no digits.
    for (const char* text : { "", "loud", "nan", "--" })
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (threshold->getValueForText (text), current);
    }
    EXPECT_NE (threshold->getValueForText ("-12.0"), current);
    // A value that parses round-trips to the same one-decimal text.
    EXPECT_EQ (threshold->getText (threshold->getValueForText ("-12.0"), 16), "-12.0");
}

// Host automation raises the engine and editor bits but not the host's own.
TEST (ProcessorAdapters, HostAutomationIsNotSentBackToTheHost)
{
    QfrVorelOeAudioProcessor p;
    auto& threshold = p.param (Threshold);
    // All consumer bits are cleared first, so only the bits raised by setValue are seen.
    threshold.testAndClearChangeBit (Parameter::changeAllConsumers);
    p.hostParameters[(size_t) Threshold]->setValue (0.25f);
    EXPECT_TRUE (threshold.testChangeBit (Parameter::changeEngine));
    EXPECT_TRUE (threshold.testChangeBit (Parameter::changeEditor));
    EXPECT_FALSE (threshold.testChangeBit (Parameter::changeHost));
    EXPECT_FLOAT_EQ (p.hostParameters[(size_t) Threshold]->getValue(), 0.25f);
}

TEST (ProcessorAdapters, ProgramsAreTheBankSlots)
{
    QfrVorelOeAudioProcessor p;
    // There is one program per bank slot, and slot 0 is selected at construction.
    ASSERT_EQ (p.getNumPrograms(), 38);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getCurrentProgram(), 0);

    auto f = makePrepared();
    applyAll (*f);
    f->setCurrentProgram (6);
    EXPECT_EQ (f->getCurrentProgram(), 6);
    const auto& slot = f->controller.getManager().bank[6];
    // Only parameters without flagNotRecalled are compared, because the others are not expected to
    // follow the slot.
    for (int i = 0; i < f->numModelParameters(); ++i)
    {
        if ((f->param (i).getFlags() & Parameter::flagNotRecalled) == 0)
        {
            // Values are compared as text, so they are checked at display resolution rather than
            // as raw floats.
            EXPECT_EQ (f->param (i).getValueText(), f->param (i).getText (slot.getValue (i))) << f->param (i).getName();
        }
    }

    // An empty user slot changes nothing.
    setByText (*f, Threshold, "-31.5");
    // Slot 20 is empty here, so both the program index and the hand-set threshold must survive
    // this request.
    f->setCurrentProgram (20);
    EXPECT_EQ (f->getCurrentProgram(), 6);
    EXPECT_EQ (textOf (*f, Threshold), "-31.5");
}

// A program chosen by the host is announced to the host's parameter view from the message thread.
TEST (ProcessorAdapters, AProgramChangeIsAnnouncedOncePerChangedParameter)
{
    auto p = makePrepared();
    // Host bits are cleared first, so every announcement counted comes from the program change.
    for (int i = 0; i < 44; ++i)
        p->param (i).testAndClearChangeBit (Parameter::changeHost);
    HostChangeCounter counter;
    p->addListener (&counter);
    p->setCurrentProgram (6);
    // Announcements are delivered on the message thread, so the dispatch loop runs ten times for
    // up to 10 ms each before counting.
    for (int k = 0; k < 10; ++k)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    p->removeListener (&counter);

    const auto& opto = p->controller.getManager().bank[6];
    const auto& def = p->controller.getManager().bank[0];
    int announced = 0;
    for (int i = 0; i < 44; ++i)
    {
        EXPECT_LE (counter.counts[(size_t) i], 1) << p->param (i).getName();
        // A recalled parameter whose value differs between slots 6 and 0 must be announced exactly
        // once; an unchanged one may be announced or not.
        if (opto.getValue (i) != def.getValue (i) && (p->param (i).getFlags() & Parameter::flagNotRecalled) == 0)
        {
            EXPECT_EQ (counter.counts[(size_t) i], 1) << p->param (i).getName();
        }
        announced += counter.counts[(size_t) i];
    }
    // At least one announcement is required, so the test cannot pass with no announcements at all.
    EXPECT_GT (announced, 0);
}
