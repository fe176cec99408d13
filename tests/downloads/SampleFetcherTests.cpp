#include "downloads/HttpGet.h"
#include "downloads/SampleFetcher.h"
#include "platform/SampleResampler.h"
#include "tests/support/ServedAudio.h"
#include "tests/support/TestAudioFiles.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
std::optional<SampleFetcher::Sample> fetch (const juce::String& address, double rate)
{
    StopSignal stop;
    return SampleFetcher::fetch (juce::URL (address), rate, stop);
}

class SampleFetcherTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (served.isReady()); }
    ServedAudio& served = ServedAudio::get();
};
} // namespace

TEST_F (SampleFetcherTest, DecodesWavAndMp3AtTheTargetRate)
{
    struct Case { const char* path; double rate; int expectedLength; };

    for (const auto& c : { Case { "/files/tone48k.wav", 44100.0, 44100 },
                           Case { "/files/tone44k.wav", 48000.0, 48001 },
                           Case { "/files/tone44k.wav", 44100.0, 44100 },
                           Case { "/redirect/5/tone48k.wav", 44100.0, 44100 } })
    {
        const auto sample = fetch (served.url (c.path), c.rate);
        ASSERT_TRUE (sample.has_value()) << c.path;
        EXPECT_EQ (sample->sampleRate, c.rate);
        EXPECT_EQ (sample->samples.getNumChannels(), 2);
        EXPECT_EQ (sample->samples.getNumSamples(), c.expectedLength) << c.path << " at " << c.rate;
    }

    // Equal rates hand the decoded samples on untouched.
    const auto direct = TestAudioFiles::read (served.folder().getChildFile ("tone44k.wav"));
    const auto fetched = fetch (served.url ("/files/tone44k.wav"), 44100.0);
    ASSERT_TRUE (fetched.has_value());
    EXPECT_EQ (0, std::memcmp (direct.getReadPointer (1), fetched->samples.getReadPointer (1), 44100 * sizeof (float)));

    double mp3Rate = 0.0;
    const auto mp3Length = TestAudioFiles::read (served.folder().getChildFile ("tone.mp3"), &mp3Rate).getNumSamples();
    const auto mp3 = fetch (served.url ("/files/tone.mp3"), 48000.0);
    ASSERT_TRUE (mp3.has_value());
    EXPECT_EQ (mp3Rate, 44100.0);
    EXPECT_GE (mp3Length, 44100);
    EXPECT_EQ (mp3->samples.getNumSamples(), (int) std::ceil (48000.0 / 44100.0 * mp3Length));
    EXPECT_NEAR (mp3->samples.getRMSLevel (0, 4800, 38400), 0.5 / std::sqrt (2.0), 0.02);
}

TEST_F (SampleFetcherTest, FailsOnErrorsBrokenBodiesAndForbiddenAddresses)
{
    const auto file = served.folder().getChildFile ("tone44k.wav");

    for (const auto& address : { served.url ("/status/404/tone44k.wav"),
                                 served.url ("/html/tone44k.wav"),
                                 served.url ("/files/page.html"),
                                 served.url ("/files/missing.wav"),
                                 served.url ("/short/tone44k.wav"),
                                 served.url ("/redirect/6/tone44k.wav"),
                                 juce::URL (file).toString (false),
                                 juce::String ("ftp://127.0.0.1:1/tone44k.wav"),
                                 juce::String ("http:///tone44k.wav") })
        EXPECT_FALSE (fetch (address, 44100.0).has_value()) << address;

    EXPECT_FALSE (fetch (served.url ("/files/tone44k.wav"), 0.0).has_value());
}

TEST_F (SampleFetcherTest, RefusesBodiesOverTheSizeLimit)
{
    StopSignal stop;
    HttpGet request (juce::URL (served.url ("/files/tone44k.wav")), stop);
    EXPECT_FALSE (request.readBody (1000).has_value());

    HttpGet fits (juce::URL (served.url ("/files/tone44k.wav")), stop);
    const auto body = fits.readBody (SampleFetcher::maxDownloadBytes);
    ASSERT_TRUE (body.has_value());
    EXPECT_EQ ((juce::int64) body->getSize(), served.folder().getChildFile ("tone44k.wav").getSize());
}

