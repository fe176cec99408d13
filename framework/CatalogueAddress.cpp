#include "framework/CatalogueAddress.h"

#include <cstdlib>

namespace
{
struct Parts
{
    juce::String scheme, host;
    int port = 0;
    bool valid = false;
    bool hasUserInfo = false;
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

    p.hasUserInfo = authority.containsChar ('@');

    if (authority.isEmpty() || p.hasUserInfo)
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

struct Choice
{
    juce::String address;
    std::optional<CatalogueAddress::Refusal> refusal;
};

Choice choose (const char* fromEnvironment)
{
    if (fromEnvironment != nullptr)
    {
        const auto candidate = juce::String::fromUTF8 (fromEnvironment).trim();
        const auto reason = CatalogueAddress::whyRefused (candidate);

        if (reason.isEmpty())
            return { candidate, std::nullopt };

        return { juce::String (VORN_CATALOGUE_DEFAULT_URL), CatalogueAddress::Refusal { candidate, reason } };
    }

    return { juce::String (VORN_CATALOGUE_DEFAULT_URL), std::nullopt };
}

Choice& chosen()
{
    static Choice choice = choose (std::getenv ("VORN_CATALOGUE_URL"));
    return choice;
}
} // namespace

bool CatalogueAddress::isAcceptable (const juce::String& address)
{
    return whyRefused (address).isEmpty();
}

juce::String CatalogueAddress::whyRefused (const juce::String& address)
{
    const auto p = split (address.trim());

    if (p.hasUserInfo)
        return "A catalogue address may not carry a user name or password.";

    if (p.valid && p.scheme == "http" && ! isLoopback (p.host))
        return "Plain http is accepted only for this computer (127.0.0.1 or localhost); "
               "any other catalogue needs an https address.";

    if (! p.valid)
        return "This is not an https address, and only https addresses are accepted "
               "(or http for this computer: 127.0.0.1 or localhost).";

    return {};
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
    return chosen().address;
}

std::optional<CatalogueAddress::Refusal> CatalogueAddress::getRefusal()
{
    return chosen().refusal;
}

void CatalogueAddress::chooseForTesting (const char* environmentValue)
{
    chosen() = choose (environmentValue);
}

juce::String CatalogueAddress::getOrigin()
{
    return originOf (get());
}
