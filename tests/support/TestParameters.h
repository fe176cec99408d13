#pragma once

#include "framework/ParameterManager.h"

/** A parameter description named after its id, as the parameter manager's tests
    declare theirs. */
inline pluvex::ParameterManager::ParamData makeParam (const char* id, pluvex::ParameterManager::ParamData::Type type,
                                                      juce::NormalisableRange<float> range, float def, bool host = true)
{
    pluvex::ParameterManager::ParamData d;
    d.id = id;
    d.name = id;
    d.type = type;
    d.range = range;
    d.defaultValue = def;
    d.isHostParameter = host;
    return d;
}