TEST_F (SampleFetcherTest, AStopInterruptsAStalledBodyAtOnce)
{
    StopSignal stop;
    std::optional<SampleFetcher::Sample> result;
    std::thread fetcher ([&] { result = SampleFetcher::fetch (juce::URL (served.url ("/stall/long44k.wav?fetch=1")), 44100.0, stop); });

    EXPECT_TRUE (served.server().waitForLogLine ("HOLD /stall/long44k.wav?fetch=1"));
    const auto start = juce::Time::getMillisecondCounter();
    stop.requestStop();
    fetcher.join();

    EXPECT_FALSE (result.has_value());
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);
}

TEST (SampleFetcher, RefusesUnusableRatesAndOverlongSamples)
{
    const auto folder = TestEnvironment::home().getChildFile ("fetcher-limits");
    folder.createDirectory();
    StopSignal stop;

    // 30 minutes and one second at 1000 Hz.
    const auto overlong = folder.getChildFile ("overlong.wav");
    ASSERT_TRUE (TestAudioFiles::writeWav (overlong, 1000.0, 1, 1801 * 1000, 50.0));
    juce::MemoryBlock data;
    ASSERT_TRUE (overlong.loadFileAsData (data));
    EXPECT_FALSE (SampleFetcher::decode (data, 44100.0, stop).has_value());

    const auto small = folder.getChildFile ("small.wav");
    ASSERT_TRUE (TestAudioFiles::writeWav (small, 44100.0, 1, 100));
    data.reset();
    ASSERT_TRUE (small.loadFileAsData (data));
    EXPECT_TRUE (SampleFetcher::decode (data, 44100.0, stop).has_value());

    // The sample-rate field of the "fmt " chunk set to 0.
    const auto fmt = (int) std::string (static_cast<const char*> (data.getData()), 200).find ("fmt ");
    ASSERT_GT (fmt, 0);
    std::memset (static_cast<char*> (data.getData()) + fmt + 12, 0, 4);
    EXPECT_FALSE (SampleFetcher::decode (data, 44100.0, stop).has_value());

    // A rate far above any device's: the length check alone would let the file claim
    // hours of audio for every second it really holds.
    const juce::uint32 absurdRate = 40000000;
    std::memcpy (static_cast<char*> (data.getData()) + fmt + 12, &absurdRate, 4);
    EXPECT_FALSE (SampleFetcher::decode (data, 44100.0, stop).has_value());
}

namespace
{
/** A WAV header with no audio after it, claiming numFrames frames of 16-bit PCM. */
juce::MemoryBlock wavHeaderOnly (int channels, int rate, int numFrames)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = numFrames * channels * 2;
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * channels * 2);
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    return out.getMemoryBlock();
}

juce::MemoryBlock mp3Of (const juce::AudioBuffer<float>& samples, double rate, const juce::String& name,
                         const juce::StringArray& lameArguments = {})
{
    const auto folder = TestEnvironment::home().getChildFile ("fetcher-mp3");
    folder.createDirectory();
    const auto wav = folder.getChildFile (name + ".wav");
    const auto mp3 = folder.getChildFile (name + ".mp3");
    juce::WavAudioFormat format;
    const auto pcm = TestAudioFiles::encode (format, samples, rate, 16);
    juce::MemoryBlock data;

    if (wav.replaceWithData (pcm.getData(), pcm.getSize()) && TestAudioFiles::encodeMp3 (wav, mp3, lameArguments))
        mp3.loadFileAsData (data);

    return data;
}

juce::MemoryBlock fixture (const char* name)
{
    juce::MemoryBlock data;
    juce::File (VORN_SOURCE_DIR).getChildFile ("tests/downloads/fixtures").getChildFile (name).loadFileAsData (data);
    return data;
}

