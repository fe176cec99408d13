#pragma once

#include "tests/host/PluginTestHost.h"

#include <iosfwd>
#include <vector>

/** One built plug-in module that the validation suite checks, and what the suite needs
    to know about it beyond what a host can ask the module. */
struct ValidatedModule
{
    /** How the module's editor shows itself. */
    enum class Editor
    {
        webPage,       // a web view that loads the catalogue page (the suite serves one)
        plainComponent // native components only
    };

    /** How the suite makes the module's engine play while blocks run. */
    enum class Sample
    {
        cataloguePage, // the catalogue page asks for a served sample, as a user's click does
        none           // nothing a host can reach starts one: blocks run without a sample
    };

    const char* name; // the test name's suffix: letters, digits and underscores
    PluginTestHost::Format format;
    const char* path;
    Editor editor;
    Sample sample;

    juce::File file() const { return juce::File (path); }
};

/** Every built module the suite validates: one line each in ValidatedModule.cpp. */
const std::vector<ValidatedModule>& validatedModules();

// Names the module in test listings.
void PrintTo (const ValidatedModule&, std::ostream*);
