/*
 * Exercises Preferences over real files on disk: what it creates, saves, reloads and alerts about,
 * and how changes travel between objects in one process and between two processes. A test takes a
 * path from freshFolder, hands Preferences the callback of an AlertRecorder, and checks the
 * object's values as well as the tree that readTree parses from the file itself. Alerts and
 * outside changes are given a running message loop to arrive in, through pumpMessages or
 * waitUntil. The two-process tests start this same program again through TestPeer; the variables
 * set by peerOptions tell the disabled PreferencesPeer test at the end which file to open and
 * which role to play.
 */
#include "framework/Preferences.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

using pluvex::Preferences;

namespace
{
// The parent and its peer agree through these two names: peerOptions sets them and
// PreferencesPeer.DISABLED_Run reads them back with getenv.
constexpr const char* peerFileVariable = "VORN_PREFERENCES_PEER_FILE";
constexpr const char* peerModeVariable = "VORN_PREFERENCES_PEER_MODE";
// The hammer peer saves the keys k0 to k99 and treeIsWhole walks the same range, so writer and
// reader have to share this constant.
constexpr int hammerProperties = 100;
// How long the hammer peer keeps saving. The parent's reading loop gives up after 30000 ms, so
// this has to stay well below that.
constexpr juce::uint32 hammerMs = 3000;

/** Pumps the message loop until the condition holds or the time is up. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    return runMessageLoopUntil (condition, timeoutMs);
}

// Runs the loop for the whole time given, with no condition to end it early. That suits a check
// that something did not happen, such as a second alert.
void pumpMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Collects alerts as pairs of title and message. The list sits behind a shared_ptr that function()
// copies into its lambda, so a callback that outlives the recorder still writes into live memory,
// and one recorder can serve several Preferences objects.
struct AlertRecorder
{
    struct Alert
    {
        juce::String title, message;
    };

    std::shared_ptr<std::vector<Alert>> alerts = std::make_shared<std::vector<Alert>>();

    Preferences::AlertFunction function() const
    {
        return [list = alerts] (const juce::String& title, const juce::String& message)
        { list->push_back ({ title, message }); };
    }
};

// Names a folder after the running test, so it has to be called from inside one. A name already
// taken is skipped: a loop over cases gets a new folder on each pass once the earlier one exists.
// Nothing is created here; Preferences or writeTree makes the folder.
juce::File freshFolder()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return TestEnvironment::home().getChildFile ("preferences").getNonexistentChildFile (test->name(), "");
}

// Parses the file afresh, past any Preferences object, so that a check sees what is on disk. A
// missing file leaves the block empty and gives an invalid tree, for which hasType is false and a
// property reads as void; the waits can therefore poll before the file exists.
juce::ValueTree readTree (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return juce::ValueTree::readFromData (data.getData(), data.getSize());
}

void writeTree (const juce::ValueTree& tree, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream stream (file);
    // The stream opens an existing file at its end. Truncating cuts at the current position, so
    // the rewind has to come first; otherwise the old tree would stay in front and be the one read
    // back.
    stream.setPosition (0);
    stream.truncate();
    tree.writeToStream (stream);
}

/** This test program again, as a second process that opens the same file. */
TestPeer::Options peerOptions (const juce::String& mode, const juce::File& file)
{
    TestPeer::Options options;
    options.environment.set (peerModeVariable, mode);
    options.environment.set (peerFileVariable, file.getFullPathName());
    return options;
}

// The DISABLED_ prefix keeps GoogleTest from running the peer's body in an ordinary run, where its
// variables are not set and its first assertion would fail.
constexpr const char* peerTest = "PreferencesPeer.DISABLED_Run";

/** Every key of the peer's tree is there. The reader's own watcher may swap in a newer
    whole tree between two reads, so the values may differ; a key may never be missing. */
bool treeIsWhole (const Preferences& preferences)
{
    // A missing key reads as void, while the 0 written by the peer's first save does not, so this
    // tests presence and not value.
    for (int i = 0; i < hammerProperties; ++i)
        if (preferences.getValue ("k" + juce::String (i)).isVoid())
            return false;

    return true;
}
} // namespace