juce::MemoryBlock firstHalf (juce::MemoryBlock data)
{
    data.setSize (data.getSize() / 2);
    return data;
}

/** A float sine with every kind of value a float file can hold but should not play. */
juce::AudioBuffer<float> withBadValues()
{
    auto samples = TestAudioFiles::sine (2, 4410, 44100.0);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1.0e35f, -3.0e38f, 17.0f };

    for (int i = 0; i < (int) std::size (bad); ++i)
        samples.setSample (i % 2, 1000 + 100 * i, bad[i]);

    return samples;
}

/** The FLAC file with the total length in its STREAMINFO block set to 0 (unknown). */
juce::MemoryBlock withUnannouncedLength (juce::MemoryBlock flac)
{
    auto* bytes = static_cast<juce::uint8*> (flac.getData());

    if (flac.getSize() > 26 && std::memcmp (bytes, "fLaC", 4) == 0)
    {
        bytes[21] &= 0xf0;
        std::memset (bytes + 22, 0, 4);
    }

    return flac;
}

/** The samples as a FLAC encoder of that depth stores them, read back at full scale ±1. */
juce::AudioBuffer<float> quantised (juce::AudioBuffer<float> samples, int bits)
{
    const auto fullScale = (double) (1ll << (bits - 1));

    for (int c = 0; c < samples.getNumChannels(); ++c)
        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (c, i, (float) (juce::jlimit (-fullScale, fullScale - 1.0, std::round (samples.getSample (c, i) * fullScale))
                                              / fullScale));

    return samples;
}

void expectSameSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, float tolerance)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
    float worst = 0.0f;

    for (int c = 0; c < actual.getNumChannels(); ++c)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (actual.getSample (c, i) - expected.getSample (c, i)));

    EXPECT_LE (worst, tolerance);
}

// Samples are held within the limit before resampling; the filter's ringing can carry
// a full-scale step of a clamped signal somewhat past it.
constexpr float resampledLimit = 2.0f * SampleFetcher::maxSampleMagnitude;

void expectFiniteWithin (const juce::AudioBuffer<float>& samples, float limit)
{
    int nonFinite = 0;
    float peak = 0.0f;

    for (int c = 0; c < samples.getNumChannels(); ++c)
        for (int i = 0; i < samples.getNumSamples(); ++i)
        {
            const auto value = samples.getSample (c, i);
            nonFinite += std::isfinite (value) ? 0 : 1;
            peak = std::isfinite (value) ? std::max (peak, std::abs (value)) : peak;
        }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_LE (peak, limit);
}
} // namespace

