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
