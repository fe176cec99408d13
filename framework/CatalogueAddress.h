#pragma once

#include <juce_core/juce_core.h>

/** Where the catalogue page lives.

    A setting of the product: the address built in (VORN_CATALOGUE_URL at configure
    time, an https address), unless the environment variable VORN_CATALOGUE_URL names
    another one when the address is first asked for. Only https addresses are taken,
    and http ones for loopback hosts (a local demo or test catalogue); anything else in
    the variable is ignored. The page's origin is the only one the web view trusts.

    Threading: message thread (the address is fixed on first use, for the program's life).
*/
class CatalogueAddress
{
public:
    /** The page's address. */
    static juce::String get();

    /** The page's origin as a browser writes it ("https://host" or "http://127.0.0.1:8000"). */
    static juce::String getOrigin();

    /** Whether `address` may serve as the catalogue: https, or http on a loopback host. */
    static bool isAcceptable (const juce::String& address);

    /** The origin of an address (scheme, host and any port that is not the scheme's own). */
    static juce::String originOf (const juce::String& address);
};