TEST (SampleFetcher, DecodesEveryCatalogueFormatWithinItsLimits)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::OggVorbisAudioFormat ogg;

    const auto stereo = TestAudioFiles::sine (2, 44100, 44100.0);
    const auto mono = TestAudioFiles::sine (1, 30000, 44100.0, 1000.0);
    const auto bad = withBadValues();
    StopSignal stop;

    // What the lossless files must decode to, sample for sample.
    const auto stereo16 = quantised (stereo, 16);
    const auto mono24 = quantised (mono, 24);
    const auto wavMono24 = SampleFetcher::decode (TestAudioFiles::encode (wav, mono, 44100.0, 24), 44100.0, stop);
    ASSERT_TRUE (wavMono24.has_value());

    const auto fullMp3 = mp3Of (stereo, 44100.0, "stereo");
    ASSERT_GT (fullMp3.getSize(), 1000u) << "lame missing?";

    enum class Outcome { refused, decodes };

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        double targetRate;
        Outcome outcome;
        int channels = 0, length = 0;
        const juce::AudioBuffer<float>* sameAs = nullptr;  // else the level of the sine is checked
        bool holdsOnlyTheSine = true;
    };

    const Case cases[] = {
        { "16-bit stereo FLAC", TestAudioFiles::encodeFlac (stereo, 44100.0, 16), 44100.0, Outcome::decodes, 2, 44100, &stereo16 },
        { "24-bit mono FLAC", TestAudioFiles::encodeFlac (mono, 44100.0, 24), 44100.0, Outcome::decodes, 1, 30000, &mono24 },
        { "FLAC without a length", withUnannouncedLength (TestAudioFiles::encodeFlac (stereo, 44100.0, 16)), 44100.0,
          Outcome::decodes, 2, 44100, &stereo16 },
        { "24-bit AIFF (as the same WAV)", TestAudioFiles::encode (aiff, mono, 44100.0, 24), 44100.0, Outcome::decodes, 1, 30000,
          &wavMono24->samples },
        { "Ogg Vorbis", TestAudioFiles::encode (ogg, stereo, 44100.0, 16), 48000.0, Outcome::decodes, 2, 48001, nullptr },
        { "MP3 (its encoder delay removed)", fullMp3, 48000.0, Outcome::decodes, 2, 48001, nullptr },
        { "mono MP3 with a tag", mp3Of (mono, 44100.0, "mono", { "-m", "m", "--add-id3v2", "--tt", "tone" }), 44100.0,
          Outcome::decodes, 1, 30000, nullptr },
        { "float WAV holding NaN, infinities and huge values", TestAudioFiles::encode (wav, bad, 44100.0, 32), 44100.0,
          Outcome::decodes, 2, 4410, nullptr, false },
        { "the same resampled", TestAudioFiles::encode (wav, bad, 44100.0, 32), 48000.0, Outcome::decodes, 2,
          (int) SampleResampler::outputLength (4410, 44100.0, 48000.0), nullptr, false },
        { "three channels", TestAudioFiles::encode (wav, TestAudioFiles::sine (3, 100, 44100.0), 44100.0, 16), 44100.0, Outcome::refused },
        { "header claiming 8 channels of 30 minutes at 1 Hz", wavHeaderOnly (8, 1, 1800), 48000.0, Outcome::refused },
        // No more than the 44 bytes can hold (11 frames), instead of 691 MB of silence.
        { "header claiming 2 channels of 30 minutes at 1 Hz", wavHeaderOnly (2, 1, 1800), 48000.0, Outcome::decodes,
          2, 11 * 48000, nullptr, false },
        // 1.8 MB of 8-bit audio that would take 1.4 GB at 192 kHz.
        { "too large once resampled", TestAudioFiles::encode (wav, TestAudioFiles::sine (1, 1800 * 1000, 1000.0, 50.0), 1000.0, 8),
          192000.0, Outcome::refused },
        // Found by fuzzing: makes a decoder that trusts its side information write one
        // float past a 576-float granule buffer.
        { "MP3 crafted to overrun a granule", fixture ("granule-overrun.mp3"), 44100.0, Outcome::decodes, 2, -1, nullptr, false },
        { "a web page", juce::MemoryBlock ("<html><body>Not audio</body></html>", 35), 44100.0, Outcome::refused },
        { "nothing", juce::MemoryBlock(), 44100.0, Outcome::refused },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.outcome != Outcome::decodes || c.data.getSize() > 0);
        const auto sample = SampleFetcher::decode (c.data, c.targetRate, stop);

        if (c.outcome == Outcome::refused)
        {
            EXPECT_FALSE (sample.has_value());
            continue;
        }

        ASSERT_TRUE (sample.has_value());
        EXPECT_EQ (sample->sampleRate, c.targetRate);

        EXPECT_EQ (sample->samples.getNumChannels(), c.channels);
        expectFiniteWithin (sample->samples, resampledLimit);

        if (c.length >= 0)
            EXPECT_EQ (sample->samples.getNumSamples(), c.length);

        if (c.sameAs != nullptr)
        {
            expectSameSamples (sample->samples, *c.sameAs, 0.0f);
        }
        else if (c.holdsOnlyTheSine)
        {
            EXPECT_NEAR (sample->samples.getRMSLevel (0, 0, sample->samples.getNumSamples() / 2), 0.5 / std::sqrt (2.0), 0.05);
        }
    }
}

