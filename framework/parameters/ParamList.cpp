#include "ParamList.h"

#include <algorithm>

ParamList::ParamList (int count)
    : parameters ((size_t) std::max (0, count)),
      numParameters (std::max (0, count))
{
}

ParamList::~ParamList()
{
    for (auto i = parameters.size(); i > 0; --i)
        parameters[i - 1].reset();
}

void ParamList::setParameter (int index, std::unique_ptr<Parameter> parameter)
{
    if (index >= 0 && index < numParameters)
        parameters[(size_t) index] = std::move (parameter);
}

Parameter* ParamList::getParameterIfSet (int index) const noexcept
{
    if (index >= 0 && index < numParameters)
        return parameters[(size_t) index].get();

    return nullptr;
}

Parameter& ParamList::getParameter (int index) const noexcept
{
    if (auto* p = getParameterIfSet (index))
        return *p;

    return Parameter::getInvalidParameter();
}