//==============================================================================
TEST (PreferencesTest, MissingFileIsCreatedAndHoldsTheDefaultsAfterTheFirstTurn)
{
    // Neither the test folder nor the two levels below it exist yet, and one name holds a space;
    // the constructor has to make them all.
    const auto file = freshFolder().getChildFile ("VORN INC/Vorn/settings.pref");
    AlertRecorder recorder;
    Preferences preferences (file, recorder.function());

    // Checked before the message loop has run: the empty tree is written by the constructor
    // itself.
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (readTree (file).hasType ("preferences"));

    // The first default asked for is also stored, so the third call passes /elsewhere and still
    // gets /music/Vorn. A plain getValue of an unknown key adds nothing, which is why the file
    // ends with two properties and not three.
    EXPECT_EQ (preferences.getValueOrDefault ("download_location", "/music/Vorn"), juce::var ("/music/Vorn"));
    EXPECT_EQ (preferences.getValueOrDefault ("auto_sync", false), juce::var (false));
    EXPECT_EQ (preferences.getValueOrDefault ("download_location", "/elsewhere"), juce::var ("/music/Vorn"));
    EXPECT_TRUE (preferences.getValue ("resolution").isVoid());

    // No save is called. The defaults reach the file by themselves once the loop runs.
    EXPECT_TRUE (waitUntil ([&] { return readTree (file).getNumProperties() == 2; }, 4000));
    const auto written = readTree (file);
    EXPECT_EQ (written["download_location"], juce::var ("/music/Vorn"));
    // Needed beside the value check below, since a missing property would convert to false as
    // well.
    EXPECT_TRUE (written.hasProperty ("auto_sync"));
    EXPECT_FALSE ((bool) written["auto_sync"]);

    pumpMessages (50);
    EXPECT_TRUE (recorder.alerts->empty());
}

TEST (PreferencesTest, FileOfAnotherTypeGivesOneAlertAndIsReplacedByTheNextSave)
{
    const auto file = freshFolder().getChildFile ("settings.pref");
    // A well-formed tree, so reading it succeeds and it has to be refused by its type name. The
    // /stale value would show up in the object if anything of the tree were taken over.
    juce::ValueTree other ("x");
    other.setProperty ("download_location", "/stale", nullptr);
    writeTree (other, file);

    AlertRecorder recorder;
    Preferences preferences (file, recorder.function());
    pumpMessages (50);

    ASSERT_EQ (recorder.alerts->size(), 1u);
    EXPECT_EQ (recorder.alerts->front().title, "File Write Error");
    EXPECT_EQ (recorder.alerts->front().message, "Could not load preferences file from location " + file.getFullPathName()
                                                     + " Check file permissions and that the file exists.");
    EXPECT_TRUE (preferences.getValue ("download_location").isVoid());

    // Having refused the file does not block a later save: it puts a tree of the right type in its
    // place, and the foreign property goes with the old content.
    preferences.setValue ("auto_sync", true);
    EXPECT_TRUE (preferences.save());
    const auto written = readTree (file);
    EXPECT_TRUE (written.hasType ("preferences"));
    EXPECT_TRUE ((bool) written["auto_sync"]);
    EXPECT_FALSE (written.hasProperty ("download_location"));

    // Gives an alert caused by the save time to arrive before the count is checked again.
    pumpMessages (50);
    EXPECT_EQ (recorder.alerts->size(), 1u);
}

TEST (PreferencesTest, UnwritableFileGivesOneAlertOnly)
{
    // A folder where the file should be: root may write anywhere, so permissions
    // cannot make the write fail.
    const auto file = freshFolder().getChildFile ("settings.pref");
    ASSERT_TRUE (file.createDirectory());

    AlertRecorder recorder;
    Preferences preferences (file, recorder.function());
    preferences.setValue ("auto_sync", true);
    EXPECT_FALSE (preferences.save());
    EXPECT_FALSE (preferences.save());
    pumpMessages (50);

    // Opening over the folder raises no alert of its own: the one expected is the message about
    // saving, and the second failed save adds none.
    ASSERT_EQ (recorder.alerts->size(), 1u);
    EXPECT_EQ (recorder.alerts->front().title, "File Write Error");
    EXPECT_EQ (recorder.alerts->front().message, "Could not save preferences file to location " + file.getFullPathName()
                                                     + " Check file permissions and that the file exists.");
    // The failed saves leave the folder in place and the value in memory.
    EXPECT_TRUE (file.isDirectory());
    EXPECT_TRUE ((bool) preferences.getValue ("auto_sync"));
}

