/*
 * Checks how preset files become an ordered list of categories, how loading and saving move the
 * parameter state and the Curr_Preset record kept inside it, and what stays unchanged when either
 * fails. The fixture supplies a folder of its own and a processor with two parameters; writePreset
 * puts the processor's present state into a file and makeManager opens a PresetManager over both.
 * A new manager lists the files without being told to rescan, so most tests write their files
 * first and make the manager afterwards. The last test starts this program again as a process with
 * no display, whose body is the disabled PresetManagerPeer test.
 */
#include "framework/DisplayPresence.h"
#include "framework/PresetManager.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <filesystem>

using pluvex::ParameterManager;
using pluvex::PresetManager;
using Preset = PresetManager::Preset;

namespace
{
/** A processor whose state writer gives the parameter state, as a plug-in's does, or
    nothing, as the desktop program's does. */
class PresetTestProcessor : public TestProcessor
{
public:
    // One parameter is kept from the host and one is not, so the tests can show that a preset
    // restores both kinds. The range of 0 to 10 holds all the values they set.
    PresetTestProcessor()
    {
        ParameterManager::ParamData gain, hidden;
        gain.id = gain.name = "gain";
        gain.range = { 0.0f, 10.0f };
        hidden.id = hidden.name = "hidden";
        hidden.range = { 0.0f, 10.0f };
        hidden.isHostParameter = false;
        parameters.initialise ({ gain, hidden }, *this, "PARAMETERS");
    }

    // With writesNothing set, the destination stays as it came, which is how a save meets an empty
    // state.
    void getStateInformation (juce::MemoryBlock& destination) override
    {
        if (! writesNothing)
            parameters.writeState (destination);
    }

    ParameterManager parameters;
    bool writesNothing = false;
};

// Counts the notifications, so a test can tell one change of the list from two or from none.
struct RecordingListener : public PresetManager::PresetManagerListener
{
    void presetChanged (const Preset& preset) override { changedTo.add (preset.file); }
    void presetListChanged() override { ++listChanges; }

    juce::Array<juce::File> changedTo;
    int listChanges = 0;
};

// Gives posted notifications time to arrive before a listener's count is read.
void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// Keeps the order of the map, so comparing the result with a list of names checks the sorting too.
juce::StringArray categoriesOf (const PresetManager::PresetMap& map)
{
    juce::StringArray names;

    for (const auto& [category, presets] : map)
        names.add (category.toString());

    return names;
}

class PresetManagerTest : public ::testing::Test
{
protected:
    PresetManagerTest()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // A name already taken is skipped, so files left by an earlier run are not scanned along
        // with those of this test.
        folder = TestEnvironment::home().getChildFile ("presets").getNonexistentChildFile (test->name(), "").getChildFile ("Presets");
        folder.createDirectory();
    }

    /** A preset file holding the processor's state of the moment. */
    juce::File writePreset (const juce::String& relativePath)
    {
        const auto file = folder.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();

        juce::MemoryBlock state;
        // Asks the parameters directly and not getStateInformation, so writesNothing has no effect
        // on the files made here.
        processor.parameters.writeState (state);
        // Written in place: the long-name case has no room for a temporary sibling.
        file.deleteFile();
        // The stream would open an existing file at its end, hence the delete before it. The
        // unnamed stream closes the file at the end of this statement.
        juce::FileOutputStream (file).write (state.getData(), state.getSize());
        return file;
    }

    // Each call gives a new manager over the same folder and processor. With a filter, files for
    // which it returns false are left out of the list; without one, none are held back.
    std::unique_ptr<PresetManager> makeManager (PresetManager::FileFilter filter = {})
    {
        return std::make_unique<PresetManager> (processor, processor.parameters, folder, ".plv", std::move (filter));
    }

    // Looks into the live state. Before any record exists this is an invalid tree, whose
    // properties read as void.
    juce::ValueTree currentRecord() { return processor.parameters.getState().getChildWithName ("Curr_Preset"); }

