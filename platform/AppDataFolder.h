#pragma once

#include <juce_core/juce_core.h>

/** Where the product keeps its preferences and presets.

    The shared application-data folder that other platforms offer has no writable
    counterpart here (JUCE maps it to /opt), so the folder lives in the user's data
    folder: $XDG_DATA_HOME, else ~/.local/share, then "VORN INC/Vorn". The base is
    never empty: an empty base would put the files at the root of the file system.

    Threading: any thread; reads the environment each time.
*/
class AppDataFolder
{
public:
    /** The application-data folder (not created here). */
    static juce::File get();

    /** The base folder that holds the company folder. */
    static juce::File getBase();
};