TEST (PreferencesTest, ValueSetJustBeforeDestructionSurvives)
{
    const auto file = freshFolder().getChildFile ("settings.pref");
    AlertRecorder recorder;

    {
        // The scope ends with no save and no turn of the message loop, so the destructor has to
        // write what is still pending.
        Preferences preferences (file, recorder.function());
        preferences.setValue ("resolution", 125.0);
        preferences.setValue ("width", 1400);
    }

    const auto written = readTree (file);
    EXPECT_EQ (written["resolution"], juce::var (125.0));
    EXPECT_EQ (written["width"], juce::var (1400));

    // The value is there before the loop has run, so the constructor reads the file itself.
    Preferences reopened (file, recorder.function());
    EXPECT_EQ (reopened.getValue ("width"), juce::var (1400));
    pumpMessages (50);
    EXPECT_TRUE (recorder.alerts->empty());
}

TEST (PreferencesTest, ValueSetBeforeASaveSurvivesAReloadOrSaveThatLandsInBetween)
{
    // Each case enters the object at one point of its save or reload, as the watcher or
    // the message thread would, and another process has meanwhile saved an older tree.
    using Point = Preferences::TestPoint;

    struct Case
    {
        const char* name;
        Point point;
        bool saveFirst; // the test's own call: true = save (entered by a reload), false = reload (entered by a set and save)
    };

    const Case cases[] = {
        { "a reload lands while a save writes", Point::saveHasSnapshot, true },
        { "a set and save land while a reload reads", Point::reloadHasRead, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = freshFolder().getChildFile ("settings.pref");
        juce::ValueTree older ("preferences");
        older.setProperty ("resolution", "older", nullptr);
        writeTree (older, file);

        AlertRecorder recorder;
        Preferences preferences (file, recorder.function());
        // The added width makes this tree differ from the one the constructor read, while
        // resolution stays "older", the value that must not win over "newer".
        older.setProperty ("width", 800, nullptr);
        writeTree (older, file); // another process's save, not yet reloaded here

        const auto testThread = std::this_thread::get_id();
        bool entered = false;
        preferences.setTestHook ([&] (Point p)
        {
            // The thread check confines the hook to the test's own call, as the watcher may pass
            // the same point on another thread. The entered flag limits it to one entry, so a
            // point reached again, from within the hook or later, passes straight through.
            if (p != c.point || entered || std::this_thread::get_id() != testThread)
                return;

            entered = true;

            if (c.saveFirst)
            {
                preferences.load();
            }
            else
            {
                preferences.setValue ("resolution", "newer");
                EXPECT_TRUE (preferences.save());
            }
        });

        if (c.saveFirst)
        {
            preferences.setValue ("resolution", "newer");
            EXPECT_TRUE (preferences.save());
        }
        else
        {
            preferences.load();
        }

        // entered and testThread are declared after preferences and end before it, so a hook left
        // in place could use dead variables while the object is being destroyed.
        preferences.setTestHook ({});
        // Without this, a test point that is not reached would let the case pass with nothing
        // tested.
        EXPECT_TRUE (entered);
        EXPECT_EQ (preferences.getValue ("resolution").toString(), "newer");
        EXPECT_EQ (readTree (file)["resolution"].toString(), "newer");
    }
}

TEST (PreferencesTest, TwoObjectsSeeEachOthersSavesWithinAboutASecond)
{
    // Quick rounds of explicit saves, so that several saves fall within one second:
    // a change detection of whole-second resolution misses some of them.
    const auto file = freshFolder().getChildFile ("settings.pref");
    AlertRecorder recorder;
    Preferences a (file, recorder.function());
    Preferences b (file, recorder.function());

    for (int round = 0; round < 8; ++round)
    {
        // The roles swap each round: in round 3, b writes 3 and a waits for it. Each object thus
        // has to go on noticing the other's saves after saving itself.
        auto& writer = round % 2 == 0 ? a : b;
        auto& reader = round % 2 == 0 ? b : a;
        const auto start = juce::Time::getMillisecondCounter();

        writer.setValue ("round", round);
        ASSERT_TRUE (writer.save());
        // The wait allows more time than the check below, so a slow arrival is reported and the
        // rounds go on, while a missing one ends the test.
        ASSERT_TRUE (waitUntil ([&] { return reader.getValue ("round") == juce::var (round); }, 5000)) << "round " << round;
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u) << "round " << round;
    }

    EXPECT_EQ (readTree (file)["round"], juce::var (7));
    EXPECT_TRUE (recorder.alerts->empty());
}