    juce::File folder;
    PresetTestProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (PresetManagerTest, CategoryForFile)
{
    const auto manager = makeManager();
    // The whole path in capitals: the preset folder has to be recognised whatever its case. None
    // of these files exist, so the category comes from the path alone.
    const auto otherCase = juce::File (folder.getFullPathName().toUpperCase());

    // The first folder below the preset folder names the category however deep the file lies, so
    // Bass/Sub/Low/Deep.plv is in Bass. A file directly in the preset folder belongs to User.
    const std::pair<juce::File, const char*> cases[] = {
        { folder.getChildFile ("Bass/Deep.plv"), "Bass" },
        { folder.getChildFile ("Deep.plv"), "User" },
        { folder.getChildFile ("Bass/Sub/Deep.plv"), "Bass" },
        { folder.getChildFile ("Bass/Sub/Low/Deep.plv"), "Bass" },
        { otherCase.getChildFile ("Keys/Deep.plv"), "Keys" },
        { otherCase.getChildFile ("Deep.plv"), "User" },
    };

    for (const auto& [file, category] : cases)
        EXPECT_EQ (manager->categoryForFile (file).toString(), category) << file.getFullPathName();
}

TEST_F (PresetManagerTest, PresetNames)
{
    // Just the last extension is cut, so Deep.old.plv becomes Deep.old. A name made of nothing but
    // the extension stays whole, and an empty file gives the default name.
    const std::pair<juce::File, const char*> cases[] = {
        { folder.getChildFile ("Bass/Deep.plv"), "Deep" },
        { folder.getChildFile ("Bass/Deep.old.plv"), "Deep.old" },
        { folder.getChildFile ("Bass/Deep"), "Deep" },
        { folder.getChildFile ("Bass/.plv"), ".plv" },
        { juce::File(), "Default Preset" },
    };

    for (const auto& [file, name] : cases)
        EXPECT_EQ (Preset (file, "Bass").name.toString(), name) << file.getFullPathName();

    const Preset defaultPreset;
    EXPECT_EQ (defaultPreset.file, juce::File());
    EXPECT_EQ (defaultPreset.name.toString(), "Default Preset");
    EXPECT_EQ (defaultPreset.category.toString(), "Default Preset");
}

TEST_F (PresetManagerTest, ScanListsPresetsByCategoryAndSurvivesALinkCycle)
{
    writePreset ("Deep.plv");
    // Bass gets four files, three of them called Deep.plv. A name appears once per category, and
    // the file nearest the top wins, so Bass ends with two entries: this Deep, and Low from the
    // Sub folder.
    const auto deep = writePreset ("Bass/Deep.plv");
    writePreset ("Bass/A/Deep.plv");
    writePreset ("Bass/Sub/Deep.plv");
    writePreset ("Bass/Sub/Low.plv");
    writePreset ("Zeta/Pad.plv");
    writePreset ("Keys/Deep.old.plv");
    writePreset ("Factory Presets/Init.plv");
    writePreset ("All/Everything.plv");
    folder.getChildFile ("Bass/readme.txt").replaceWithText ("not a preset");

    std::error_code error;
    // The link leads from inside Bass back to the preset folder itself, so a scan that followed it
    // without a check would find no end.
    std::filesystem::create_directory_symlink (folder.getFullPathName().toStdString(),
                                               folder.getChildFile ("Bass/Sub/loop").getFullPathName().toStdString(), error);
    ASSERT_FALSE (error);

    const auto manager = makeManager();
    const auto presets = manager->getPresets();

    // All, Factory Presets and User come first, in that order; the other categories follow by
    // name.
    EXPECT_EQ (categoriesOf (presets), juce::StringArray ({ "All", "Factory Presets", "User", "Bass", "Keys", "Zeta" }));
    ASSERT_EQ (presets.at ("Bass").size(), 2u);
    EXPECT_EQ (presets.at ("Bass").at ("Deep").file, deep);
    EXPECT_TRUE (presets.at ("Bass").count ("Low"));
    EXPECT_TRUE (presets.at ("Keys").count ("Deep.old"));
    EXPECT_EQ (presets.at ("User").at ("Deep").file, folder.getChildFile ("Deep.plv"));

    EXPECT_EQ (manager->findPreset (Preset (deep, "Bass")).file, deep);
    // Neither this file nor its category exists, so the search falls back to a preset of the same
    // name elsewhere, here the one in User although Bass has a Deep too. A name found nowhere
    // gives a preset with an empty file.
    EXPECT_EQ (manager->findPreset (Preset (folder.getChildFile ("Gone/Deep.plv"), "Gone")).file,
               folder.getChildFile ("Deep.plv"));
    EXPECT_EQ (manager->findPreset (Preset (folder.getChildFile ("Nothing.plv"), "User")).file, juce::File());

    // Keys held Deep.old.plv alone and disappears, while User loses its one preset too but stays
    // as an empty category. Bass still has Low.
    const auto filtered = makeManager ([] (const juce::File& f) { return ! f.getFileName().startsWith ("Deep"); });
    EXPECT_EQ (categoriesOf (filtered->getPresets()), juce::StringArray ({ "All", "Factory Presets", "User", "Bass", "Zeta" }));
    EXPECT_TRUE (filtered->getPresets().at ("User").empty());
}

TEST_F (PresetManagerTest, RescanDropsEmptiedCategoriesButKeepsUser)
{
    const auto bass = writePreset ("Bass/Deep.plv");
    const auto user = writePreset ("Deep.plv");
    writePreset ("Keys/Soft.plv");
    const auto manager = makeManager();
    RecordingListener listener;
    manager->addListener (&listener);

    ASSERT_TRUE (bass.deleteFile());
    ASSERT_TRUE (user.deleteFile());
    writePreset ("Keys/Hard.plv");
    // Bass and User have each lost their one file and Keys has gained one; all of it has to arrive
    // as a single notification.
    manager->rescanAndUpdate();
    pumpMessages();

    const auto presets = manager->getPresets();
    EXPECT_EQ (categoriesOf (presets), juce::StringArray ({ "User", "Keys" }));
    EXPECT_TRUE (presets.at ("User").empty());
    EXPECT_EQ (presets.at ("Keys").size(), 2u);
    EXPECT_EQ (listener.listChanges, 1);

    // A rescan that finds nothing new stays silent.
    manager->rescanAndUpdate();
    pumpMessages();
    EXPECT_EQ (listener.listChanges, 1);
    // The listener is declared after the manager and so ends first; the manager must not be left
    // holding a pointer to it.
    manager->removeListener (&listener);
}

TEST_F (PresetManagerTest, LoadAppliesTheFileAndRecordsTheCurrentPreset)
{
    auto& params = processor.parameters;
    params.setValue ("gain", 7.0f);
    params.setValue ("hidden", 3.0f);
    const auto deep = writePreset ("Bass/Deep.plv");
    // Shares its name with the preset above, so the lookup has to go by category as well.
    writePreset ("Keys/Deep.plv");

    const auto manager = makeManager();
    // Moves both values away from the 7 and 3 now in the file, so that the load has something
    // visible to restore.
    params.setValue ("gain", 1.0f);
    params.setValue ("hidden", 9.0f);

    ASSERT_TRUE (manager->loadPreset (manager->findPreset (Preset (deep, "Bass"))));

    EXPECT_FLOAT_EQ (params.getValue ("gain"), 7.0f);
    EXPECT_FLOAT_EQ (params.getValue ("hidden"), 3.0f);
    EXPECT_EQ (currentRecord()["Curr_File"].toString(), deep.getFullPathName());
    EXPECT_EQ (currentRecord()["Curr_Cat"].toString(), "Bass");
    EXPECT_EQ (manager->getCurrentPreset().file, deep);
    EXPECT_EQ (manager->getCurrentPreset().name.toString(), "Deep");
    EXPECT_EQ (manager->getCurrentPreset().category.toString(), "Bass");

    // A file that is no state tree changes nothing.
    const auto broken = folder.getChildFile ("Bass/Broken.plv");
    broken.replaceWithText ("not a tree");
    // Moved off the 7 of the current preset, so that a refused load can be told from one that
    // applied that preset again.
    params.setValue ("gain", 2.0f);
    EXPECT_FALSE (manager->loadPreset (Preset (broken, "Bass")));
    EXPECT_FLOAT_EQ (params.getValue ("gain"), 2.0f);
    EXPECT_EQ (manager->getCurrentPreset().file, deep);
}

TEST_F (PresetManagerTest, HostStateRestoresTheCurrentPreset)
{
    const auto keys = writePreset ("Keys/Soft.plv");
    auto& params = processor.parameters;

    // An absolute path to a listed preset is restored. A relative path gives the empty file
    // although Keys/Soft.plv exists below the preset folder, and so does a path in Windows form.
    const std::pair<juce::String, juce::File> cases[] = {
        { keys.getFullPathName(), keys },
        { "Keys/Soft.plv", juce::File() },
        { "C:\\Presets\\Keys\\Soft.plv", juce::File() },
    };

    for (const auto& [recordedPath, expected] : cases)
    {
        // getState hands out a reference to shared data, so the record goes into a copy; the live
        // state changes when the blob is set below.
        auto state = params.getState().createCopy();
        state.getOrCreateChildWithName ("Curr_Preset", nullptr).setProperty ("Curr_File", recordedPath, nullptr).setProperty ("Curr_Cat", "Keys", nullptr);

        juce::MemoryOutputStream blob;
        state.writeToStream (blob);

        // Made before the state is set: the manager has to follow a state that arrives after its
        // construction.
        const auto fresh = makeManager();
        ASSERT_TRUE (params.setStateFromBinary (blob.getData(), (int) blob.getDataSize()));
        EXPECT_EQ (fresh->getCurrentPreset().file, expected) << recordedPath;
    }
}

TEST_F (PresetManagerTest, SaveWritesTheStateWithItsOwnRecordAndLists)
{
    const auto manager = makeManager();
    processor.parameters.setValue ("gain", 4.0f);
    // The fixture has not made the User folder, so saving has to create it.
    const auto file = folder.getChildFile ("User/Mine.plv");

    ASSERT_TRUE (manager->savePreset (file));

    juce::MemoryBlock content;
    ASSERT_TRUE (file.loadFileAsData (content));
    const auto saved = juce::ValueTree::readFromData (content.getData(), content.getSize());
    EXPECT_TRUE (saved.hasType ("PARAMETERS"));
    // The saved tree names the file it was saved to, so loading it, or a host state taken from it,
    // leads back to this preset.
    EXPECT_EQ (saved.getChildWithName ("Curr_Preset")["Curr_File"].toString(), file.getFullPathName());
    EXPECT_EQ (saved.getChildWithName ("Curr_Preset")["Curr_Cat"].toString(), "User");
    EXPECT_EQ (manager->getCurrentPreset().file, file);
    // The new file is listed without a call to rescanAndUpdate.
    EXPECT_EQ (manager->getPresets().at ("User").at ("Mine").file, file);

    // Loading it back restores the value saved.
    processor.parameters.setValue ("gain", 0.0f);
    ASSERT_TRUE (manager->loadPreset (Preset (file, "User")));
    EXPECT_FLOAT_EQ (processor.parameters.getValue ("gain"), 4.0f);
}

TEST_F (PresetManagerTest, FailedOverwriteKeepsTheOldPreset)
{
    // A name whose temporary sibling is longer than the file system allows: the new
    // content cannot be written, the old file is still there.
    const auto longName = juce::String::repeatedString ("n", 246);

    struct Case
    {
        const char* what;
        juce::String fileName;
        bool writesNothing;
    };

    for (const auto& c : { Case { "empty state", "Deep", true }, Case { "write fails", longName, false } })
    {
        processor.parameters.setValue ("gain", 5.0f);
        // The long name comes to 246 + 4 = 250 characters. That fits the usual limit of 255 bytes
        // for a file name but leaves just five for whatever a temporary sibling adds.
        const auto file = writePreset ("Bass/" + c.fileName + ".plv");
        juce::MemoryBlock old;
        ASSERT_TRUE (file.loadFileAsData (old)) << c.what;

        const auto manager = makeManager();
        // The file holds 5, so a save that did get through would write other bytes and fail the
        // comparison below.
        processor.parameters.setValue ("gain", 8.0f);
        processor.writesNothing = c.writesNothing;

        EXPECT_FALSE (manager->savePreset (file)) << c.what;
        processor.writesNothing = false;

        juce::MemoryBlock now;
        ASSERT_TRUE (file.loadFileAsData (now)) << c.what;
        EXPECT_EQ (now, old) << c.what;
        // A count of one shows that no temporary file was left behind. Both cases use the Bass
        // folder, so the delete below keeps the count right for the next one.
        EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << c.what;
        ASSERT_TRUE (file.deleteFile());
    }
}

TEST_F (PresetManagerTest, WithoutADisplayTheChoosersCountAsCancelled)
{
    // JUCE's chooser crashes with no display, so this runs in a second process of this
    // program that has none. Its exit code cannot tell a crash from a pass. Without a
    // DISPLAY, JUCE tries ":0", which another test's server may hold: the peer is given
    // a display that no server has.
    juce::ChildProcess peer;
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // env sets DISPLAY for the new process alone. The filter picks the one test to run, and since
    // its name starts with DISABLED_ the last flag is needed for it to run at all.
    ASSERT_TRUE (peer.start (juce::StringArray { "/usr/bin/env", "DISPLAY=:65535", exe,
                                                 "--gtest_filter=PresetManagerPeer.DISABLED_NoDisplay",
                                                 "--gtest_also_run_disabled_tests" }));

    const auto finished = peer.waitForProcessToFinish (60000);

    // Reading the output goes on until the process closes its end, so a peer that hangs has to be
    // ended first.
    if (! finished)
        peer.kill();

    const auto output = peer.readAllProcessOutput();
    EXPECT_TRUE (finished);
    // GoogleTest prints this line after the tests have finished, so it is absent if the peer
    // crashed on the way.
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test.")) << output;
}

/** The second process of the test above; runs only when started by it. */
TEST (PresetManagerPeer, DISABLED_NoDisplay)
{
    // The rest proves nothing if a display can be reached, so the test stops here in that case.
    ASSERT_FALSE (pluvex::hasDisplay());

    const auto folder = TestEnvironment::home().getChildFile ("Presets");
    PresetTestProcessor processor;
    processor.parameters.setValue ("gain", 3.0f);
    PresetManager manager (processor, processor.parameters, folder, ".plv");

    // None of these calls is given a file it can use, which is when a chooser would ask for one.
    // Counted as cancelled, the loads return true and the save returns false; a true from
    // loadPreset therefore does not mean that a file was applied.
    EXPECT_TRUE (manager.loadPreset (Preset (folder.getChildFile ("User/Gone.plv"), "User")));
    EXPECT_TRUE (manager.loadPreset (Preset()));
    EXPECT_FALSE (manager.savePreset (juce::File()));

    // Whatever the calls posted runs before this.
    bool drained = false;
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    // A chooser opened by a posted call would crash the process during this loop, before the line
    // about passing is printed.
    EXPECT_TRUE (runMessageLoopUntil ([&drained] { return drained; }));

    // The value of 3 and the empty current preset show that nothing was loaded, and the count of 0
    // that the save left no file in User.
    EXPECT_FLOAT_EQ (processor.parameters.getValue ("gain"), 3.0f);
    EXPECT_EQ (manager.getCurrentPreset().file, juce::File());
    EXPECT_EQ (folder.getChildFile ("User").getNumberOfChildFiles (juce::File::findFiles), 0);
}
