#pragma once

#include <juce_graphics/juce_graphics.h>
#include <juce_events/juce_events.h>

/** The Bridge's interface typeface (the embedded Inter font), made once per process
    on first use and released when the framework shuts down (with the other
    DeletedAtShutdown objects), not by a static destructor after it, when the
    framework's font machinery is already gone.

    Threading: any thread; the first use is serialised by the singleton's lock.
*/
class BridgeTypeface : private juce::DeletedAtShutdown
{
public:
    /** The typeface, or nullptr when the font could not be read. */
    static juce::Typeface::Ptr get();

    ~BridgeTypeface() override;

    JUCE_DECLARE_SINGLETON (BridgeTypeface, false)

private:
    BridgeTypeface();

    juce::Typeface::Ptr typeface;
};