TEST (PreferencesTest, FileWrittenByAnotherProgramReachesEveryObjectOverIt)
{
    // The objects of one process share one watcher, woken by the file system: a file
    // written in place, one renamed into place, and one in a folder that was removed
    // and made again must all reach both objects.
    enum class Write { inPlace, renamedIntoPlace, afterTheFolderCameBack };
    const std::pair<Write, const char*> cases[] = { { Write::inPlace, "in place" },
                                                    { Write::renamedIntoPlace, "renamed into place" },
                                                    { Write::afterTheFolderCameBack, "after the folder came back" } };

    for (const auto& [write, name] : cases)
    {
        SCOPED_TRACE (name);
        const auto file = freshFolder().getChildFile ("settings.pref");
        AlertRecorder recorder;
        Preferences a (file, recorder.function());
        Preferences b (file, recorder.function());

        if (write == Write::afterTheFolderCameBack)
        {
            // Moved away in one step (a removal would race the objects, which make the
            // file again at once); they write their values into a folder of their own making.
            const auto folder = file.getParentDirectory();
            ASSERT_TRUE (folder.moveFileTo (folder.getSiblingFile (folder.getFileName() + "-moved")));
            // Waits until the objects have made a file at the old path again, so that the write
            // below does not race them for the new folder.
            ASSERT_TRUE (waitUntil ([&] { return readTree (file).hasType ("preferences"); }, 5000));
        }

        juce::ValueTree other ("preferences");
        other.setProperty ("auto_sync", name, nullptr);

        if (write == Write::renamedIntoPlace)
        {
            // As a save does it: one rename over the old file, never a gap between.
            const auto temporary = file.getSiblingFile ("settings.pref.tmp");
            writeTree (other, temporary);
            // The temporary file is a sibling because a rename works within one file system. On
            // POSIX it replaces the existing target in one step.
            ASSERT_EQ (std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
        }
        else
        {
            writeTree (other, file);
        }

        // A copy: clang does not let a lambda capture a structured binding before C++20.
        const juce::var written (name);
        // Neither object is asked to load; both have to pick the value up while the loop runs.
        EXPECT_TRUE (waitUntil ([&] { return a.getValue ("auto_sync") == written
                                             && b.getValue ("auto_sync") == written; }, 5000));
    }
}

TEST (PreferencesTest, TwoProcessesSeeEachOthersChanges)
{
    const auto file = freshFolder().getChildFile ("settings.pref");
    AlertRecorder recorder;
    Preferences preferences (file, recorder.function());

    TestPeer peer (peerTest, peerOptions ("pingpong", file));
    ASSERT_TRUE (peer.hasStarted());

    // Each side proves one direction: this object has to see the peer's value before it sets the
    // one the peer is waiting for.
    ASSERT_TRUE (waitUntil ([&] { return preferences.getValue ("child_value") == juce::var ("from child"); }, 8000));
    const auto start = juce::Time::getMillisecondCounter();
    // No save is called, so the value has to go out by itself, as child_value does in the peer.
    preferences.setValue ("parent_value", "from parent");

    EXPECT_TRUE (peer.succeeded (10000)) << peer.getOutput();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 4000u);
    // Writing parent_value from here must not drop what the other process put in the file.
    EXPECT_EQ (preferences.getValue ("child_value"), juce::var ("from child"));
}

TEST (PreferencesTest, ReaderNeverSeesAShortTreeWhileAnotherProcessSaves)
{
    const auto file = freshFolder().getChildFile ("settings.pref");
    AlertRecorder recorder;
    Preferences reader (file, recorder.function());

    TestPeer peer (peerTest, peerOptions ("hammer", file));
    ASSERT_TRUE (peer.hasStarted());

    // The peer sets all hundred keys before its first explicit save, so once k0 is there the
    // others have to be as well, and counting can start.
    ASSERT_TRUE (waitUntil ([&] { return reader.load() && ! reader.getValue ("k0").isVoid(); }, 15000));

    int loads = 0, refused = 0, torn = 0;
    const auto end = juce::Time::getMillisecondCounter() + 30000;

    // Reads without a pause for as long as the peer saves; the time limit is for a peer that
    // hangs. A load that returns false counts as refused, and one that succeeds with a key missing
    // counts as torn.
    while (peer.isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        ++loads;

        if (! reader.load())
            ++refused;
        else if (! treeIsWhole (reader))
            ++torn;
    }

    EXPECT_TRUE (peer.succeeded (10000)) << peer.getOutput();
    EXPECT_EQ (refused, 0) << "of " << loads;
    EXPECT_EQ (torn, 0) << "of " << loads;
    // Both counts above would also be 0 if the loop had not run at all.
    EXPECT_GT (loads, 0);
    // The peer sets done just before its last save, so this load has to show the final tree.
    EXPECT_TRUE (reader.load());
    EXPECT_TRUE ((bool) reader.getValue ("done"));
    EXPECT_TRUE (treeIsWhole (reader));
}

