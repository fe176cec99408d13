#include "downloads/CatalogueNames.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

TEST (CatalogueNames, CleanTheCatalogueCharactersAndKeepTheNumberSign)
{
    struct Case { juce::String text, path, file; };

    const Case cases[] = {
        { "C# Bass 120bpm.wav", "C# Bass 120bpm.wav", "C# Bass 120bpm.wav" },
        { "a\"b@c,d;e:f<g>h*i^j|k?l", "abcdefghijkl", "abcdefghijkl" },
        { "/Vorn/Samples/F# Keys", "/Vorn/Samples/F# Keys", "VornSamplesF# Keys" },
        { "C:\\Packs\\Deep: House", "C:\\Packs\\Deep House", "CPacksDeep House" },
        { "..", "..", ".." },
        { "", "", "" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (CatalogueNames::legalPathName (c.text), c.path) << c.text;
        EXPECT_EQ (CatalogueNames::legalFileName (c.text), c.file) << c.text;
    }
}

TEST (CatalogueNames, LongNamesAreCutKeepingAShortExtension)
{
    const auto stem = juce::String::repeatedString ("x", 200);

    EXPECT_EQ (CatalogueNames::legalFileName (stem + ".wav"), stem.substring (0, 124) + ".wav");
    EXPECT_EQ (CatalogueNames::legalFileName (stem), stem.substring (0, 128));

    // A dot too far from the end is not an extension.
    const auto dotted = stem.substring (0, 100) + "." + stem.substring (0, 40);
    EXPECT_EQ (CatalogueNames::legalFileName (dotted), dotted.substring (0, 128));

    EXPECT_EQ (CatalogueNames::legalPathName ("C:" + juce::String::repeatedString ("/a", 600)).length(), 2 + 1024);
}
