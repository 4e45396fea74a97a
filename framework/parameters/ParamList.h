// An ordered, fixed-size list of owned parameters. A lookup outside the list (or of an entry not
// yet filled) returns the process-wide fallback parameter "invalid", never null.
#pragma once

#include "Parameter.h"

#include <memory>
#include <vector>

class ParamList
{
public:
    explicit ParamList (int count);
    virtual ~ParamList();

    // Stores the parameter at the index and destroys the one stored there before. A parameter
    // given for an index outside the list is not stored (and is destroyed with its pointer).
    virtual void setParameter (int index, std::unique_ptr<Parameter> parameter);

    int getNumParameters() const noexcept { return numParameters; }

    Parameter& getParameter (int index) const noexcept;
    // The stored entry, or nullptr for an index outside the list or an entry not yet filled.
    Parameter* getParameterIfSet (int index) const noexcept;

    bool isComplete() const noexcept { return complete; }
    void setComplete (bool isNowComplete) noexcept { complete = isNowComplete; }

protected:
    std::vector<std::unique_ptr<Parameter>> parameters;
    int numParameters = 0;
    bool complete = false;

private:
    JUCE_DECLARE_NON_COPYABLE (ParamList)
};
