#pragma once

#include <juce_core/juce_core.h>

namespace pluvex
{
class Preferences;
}

/** The page's zoom, from the stored "resolution" preference (a percentage: 100 is the
    page's design size) to the factor that the page, the editor and the editor's stored
    size all use. Every reader of the preference goes through here, so the page and the
    editor never disagree about the zoom: the fraction is kept (125.5 is the zoom 1.255
    everywhere), and the one rounding is to the six decimals that the page's start-up
    script writes.

    Threading: plain functions; `read` on the message thread (it may store the default).
*/
namespace PageZoom
{
constexpr double defaultPercent = 100.0;
constexpr double minimumPercent = 50.0;
constexpr double maximumPercent = 200.0;

/** The percentage a stored value stands for: the default for anything that is no
    usable number (missing, not finite, 0), otherwise the value within 50..200. */
double percentOf (const juce::var& stored);

/** The zoom factor of a percentage, to six decimals. */
double toZoom (double percent);

/** The zoom of the stored preference; stores the default when it is missing. */
double read (pluvex::Preferences& preferences);

/** The stored preference's percentage, as percentOf gives it. */
double readPercent (pluvex::Preferences& preferences);
} // namespace PageZoom
