/*
 * Tests how requests from the page to render or drag a sample turn into files, progress events and
 * drags. A test sends JSON to the handler, runs the message loop until the work and the steps it
 * posted are done, and then compares the page's events, the files on disk and the handler's last
 * processed file. Samples come from a local server, from real WAVs or from short placeholder
 * texts, depending on whether they have to be fetched, decoded or merely found. Two tests destroy
 * the handler while it is working, to check that nothing partial stays behind.
 */
#include "platform/FileRevealer.h"
#include "tests/support/FakeDesktopTools.h"
#include "tests/support/ServedAudio.h"
#include "tests/support/TestAudioFiles.h"
#include "tests/support/ZipFixture.h"
#include "tests/web/RequestFixture.h"
#include "web/RenderRequests.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace
{
// The handler, the processor, the page and send() come from RequestFixture; this type adds a
// download location for each test and helpers to build requests and read results.
struct RenderRequestsTest : public ::testing::Test, public RequestFixture
{
    void SetUp() override
    {
        ASSERT_TRUE (served.isReady());
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        base = TestEnvironment::home().getChildFile ("render-requests").getChildFile (test->name());
        // A copy left by an earlier run would be taken instead of being rendered again, so each
        // test starts from an empty folder under its own name.
        base.deleteRecursively();
        // Requests name their folders from "/Vorn" on, so "/Vorn/Samples/Deep" means Samples/Deep
        // in this location. base lies one level higher and can hold files outside the location.
        location = base.getChildFile ("Vorn");
        ASSERT_TRUE (location.createDirectory());
        processor->getPreferences().setValue ("download_location", location.getFullPathName());
    }

    RenderRequests& requests() { return handler->getRenderRequests(); }

    /** A real one-second stereo WAV (or of other channel counts) below base. */
    juce::File putWav (const juce::String& path, int channels = 2) const
    {
        const auto file = base.getChildFile (path);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (TestAudioFiles::writeWav (file, 44100.0, channels, 44100));
        return file;
    }

    // Writes a few characters and no real audio, for tests in which only a file's name and
    // presence count. Use putWav() where the file has to be decoded.
    juce::File put (const juce::String& path, const juce::String& text = "MThd") const
    {
        const auto file = base.getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    // The default id is the one progress() insists on. The tempo is passed as text, so a test can
    // also send one that holds no number.
    static juce::String renderRequest (const juce::String& url, const juce::String& folder, const juce::String& filename,
                                       const juce::String& bpm = "120", const juce::String& id = "s1")
    {
        juce::DynamicObject::Ptr source (new juce::DynamicObject());
        source->setProperty ("url", url);
        source->setProperty ("folder", folder);
        source->setProperty ("filename", filename);

        juce::DynamicObject::Ptr data (new juce::DynamicObject());
        data->setProperty ("urls", juce::Array<juce::var> { juce::var (source.get()) });
        data->setProperty ("bpm", bpm);
        data->setProperty ("id", id);
        return juce::JSON::toString (juce::var (data.get()), true);
    }

    /** Sends a render request and runs the message loop until its task has ended and
        everything it posted has run. */
    void renderAndWait (const juce::String& data)
    {
        send ("Plugin::renderModifiedWAV", data);
        // A failed ASSERT leaves only this helper; the calling test carries on with its own
        // checks.
        ASSERT_TRUE (waitFor ([this] { return ! requests().isRenderInProgress(); }, 60000));
        ASSERT_TRUE (runPostedSteps());
    }

    /** Runs what was posted before this call. */
    static bool runPostedSteps()
    {
        // Shared with the callback, because after a timeout the callback may still run when this
        // function has already returned. Posted calls run in order, so once this one has run, the
        // earlier ones have too.
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        return waitFor ([done] { return *done; });
    }

    /** The progress events in order, as "M<progress>" (the file's) and "R<progress>"
        (the render's); each must carry the request's id. */
    juce::StringArray progress() const
    {
        juce::StringArray found;

        for (const auto& e : page->events)
        {
            const auto isFile = e.eventType == "Web::onModifiedWAVProgress";

            if (! isFile && e.eventType != "Web::onRenderProgress")
                continue;

            EXPECT_EQ (e.data["id"].toString(), "s1");
            // A failed file appears as "M-1", since a progress of -1 reports the failure.
            found.add ((isFile ? "M" : "R") + juce::String ((int) e.data["progress"]));
        }

        return found;
    }

    // Searches subfolders too but returns bare names, sorted with letter case counting. A folder
    // that does not exist gives an empty list, so use exists() where it matters whether the folder
    // was made.
    static juce::StringArray namesIn (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
            names.add (f.getFileName());

        names.sort (false);
        return names;
    }

    ServedAudio& served = ServedAudio::get();
    juce::File base, location;
};

juce::StringArray list (std::initializer_list<const char*> items)
{
    juce::StringArray a;

    for (const auto* i : items)
        a.add (i);

    return a;
}
} // namespace

//==============================================================================
TEST_F (RenderRequestsTest, AMissingSampleIsFetchedRenderedIntoProcessedAndDragged)
{
    setValue ("should_pitch_shift", 1.0f);
    setValue ("shift", 12.0f);

    renderAndWait (renderRequest (served.url ("/files/tone44k.wav"), "/Vorn/Samples/Deep", "Tone 1 #2.wav"));

    const auto rendered = location.getChildFile ("Processed/Tone 1 #2_120.wav");
    EXPECT_TRUE (location.getChildFile ("Samples/Deep/Tone 1 #2.wav").existsAsFile());
    // "Processed" is flat: the "Deep" of the source is not repeated in it, and the tempo of 120 is
    // appended to the name.
    EXPECT_EQ (namesIn (location.getChildFile ("Processed")), list ({ "Tone 1 #2_120.wav" }));
    EXPECT_EQ (TestAudioFiles::read (rendered).getNumChannels(), 2);
    EXPECT_EQ (processor->getSampleTempo(), 120.0f);

    // The fetch's percentages, then the render's start and end.
    const auto events = progress();
    // Four events make up the fixed ending, so five means that the fetch reported at least one
    // step of its own before it.
    ASSERT_GE (events.size(), 5) << events.joinIntoString (" ");
    EXPECT_EQ (events[0], "M0");
    EXPECT_TRUE (events.joinIntoString (" ").endsWith (" M0 R0 M100 R100")) << events.joinIntoString (" ");
    EXPECT_EQ (page->drags, juce::StringArray (rendered.getFullPathName()));
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString ("\n");

    // A drag without a folder and a name takes the file just rendered.
    send ("Plugin::dragSample", R"({"id": "s1"})");
    ASSERT_TRUE (runPostedSteps());
    // The path appears twice, once for the drag the render started itself and once for the request
    // just sent.
    EXPECT_EQ (page->drags, juce::StringArray (juce::Array<juce::String> { rendered.getFullPathName(), rendered.getFullPathName() }));
}

TEST_F (RenderRequestsTest, ACopyRenderedBeforeInAnotherLetterCaseIsTakenWithoutADrag)
{
    setValue ("should_pitch_shift", 1.0f);
    putWav ("Vorn/Samples/Deep/Tone.wav");
    // Lies in another folder than the source, differs in letter case and holds no playable audio,
    // so the match rests on its name.
    const auto copy = put ("Vorn/Samples/Kits/TONE_120.WAV", "RIFF");

    // The source is there already: the address is never asked.
    renderAndWait (renderRequest ("http://127.0.0.1:9/never", "/Vorn/Samples/Deep", "Tone.wav"));

    // Taking an existing copy ends with R100 alone, whereas a real render ends with M100 and R100.
    EXPECT_EQ (progress(), list ({ "M0", "R0", "R100" }));
    EXPECT_EQ (requests().getLastProcessedFile(), copy.getFullPathName());
    EXPECT_TRUE (namesIn (location.getChildFile ("Processed")).isEmpty());
    EXPECT_TRUE (page->drags.isEmpty());
}

TEST_F (RenderRequestsTest, APackOfSeveralWavFilesIsShownInsteadOfRendered)
{
    // Has to be in place before the request is sent, as it records the call that shows the folder.
    FakeDesktopTools desktop;
    setValue ("should_pitch_shift", 1.0f);
    ASSERT_TRUE (ZipFixture::write (served.folder().getChildFile ("render-pack.zip"),
                                    { ZipFixture::file ("Kick.wav"), ZipFixture::file ("Snare.wav", 500, 2),
                                      ZipFixture::file ("Hat.WAV", 700, 3) }));

    renderAndWait (renderRequest (served.url ("/files/render-pack.zip"), "/Vorn/Samples/Pack", "pack.zip"));

    const auto folder = location.getChildFile ("Samples/Pack");
    // Only the three unpacked files may be there, not the archive itself, and the one ending in
    // capital letters counts like the others.
    EXPECT_EQ (namesIn (folder), list ({ "Hat.WAV", "Kick.wav", "Snare.wav" }));
    EXPECT_TRUE (progress().joinIntoString (" ").endsWith (" M0 R0 M100 R100")) << progress().joinIntoString (" ");
    // Which of the three is the last processed file is left open; its name just has to be one of
    // them.
    EXPECT_TRUE (folder.getChildFile (juce::File (requests().getLastProcessedFile()).getFileName()).existsAsFile());
    EXPECT_FALSE (location.getChildFile ("Processed").exists());
    EXPECT_TRUE (page->drags.isEmpty());
    EXPECT_TRUE (desktop.waitForCall ("['" + FileRevealer::fileURI (folder) + "']"));
}

TEST_F (RenderRequestsTest, AFileOfAnotherKindIsShownAndTheNextRequestTaken)
{
    FakeDesktopTools desktop;
    const auto midi = put ("Vorn/Samples/Riff.mid");

    // The second round shows that the first one ended its request properly; a request still in
    // progress would make the handler drop the next without any event.
    for (int round = 0; round < 2; ++round)
    {
        page->clear();
        // The file is there already, so the address, whose domain never resolves, is not needed.
        renderAndWait (renderRequest ("https://example.invalid/riff.mid", "/Vorn/Samples", "Riff.mid"));
        EXPECT_EQ (progress(), list ({ "M0", "M100" })) << round;
    }

    EXPECT_EQ (requests().getLastProcessedFile(), midi.getFullPathName());
    EXPECT_TRUE (desktop.waitForCall ("['" + FileRevealer::fileURI (midi) + "']"));
    EXPECT_TRUE (page->drags.isEmpty());
}

TEST_F (RenderRequestsTest, UnusableSourcesEndTheRequestWithTheirFailureEvents)
{
    // This file really exists, so the case that leads out of the location must fail because of the
    // place and not because nothing is found.
    put ("Outside/Secret.wav", "RIFF");

    struct Case { const char* what; juce::String data; juce::StringArray errors, progress; };

    // M0 marks a fetch that was begun, so among the failing sources only the 404 case has it
    // before M-1. Requests without a usable list of addresses report an error and no progress at
    // all.
    const Case cases[] = {
        { "addresses as texts", R"({"urls": ["http://127.0.0.1/a.wav"], "id": "s1"})", list ({ "No valid URLs found" }), {} },
        { "no urls", R"({"id": "s1"})", list ({ "No valid URLs found" }), {} },
        { "data that is not an object", R"("urls")", list ({ "This type is not an object" }), {} },
        { "an address that is not http", renderRequest ("ftp://127.0.0.1/a.wav", "/Vorn/Samples", "a.wav"), {},
          list ({ "M-1", "M100", "R100" }) },
        { "a local file address", renderRequest ("file:///etc/passwd", "/Vorn/Samples", "a.wav"), {},
          list ({ "M-1", "M100", "R100" }) },
        { "a folder out of the location", renderRequest (served.url ("/files/tone44k.wav"), "/Vorn/../Outside", "Secret.wav"), {},
          list ({ "M-1", "M100", "R100" }) },
        { "a folder beside the location", renderRequest (served.url ("/files/tone44k.wav"), "Vorn/Samples", "a.wav"), {},
          list ({ "M-1", "M100", "R100" }) },
        { "a fetch that fails", renderRequest (served.url ("/status/404/a.wav"), "/Vorn/Samples", "a.wav"), {},
          list ({ "M0", "M-1", "M100", "R100" }) },
    };

    for (const auto& c : cases)
    {
        page->clear();
        renderAndWait (c.data);
        EXPECT_EQ (errors(), c.errors) << c.what;
        EXPECT_EQ (progress(), c.progress) << c.what;
    }

    EXPECT_EQ (namesIn (location), juce::StringArray());
    EXPECT_TRUE (page->drags.isEmpty());
}

TEST_F (RenderRequestsTest, ARequestWhileOneRunsIsDroppedAndTheHandlerGoingLeavesNoFile)
{
    put ("Vorn/Samples/Riff.mid");
    const auto path = juce::String ("/stall/long44k.wav?render=1");
    send ("Plugin::renderModifiedWAV", renderRequest (served.url (path), "/Vorn/Samples/Slow", "Long.wav"));
    // The server is now holding back its answer, so the task is certain to be in the middle of its
    // fetch when the second request arrives.
    ASSERT_TRUE (served.server().waitForLogLine ("HOLD " + path));
    ASSERT_TRUE (runPostedSteps());

    // The running fetch may still report its first bytes; the dropped request says nothing.
    page->clear();
    // Riff.mid is in place and would be answered without a fetch, so events with the id "s2" would
    // show up if this request were accepted.
    send ("Plugin::renderModifiedWAV", renderRequest ("https://example.invalid/riff.mid", "/Vorn/Samples", "Riff.mid", "120", "s2"));
    ASSERT_TRUE (runPostedSteps());

    for (const auto& e : page->events)
        EXPECT_EQ (e.data["id"].toString(), "s1") << e.eventType;

    EXPECT_TRUE (requests().isRenderInProgress());

    // The handler goes while the fetch waits: it stops the fetch and joins the task.
    handler.reset();
    EXPECT_EQ (namesIn (location.getChildFile ("Samples/Slow")), juce::StringArray());
    // Steps that were posted before the handler went are run now and have to manage without it.
    EXPECT_TRUE (runPostedSteps());
}

TEST_F (RenderRequestsTest, ADragRendersWhenTheSettingsChangeTheSoundAndStartsOneDrag)
{
    setValue ("should_pitch_shift", 1.0f);
    setValue ("shift", 3.0f);
    const auto kick = putWav ("Vorn/Samples/Deep/Kick #1.wav");
    // Three channels make the render fail, while the file itself can still be dragged.
    const auto wide = putWav ("Vorn/Samples/Deep/Wide.wav", 3);
    put ("Outside/Secret.wav", "RIFF");
    // Time-stretch is on by default: the name carries the target tempo.
    const auto rendered = location.getChildFile ("Processed/Kick #1_120.wav");
    // Has no braces, so that each case can add its own flag before closing the object.
    const juce::String kickRequest (R"("folder": "/Vorn/Samples/Deep", "filename": "Kick #1.wav", "id": "s1")");

    struct Case
    {
        const char* what;
        juce::String data;
        juce::StringArray progress, errors;
        juce::File dragged;
    };

    // The order matters: the third case renders the file that the fourth finds. Their events are
    // nested, with the drag's own R0 and M100 R100 around those of the render, which are R0 M100
    // R100 for a new file and R0 R100 for an existing copy.
    const Case cases[] = {
        { "the original when asked for", "{" + kickRequest + R"(, "useOriginal": true})", list ({ "R0", "M100", "R100" }), {}, kick },
        { "a row sample as it is", "{" + kickRequest + R"(, "isRowSample": true})", list ({ "R0" }), {}, kick },
        { "rendered (a text is no true)", "{" + kickRequest + R"(, "isRowSample": "true"})",
          list ({ "R0", "R0", "M100", "R100", "M100", "R100" }), {}, rendered },
        { "the copy rendered before", "{" + kickRequest + "}", list ({ "R0", "R0", "R100", "M100", "R100" }), {}, rendered },
        { "the file itself when its render fails", R"({"folder": "/Vorn/Samples/Deep", "filename": "Wide.wav", "id": "s1"})",
          list ({ "R0", "R0", "M-1", "R0", "M100", "R100" }), list ({ "Failed to create format reader" }), wide },
        { "nothing for a missing file", R"({"folder": "/Vorn/Samples/Deep", "filename": "Gone.wav", "id": "s1"})",
          list ({ "R0" }), list ({ "File to drag does not exist" }), {} },
        { "nothing for a file out of the location", R"({"folder": "/Outside", "filename": "Secret.wav", "id": "s1"})",
          list ({ "R0" }), list ({ "File to drag does not exist" }), {} },
        { "nothing for data that is not an object", R"("Kick #1.wav")", {}, {}, {} },
    };

    for (const auto& c : cases)
    {
        page->clear();
        page->drags.clear();
        send ("Plugin::dragSample", c.data);
        // Nothing waits for a background task here, so the render made for a drag must be finished
        // by the time the posted steps have run.
        ASSERT_TRUE (runPostedSteps());

        EXPECT_EQ (progress(), c.progress) << c.what;
        EXPECT_EQ (errors(), c.errors) << c.what;
        // A default File in the table means that no drag may start.
        EXPECT_EQ (page->drags, c.dragged == juce::File() ? juce::StringArray() : juce::StringArray (c.dragged.getFullPathName()))
            << c.what;
    }

    // The failed render of Wide.wav must leave neither a result nor a partial file.
    EXPECT_EQ (namesIn (location.getChildFile ("Processed")), list ({ "Kick #1_120.wav" }));
}

TEST_F (RenderRequestsTest, TheLastDragsRowSampleFlagDecidesWhetherARenderDragsItsResult)
{
    const auto tone = putWav ("Vorn/Samples/Deep/Tone.wav");
    const auto rendered = location.getChildFile ("Processed/Tone_120.wav");

    struct Case { const char* what; bool rowSample, processing; juce::File dragged; };

    // A rendered result is dragged unless the last drag was of a row sample; an unchanged file is
    // dragged only if it was.
    const Case cases[] = {
        { "a rendered file, after a drag of a list entry", false, true, rendered },
        { "a rendered file, after a drag of a row sample", true, true, {} },
        { "an unchanged file, after a drag of a row sample", true, false, tone },
        { "an unchanged file, after a drag of a list entry", false, false, {} },
    };

    for (const auto& c : cases)
    {
        // Must go before every round, because a copy rendered before would be taken without a drag
        // and hide the effect of the flag.
        rendered.deleteFile();
        setValue ("should_pitch_shift", c.processing ? 1.0f : 0.0f);
        setValue ("should_timestretch", c.processing ? 1.0f : 0.0f);

        // A drag request sets the flag; its own drag of a file that is not there is refused.
        send ("Plugin::dragSample", c.rowSample ? R"({"isRowSample": true, "folder": "/Vorn", "filename": "None.wav"})"
                                                : R"({"isRowSample": false, "folder": "/Vorn", "filename": "None.wav"})");
        // Removes what the refused drag left on the page, so that only the outcome of the render
        // is compared.
        page->clear();
        page->drags.clear();

        renderAndWait (renderRequest ("https://example.invalid/tone.wav", "/Vorn/Samples/Deep", "Tone.wav"));
        EXPECT_EQ (rendered.existsAsFile(), c.processing) << c.what;
        EXPECT_EQ (page->drags, c.dragged == juce::File() ? juce::StringArray() : juce::StringArray (c.dragged.getFullPathName()))
            << c.what;
    }

    // A tempo text that holds no number leaves the sample without a tempo.
    renderAndWait (renderRequest ("https://example.invalid/tone.wav", "/Vorn/Samples/Deep", "Tone.wav", ""));
    // -1 stands for no tempo. The rounds before sent 120, so the old value must not survive an
    // empty text, nor may "nan" be kept as a number.
    EXPECT_EQ (processor->getSampleTempo(), -1.0f);
    renderAndWait (renderRequest ("https://example.invalid/tone.wav", "/Vorn/Samples/Deep", "Tone.wav", "nan"));
    EXPECT_EQ (processor->getSampleTempo(), -1.0f);
}

TEST_F (RenderRequestsTest, TheHandlerGoingDuringARenderStopsItAndLeavesNoPartialFile)
{
    const auto source = base.getChildFile ("Vorn/Samples/Deep/Long.wav");
    source.getParentDirectory().createDirectory();
    // Twenty seconds of stereo, so that the render is likely to be still running when the handler
    // goes; the last check also allows for one that has finished.
    ASSERT_TRUE (TestAudioFiles::writeWav (source, 44100.0, 2, 44100 * 20));
    setValue ("should_pitch_shift", 1.0f);
    setValue ("shift", 3.0f);

    send ("Plugin::renderModifiedWAV", renderRequest ("https://example.invalid/long.wav", "/Vorn/Samples/Deep", "Long.wav"));
    // R0 marks the start of the render. Letting the handler go earlier would not interrupt a
    // render at all.
    ASSERT_TRUE (waitFor ([this] { return progress().contains ("R0"); }));

    // The render stops at its next piece and the task is joined before anything goes;
    // what is in "Processed" is nothing or the whole file, never a piece of one.
    handler.reset();
    const auto names = namesIn (location.getChildFile ("Processed"));
    // Comparing the whole list also catches a temporary file left behind under another name.
    EXPECT_TRUE (names.isEmpty() || names == list ({ "Long_120.wav" })) << names.joinIntoString (", ");
}
