#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Where the catalogue page lives.

    A setting of the product: the address built in (VORN_CATALOGUE_URL at configure
    time, an https address), unless the environment variable VORN_CATALOGUE_URL names
    another one when the address is first asked for. Only https addresses are taken,
    and http ones for loopback hosts (a local demo or test catalogue). An address in
    the variable that is not taken is refused: get() stays the built-in address, and
    getRefusal() names the refused one with the reason, for the page to show instead
    of a catalogue that nobody asked for. The page's origin is the only one the web
    view trusts.

    Threading: message thread (the address is fixed on first use, for the program's life).
*/
class CatalogueAddress
{
public:
    /** An address from the environment that was not taken, and why, in plain words. */
    struct Refusal
    {
        juce::String address, reason;
    };

    /** The page's address. */
    static juce::String get();

    /** The page's origin as a browser writes it ("https://host" or "http://127.0.0.1:8000"). */
    static juce::String getOrigin();

    /** The address that VORN_CATALOGUE_URL named, when it was refused; nothing when the
        variable was unset or its address taken. */
    static std::optional<Refusal> getRefusal();

    /** Whether `address` may serve as the catalogue: https, or http on a loopback host. */
    static bool isAcceptable (const juce::String& address);

    /** Why `address` may not serve as the catalogue; empty when it may. */
    static juce::String whyRefused (const juce::String& address);

    /** Chooses again, as on first use, as if VORN_CATALOGUE_URL held `environmentValue`
        (nullptr: unset), for the rest of the process. For tests. */
    static void chooseForTesting (const char* environmentValue);

    /** The origin of an address (scheme, host and any port that is not the scheme's own). */
    static juce::String originOf (const juce::String& address);
};
