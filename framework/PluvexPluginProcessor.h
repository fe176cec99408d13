#pragma once

#include <juce_core/juce_core.h>

namespace pluvex
{
class ParameterManager;

/** What library code needs from a product's processor.

    Threading: message thread.
*/
class PluvexPluginProcessor
{
public:
    virtual ~PluvexPluginProcessor() = default;

    virtual ParameterManager& getParameterManager() = 0;

    /** Saves the current state as a new preset of the given name in the user folder. */
    virtual void saveUserPreset (const juce::String& presetName) = 0;
};

} // namespace pluvex
