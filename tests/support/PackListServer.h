#pragma once

#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#include <memory>

/** The loopback server of the pack-sync tests: it serves a folder of its own, where
    tests publish pack lists and the files they name (tests/support/local_http_server.py
    gives the ways to serve them: whole, chunked, short, slow, stalled...). The list
    builders take framework values, so a test can put any kind where the format wants
    a string.

    Threading: the test's thread. */
struct PackListServer
{
    explicit PackListServer (const juce::String& name)
    {
        root = TestEnvironment::home().getChildFile ("served-" + name);
        root.deleteRecursively();
        root.createDirectory();
        server = std::make_unique<LocalHttpServer> (root);
    }

    bool isRunning() const { return server->isRunning(); }
    juce::String url (const juce::String& path) const { return server->url (path); }

    /** Puts `bytes` of a pattern (differing with `seed`) under the name; its /files/ address. */
    juce::String addFile (const juce::String& name, int bytes = 5000, int seed = 1) const
    {
        juce::MemoryBlock data ((size_t) bytes);

        for (int i = 0; i < bytes; ++i)
            data[(size_t) i] = (char) ((i * 31 + seed * 17) % 253);

        root.getChildFile (name).replaceWithData (data.getData(), data.getSize());
        return url ("/files/" + name);
    }

    /** Publishes a list text under the name; its /files/ address. */
    juce::String publish (const juce::String& name, const juce::String& json) const
    {
        root.getChildFile (name).replaceWithText (json);
        return url ("/files/" + name);
    }

    static juce::var entry (const juce::var& folder, const juce::var& filename, const juce::var& address)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("folder", folder);
        object->setProperty ("filename", filename);
        object->setProperty ("type", "wav");
        object->setProperty ("url", address);
        return juce::var (object);
    }

    /** One list item with its entries in one group. */
    static juce::var item (const juce::var& id, const juce::String& title, const juce::Array<juce::var>& entries)
    {
        auto* pack = new juce::DynamicObject();
        pack->setProperty ("id", id);
        pack->setProperty ("title", title);

        auto* object = new juce::DynamicObject();
        object->setProperty ("pack", juce::var (pack));
        object->setProperty ("title", title);
        object->setProperty ("urls", juce::Array<juce::var> { juce::var (entries) });
        return juce::var (object);
    }

    static juce::String listOf (const juce::Array<juce::var>& items)
    {
        auto* list = new juce::DynamicObject();
        list->setProperty ("data", items);
        return juce::JSON::toString (juce::var (list), true);
    }

    juce::File root;
    std::unique_ptr<LocalHttpServer> server;
};
