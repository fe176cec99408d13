#include "framework/CatalogueAddress.h"

#include "tests/support/CatalogueTestServer.h"

#include <gtest/gtest.h>

TEST (CatalogueAddress, AcceptsHttpsAndLoopbackHttpOnly)
{
    struct Case { const char* address; bool acceptable; const char* origin; };
    const Case cases[] = {
        { "https://catalogue.example/page?x=1", true, "https://catalogue.example" },
        { "https://Catalogue.Example:443/", true, "https://catalogue.example" },
        { "https://catalogue.example:8443/a", true, "https://catalogue.example:8443" },
        { "http://127.0.0.1:8000/demo/", true, "http://127.0.0.1:8000" },
        { "http://localhost:80/", true, "http://localhost" },
        { "http://[::1]:9000/", true, "http://[::1]:9000" },
        { "http://catalogue.example/", false, "http://catalogue.example" },
        { "http://127.0.0.1.evil.example/", false, "http://127.0.0.1.evil.example" },
        { "http://user@127.0.0.1/", false, "" },
        { "https://catalogue.example:99999/", false, "" },
        { "file:///etc/passwd", false, "" },
        { "javascript:alert(1)", false, "" },
        { "", false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        EXPECT_EQ (CatalogueAddress::isAcceptable (c.address), c.acceptable);
        EXPECT_EQ (CatalogueAddress::originOf (c.address), juce::String (c.origin));
    }
}

TEST (CatalogueAddress, TheEnvironmentOverridesTheBuiltInAddress)
{
    EXPECT_EQ (CatalogueAddress::get(), catalogueServer().url ("/catalogue"));
    EXPECT_EQ (CatalogueAddress::getOrigin(), catalogueServer().origin());
    EXPECT_TRUE (CatalogueAddress::isAcceptable (VORN_CATALOGUE_DEFAULT_URL));
}

TEST (CatalogueAddress, ARefusedAddressFromTheEnvironmentIsNamedWithItsReason)
{
    struct Case { const char* environment; const char* refused; const char* reasonPart; };
    const Case cases[] = {
        { "http://catalogue.example/page", "http://catalogue.example/page", "only for this computer" },
        { " http://192.168.1.20:8000/ ", "http://192.168.1.20:8000/", "only for this computer" },
        { "https://user:secret@catalogue.example/", "https://user:secret@catalogue.example/", "user name or password" },
        { "catalogue.example", "catalogue.example", "not an https address" },
        { "file:///etc/passwd", "file:///etc/passwd", "not an https address" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.environment);
        CatalogueAddress::chooseForTesting (c.environment);
        const auto refusal = CatalogueAddress::getRefusal();
        ASSERT_TRUE (refusal.has_value());
        EXPECT_EQ (refusal->address, juce::String (c.refused));
        EXPECT_TRUE (refusal->reason.contains (c.reasonPart)) << refusal->reason;
        EXPECT_EQ (refusal->reason, CatalogueAddress::whyRefused (c.refused));

        // Nothing else is trusted in its place.
        EXPECT_EQ (CatalogueAddress::get(), juce::String (VORN_CATALOGUE_DEFAULT_URL));
    }

    for (const char* taken : { "https://catalogue.example/", (const char*) nullptr })
    {
        CatalogueAddress::chooseForTesting (taken);
        EXPECT_FALSE (CatalogueAddress::getRefusal().has_value());
        EXPECT_TRUE (CatalogueAddress::whyRefused (CatalogueAddress::get()).isEmpty());
    }

    CatalogueAddress::chooseForTesting (catalogueServer().url ("/catalogue").toRawUTF8());
}