TEST (PreferencesTest, NameThatIsNotUtf8NeverDecaysTheFile)
{
    // JUCE writes an overlong name back without its terminator, so each reload took the
    // next name's first letter into it: "touch" came back as "ouch", then "uch".
    const auto file = freshFolder().getChildFile ("settings.pref");
    file.getParentDirectory().createDirectory();
    {
        // Spells out a serialised ValueTree by hand: type name, property count, name and value of
        // each property, child count. The lengths include the closing zero byte, so "preferences"
        // takes 11 + 1 = 12. The inner scope closes the stream, so the file is complete before
        // Preferences opens it.
        juce::FileOutputStream stream (file);
        stream.write ("preferences", 12);
        stream.writeCompressedInt (2);
        // The bytes c1 81 are an overlong two-byte sequence, which UTF-8 forbids. With "ab" and
        // the zero byte that makes 5.
        stream.write ("ab\xc1\x81", 5);
        juce::var ("value").writeToStream (stream);
        stream.write ("touch", 6);
        juce::var (1).writeToStream (stream);
        stream.writeCompressedInt (0);
    }

    AlertRecorder recorder;

    // The decay adds up with each reload, so the file goes through three rounds of open, change
    // and save, with a new object each time.
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        Preferences preferences (file, recorder.function());
        preferences.setValue ("cycle", cycle);
        ASSERT_TRUE (preferences.save());
    }

    const auto written = readTree (file);
    ASSERT_TRUE (written.hasType ("preferences"));

    // The damaged property may be dropped, but what remains has to carry its exact name; "ouch"
    // would fail here.
    for (int i = 0; i < written.getNumProperties(); ++i)
        EXPECT_TRUE (written.getPropertyName (i) == juce::Identifier ("cycle") || written.getPropertyName (i) == juce::Identifier ("touch"))
            << written.getPropertyName (i).toString();

    EXPECT_EQ (written["cycle"], juce::var (2));
    // Three objects shared this recorder, yet one alert is expected in all: after the first
    // round's save the file can be read again.
    EXPECT_TRUE (waitUntil ([&] { return recorder.alerts->size() == 1; }, 4000)) << "the damaged file is refused once";
}

//==============================================================================
/** The second process of the two-process tests; runs only when started by them. */
TEST (PreferencesPeer, DISABLED_Run)
{
    const auto* path = std::getenv (peerFileVariable);
    const auto* mode = std::getenv (peerModeVariable);
    ASSERT_NE (path, nullptr);
    ASSERT_NE (mode, nullptr);

    AlertRecorder recorder;
    Preferences preferences (juce::File (path), recorder.function());

    if (juce::String (mode) == "pingpong")
    {
        // Not saved explicitly: the value has to go out while the wait below runs the loop.
        preferences.setValue ("child_value", "from child");
        EXPECT_TRUE (waitUntil ([&] { return preferences.getValue ("parent_value") == juce::var ("from parent"); }, 8000));
    }
    else if (juce::String (mode) == "hammer")
    {
        const auto end = juce::Time::getMillisecondCounter() + hammerMs;

        // The number of the save becomes the value of all the keys, so each round changes the
        // whole tree before one explicit save.
        for (int save = 0; juce::Time::getMillisecondCounter() < end; ++save)
        {
            for (int i = 0; i < hammerProperties; ++i)
                preferences.setValue ("k" + juce::String (i), save);

            EXPECT_TRUE (preferences.save());
        }

        preferences.setValue ("done", true);
        EXPECT_TRUE (preferences.save());
    }
    else
    {
        // A failure here ends the peer without success, which the parent sees through
        // peer.succeeded.
        FAIL() << "unknown mode " << mode;
    }

    EXPECT_TRUE (recorder.alerts->empty());
}
