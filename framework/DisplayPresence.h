#pragma once

namespace pluvex
{
/** Whether the desktop has a display to show windows on. Without one, JUCE's own
    windows and dialogs crash, so a dialog that cannot be shown counts as cancelled.

    Threading: message thread.
*/
bool hasDisplay();

} // namespace pluvex
