#include "processor/KeyNames.h"

const juce::StringArray& KeyNames::all()
{
    static const juce::StringArray names { "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#" };
    return names;
}

juce::String KeyNames::nameOf (int index)
{
    return juce::isPositiveAndBelow (index, numKeys) ? all()[index] : juce::String();
}

int KeyNames::indexOf (const juce::String& name)
{
    return all().indexOf (name);
}
