#include "tests/host/EditorWindow.h"
#include "tests/host/PluginTestHost.h"
#include "tests/support/CatalogueTestServer.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/WebViewTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

// Names the format in test listings; defined beside the other host tests.
void PrintTo (PluginTestHost::Format, std::ostream*);

namespace
{
using Format = PluginTestHost::Format;

/** The installed module of the format, as tests/install/check_install.py names it. */
juce::File installedModule (Format format)
{
    const char* value = std::getenv (format == Format::vst3 ? "VORN_INSTALLED_VST3" : "VORN_INSTALLED_VST2");
    return value != nullptr && juce::File::isAbsolutePath (value) ? juce::File (value) : juce::File();
}

/** The program file of a process, the real one behind any links. */
juce::File programOf (pid_t pid)
{
    return juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget();
}

class InstalledPluginPeer : public ::testing::TestWithParam<Format>
{
};
} // namespace

// Run by tests/install/check_install.py after scripts/install: the module loads from
// where the install put it, and its editor's page runs in the helper installed beside it.
TEST_P (InstalledPluginPeer, LoadsFromItsInstallFolderAndShowsThePageThroughTheHelperBesideIt)
{
    const auto module = installedModule (GetParam());

    if (module == juce::File())
        GTEST_SKIP() << "run by the install test, with the installed modules named";

    if (const char* d = std::getenv ("DISPLAY"); d == nullptr || *d == 0)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    auto& server = catalogueServer();
    ASSERT_TRUE (server.isRunning());
    server.setPage ("/catalogue", "<!doctype html><script>fetch ('/loaded')</script>catalogue");

    PluginTestHost host (GetParam(), module);
    const auto loaded = host.load();
    ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
    auto& plugin = host.getPlugin();

    EditorWindow editor (plugin);
    ASSERT_TRUE (editor.isOpen());

    const auto pageLoaded = [&server]
    {
        for (const auto& request : server.getRequests())
            if (request.path == "/loaded")
                return true;

        return false;
    };

    EXPECT_TRUE (runMessageLoopUntil (pageLoaded, 20000)) << "the page never ran";

    // The helper that runs it is the installed one: beside the module, inside the bundle
    // for a VST3.
    const auto helpers = webview_test::ownHelpers();
    ASSERT_EQ (helpers.size(), 1u);
    const auto folder = GetParam() == Format::vst3 ? module.getChildFile ("Contents/x86_64-linux") : module.getParentDirectory();
    EXPECT_EQ (programOf (helpers[0]), folder.getChildFile (VORN_WEBVIEW_HELPER_NAME).getLinkedTarget());

    editor.close();
}

INSTANTIATE_TEST_SUITE_P (Formats, InstalledPluginPeer, ::testing::Values (Format::vst3, Format::vst2),
                          [] (const auto& instance) { return PluginTestHost::getName (instance.param).toStdString(); });
