#include "framework/CatalogueAddress.h"

#include <cstdlib>

namespace
{
struct Parts
{
    juce::String scheme, host;
    int port = 0;
    bool valid = false;
};

// juce::URL keeps the user-info and the port in its "domain"; split the authority here.
Parts split (const juce::String& address)
{
    Parts p;
    p.scheme = address.upToFirstOccurrenceOf ("://", false, false).toLowerCase();

    if (! address.contains ("://"))
        return p;

    auto authority = address.fromFirstOccurrenceOf ("://", false, false)
                         .upToFirstOccurrenceOf ("/", false, false)
                         .upToFirstOccurrenceOf ("?", false, false)
                         .upToFirstOccurrenceOf ("#", false, false);

    if (authority.isEmpty() || authority.containsChar ('@'))
        return p; // user-info in an address is a classic way to disguise the host

    juce::String portText;

    if (authority.startsWithChar ('['))
    {
        p.host = authority.upToFirstOccurrenceOf ("]", true, false);
        portText = authority.fromFirstOccurrenceOf ("]", false, false).fromFirstOccurrenceOf (":", false, false);
    }
    else
    {
        p.host = authority.upToFirstOccurrenceOf (":", false, false);
        portText = authority.fromFirstOccurrenceOf (":", false, false);
    }

    p.host = p.host.toLowerCase();

    if (portText.isNotEmpty())
    {
        if (! portText.containsOnly ("0123456789") || portText.length() > 5 || portText.getIntValue() > 65535)
            return p;

        p.port = portText.getIntValue();
    }

    p.valid = p.host.isNotEmpty() && (p.scheme == "https" || p.scheme == "http");
    return p;
}

bool isLoopback (const juce::String& host)
{
    return host == "localhost" || host == "[::1]"
        || (host.startsWith ("127.") && juce::IPAddress (host).toString() == host);
}
} // namespace

bool CatalogueAddress::isAcceptable (const juce::String& address)
{
    const auto p = split (address.trim());
    return p.valid && (p.scheme == "https" || isLoopback (p.host));
}

juce::String CatalogueAddress::originOf (const juce::String& address)
{
    const auto p = split (address.trim());

    if (! p.valid)
        return {};

    const auto defaultPort = p.scheme == "https" ? 443 : 80;
    return p.scheme + "://" + p.host + (p.port != 0 && p.port != defaultPort ? ":" + juce::String (p.port) : "");
}

juce::String CatalogueAddress::get()
{
    static const juce::String address = []
    {
        if (const auto* fromEnvironment = std::getenv ("VORN_CATALOGUE_URL"))
        {
            const auto candidate = juce::String::fromUTF8 (fromEnvironment).trim();

            if (isAcceptable (candidate))
                return candidate;

            DBG ("VORN_CATALOGUE_URL ignored (https, or http on a loopback host): " << candidate);
        }

        return juce::String (VORN_CATALOGUE_DEFAULT_URL);
    }();

    return address;
}

juce::String CatalogueAddress::getOrigin()
{
    return originOf (get());
}
