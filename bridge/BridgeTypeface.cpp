#include "bridge/BridgeTypeface.h"

#include "VornWebAssets.h"

JUCE_IMPLEMENT_SINGLETON (BridgeTypeface)

BridgeTypeface::BridgeTypeface()
    : typeface (juce::Typeface::createSystemTypefaceFor (VornWebAssets::InterRegular_otf,
                                                         (size_t) VornWebAssets::InterRegular_otfSize))
{
}

BridgeTypeface::~BridgeTypeface()
{
    clearSingletonInstance();
}

juce::Typeface::Ptr BridgeTypeface::get()
{
    return getInstance()->typeface;
}
