#include "framework/DisplayPresence.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace pluvex
{
bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

} // namespace pluvex
