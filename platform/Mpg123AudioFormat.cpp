#include "platform/Mpg123AudioFormat.h"

#include <mpg123.h>

#include <climits>
#include <limits>
#include <memory>
#include <vector>

// Before API 46 (libmpg123 1.27) mpg123_init had to run once before any handle, on
// one thread; since then handles need no global set-up, which this file relies on.
static_assert (MPG123_API_VERSION >= 46, "libmpg123 1.27 or later is needed");

namespace
{
const char* const mpegFormatName = "MP3 file";

struct HandleDeleter
{
    void operator() (mpg123_handle* handle) const noexcept { mpg123_delete (handle); }
};

/** Reads one stream through an mpg123 handle whose input is the reader's stream.

    Threading: one thread at a time (the reader's user). */
class Mpg123Reader : public juce::AudioFormatReader
{
public:
    explicit Mpg123Reader (juce::InputStream* stream) : juce::AudioFormatReader (stream, mpegFormatName) {}

    /** Finds the first frame, fixes the output format and scans for the length;
        false when the stream is not usable MPEG audio. */
    bool open()
    {
        int error = MPG123_OK;
        handle.reset (mpg123_new (nullptr, &error));

        if (handle == nullptr)
            return false;

        auto* const h = handle.get();

        // Quiet: the library would print to stderr inside a host. Tags are skipped
        // unparsed (nothing here reads them). No Frankenstein streams: the format
        // found first holds for the whole stream.
        mpg123_param (h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2 | MPG123_NO_FRANKENSTEIN, 0.0);

        if (! allowFloatOutput (h, MPG123_MONO | MPG123_STEREO, 0)
            || mpg123_replace_reader_handle (h, readFromStream, seekInStream, nullptr) != MPG123_OK
            || mpg123_open_handle (h, this) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_getformat (h, &rate, &channels, &encoding) != MPG123_OK
            || encoding != MPG123_ENC_FLOAT_32 || rate <= 0 || channels < 1 || channels > 2)
            return false;

        // From here on every frame is delivered in this one format (mpg123 mixes or
        // duplicates channels when a frame has another count).
        if (! allowFloatOutput (h, channels == 1 ? MPG123_MONO : MPG123_STEREO, rate))
            return false;

        // The scan counts the frames really there; a header's count is only a claim.
        if (mpg123_scan (h) != MPG123_OK)
            return false;

        const auto length = mpg123_length (h);
        const auto position = mpg123_tell (h);

        if (length <= 0 || position < 0)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = (juce::int64) length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        decodedPosition = (juce::int64) position;
        interleaved.resize ((size_t) (framesPerRead * channels));
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        int filled = 0;
        bool ok = true;

        if (startSampleInFile >= 0 && startSampleInFile < lengthInSamples)
        {
            if (startSampleInFile != decodedPosition)
                ok = seekTo (startSampleInFile);

            if (ok)
                ok = decodeInto (destChannels, numDestChannels, startOffsetInDestBuffer,
                                 (int) juce::jmin ((juce::int64) numSamples, lengthInSamples - startSampleInFile), filled);
        }

        // Past the end (or after a decoder failure) the destination holds silence.
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::fill (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + filled,
                           reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + numSamples, 0.0f);

        return ok;
    }

private:
    static constexpr int framesPerRead = 4096;

    static bool allowFloatOutput (mpg123_handle* h, int channelFlags, long onlyRate)
    {
        if (mpg123_format_none (h) != MPG123_OK)
            return false;

        if (onlyRate > 0)
            return mpg123_format (h, onlyRate, channelFlags, MPG123_ENC_FLOAT_32) == MPG123_OK;

        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates (&rates, &count);

        for (size_t i = 0; i < count; ++i)
            if (mpg123_format (h, rates[i], channelFlags, MPG123_ENC_FLOAT_32) != MPG123_OK)
                return false;

        return count > 0;
    }

    bool seekTo (juce::int64 sample)
    {
        const auto reached = mpg123_seek (handle.get(), (off_t) sample, SEEK_SET);

        if (reached < 0)
            return false;

        decodedPosition = (juce::int64) reached;
        return decodedPosition == sample;
    }

    /** Decodes up to count samples into the destination; false on a decoder error. */
    bool decodeInto (int* const* destChannels, int numDestChannels, int offset, int count, int& filled)
    {
        const auto channels = (int) numChannels;

        // Every call returns samples, the end or an error; a library that kept
        // returning none would otherwise hold this loop for ever.
        for (int idleCalls = 0; filled < count && idleCalls < 64;)
        {
            const auto wanted = juce::jmin (framesPerRead, count - filled);
            size_t bytes = 0;
            const auto result = mpg123_read (handle.get(), reinterpret_cast<unsigned char*> (interleaved.data()),
                                             (size_t) (wanted * channels) * sizeof (float), &bytes);

            const auto frames = juce::jmin (wanted, (int) (bytes / (sizeof (float) * (size_t) channels)));
            deinterleave (frames, destChannels, numDestChannels, offset + filled);
            filled += frames;
            decodedPosition += frames;
            idleCalls = frames > 0 ? 0 : idleCalls + 1;

            if (result == MPG123_DONE)
                return true;

            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                return false;
        }

        return true;
    }

    void deinterleave (int frames, int* const* destChannels, int numDestChannels, int offset) const
    {
        const auto channels = (int) numChannels;

        for (int c = 0; c < juce::jmin (numDestChannels, channels); ++c)
        {
            if (destChannels[c] == nullptr)
                continue;

            auto* const dest = reinterpret_cast<float*> (destChannels[c]) + offset;
            const auto* source = interleaved.data() + c;

            for (int i = 0; i < frames; ++i)
                dest[i] = source[i * channels];
        }

        for (int c = channels; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::fill (reinterpret_cast<float*> (destChannels[c]) + offset,
                           reinterpret_cast<float*> (destChannels[c]) + offset + frames, 0.0f);
    }

    static mpg123_ssize_t readFromStream (void* reader, void* buffer, size_t bytes)
    {
        auto& stream = *static_cast<Mpg123Reader*> (reader)->input;
        return (mpg123_ssize_t) juce::jmax (0, stream.read (buffer, (int) juce::jmin (bytes, (size_t) INT_MAX)));
    }

    static off_t seekInStream (void* reader, off_t offset, int whence)
    {
        auto& stream = *static_cast<Mpg123Reader*> (reader)->input;
        juce::int64 base = 0;

        if (whence == SEEK_CUR)
            base = stream.getPosition();
        else if (whence == SEEK_END)
            base = stream.getTotalLength();
        else if (whence != SEEK_SET)
            return -1;

        if (base < 0 || offset < -base || offset > std::numeric_limits<juce::int64>::max() - base)
            return -1;

        if (! stream.setPosition (base + (juce::int64) offset))
            return -1;

        return (off_t) stream.getPosition();
    }

    std::unique_ptr<mpg123_handle, HandleDeleter> handle;
    std::vector<float> interleaved;
    juce::int64 decodedPosition = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123Reader)
};
} // namespace

Mpg123AudioFormat::Mpg123AudioFormat() : juce::AudioFormat (mpegFormatName, ".mp3") {}

Mpg123AudioFormat::~Mpg123AudioFormat() = default;

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates() { return {}; }

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths() { return {}; }

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mpg123Reader> (sourceStream);

    if (reader->open())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* Mpg123AudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}