TEST (SampleFetcher, KeepsOrdinarySamplesAndSilencesOnlyTheUnplayableOnes)
{
    juce::WavAudioFormat wav;
    const auto bad = withBadValues();
    StopSignal stop;
    const auto sample = SampleFetcher::decode (TestAudioFiles::encode (wav, bad, 44100.0, 32), 44100.0, stop);
    ASSERT_TRUE (sample.has_value());

    const std::pair<int, float> replaced[] = { { 1000, 0.0f }, { 1100, 0.0f }, { 1200, 0.0f },
                                               { 1300, 16.0f }, { 1400, -16.0f }, { 1500, 16.0f } };

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < bad.getNumSamples(); ++i)
        {
            const auto* special = std::find_if (std::begin (replaced), std::end (replaced),
                                                [i, c] (auto r) { return r.first == i && (i / 100) % 2 == c; });
            const auto expected = special != std::end (replaced) ? special->second : bad.getSample (c, i);
            ASSERT_EQ (sample->samples.getSample (c, i), expected) << "channel " << c << ", sample " << i;
        }
}

TEST (SampleFetcher, AnMp3CutShortReportsOnlyWhatItHolds)
{
    const auto stereo = TestAudioFiles::sine (2, 44100, 44100.0);
    const auto full = mp3Of (stereo, 44100.0, "cut");
    ASSERT_GT (full.getSize(), 1000u);
    StopSignal stop;

    const auto whole = SampleFetcher::decode (full, 44100.0, stop);
    const auto half = SampleFetcher::decode (firstHalf (full), 44100.0, stop);
    ASSERT_TRUE (whole.has_value() && half.has_value());
    EXPECT_EQ (whole->samples.getNumSamples(), 44100);

    // Its info frame still claims the whole second; the frames hold half of it.
    EXPECT_NEAR (half->samples.getNumSamples(), 22050, 2500);

    EXPECT_NEAR (half->samples.getRMSLevel (1, 2000, 18000), 0.5 / std::sqrt (2.0), 0.02);
}

TEST (SampleFetcher, SurvivesDamagedFilesOfEveryFormat)
{
    // Bytes changed at random past the first few: every format's reader meets broken
    // frames, headers and tables. Whatever comes out stays within the limits.
    juce::WavAudioFormat wav;
    juce::OggVorbisAudioFormat ogg;
    const auto tone = TestAudioFiles::sine (2, 8820, 44100.0, 1000.0);
    const std::pair<const char*, juce::MemoryBlock> files[] = {
        { "WAV", TestAudioFiles::encode (wav, tone, 44100.0, 24) },
        { "FLAC", TestAudioFiles::encodeFlac (tone, 44100.0, 16) },
        { "Ogg Vorbis", TestAudioFiles::encode (ogg, tone, 44100.0, 16) },
        { "MP3", mp3Of (tone, 44100.0, "damaged") },
    };
    juce::Random random (2024);
    StopSignal stop;

    for (const auto& [name, original] : files)
    {
        ASSERT_GT (original.getSize(), 1000u) << name;

        for (int round = 0; round < 150; ++round)
        {
            auto damaged = original;
            auto* bytes = static_cast<juce::uint8*> (damaged.getData());

            for (int flips = 1 + random.nextInt (12); --flips >= 0;)
                bytes[8 + random.nextInt ((int) damaged.getSize() - 8)] = (juce::uint8) random.nextInt (256);

            if (const auto sample = SampleFetcher::decode (damaged, 48000.0, stop))
            {
                ASSERT_LE (sample->samples.getNumChannels(), SampleFetcher::maxChannels) << name << ", round " << round;
                expectFiniteWithin (sample->samples, resampledLimit);
            }
        }
    }
}
