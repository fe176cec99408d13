#include "platform/LibFlacAudioFormat.h"

#include <FLAC/stream_decoder.h>

#include <climits>
#include <cstring>

namespace
{
const char* const flacFormatName = "FLAC file";

/** Reads one native FLAC stream through a libFLAC stream decoder over the
    reader's stream. Decoded frames land in a reservoir of one frame, from which
    reads are copied; reads that do not follow on from the last one seek.

    Threading: one thread at a time (the reader's user). */
class LibFlacReader : public juce::AudioFormatReader
{
public:
    explicit LibFlacReader (juce::InputStream* stream) : juce::AudioFormatReader (stream, flacFormatName) {}

    ~LibFlacReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    /** Reads the metadata (and counts the samples when none are announced); false
        when the stream is not usable FLAC. */
    bool open()
    {
        if (! startsLikeFlac())
            return false;

        decoder = FLAC__stream_decoder_new();

        if (decoder == nullptr
            || FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback,
                                                 eofCallback, writeCallback, metadataCallback, errorCallback, this)
                   != FLAC__STREAM_DECODER_INIT_STATUS_OK
            || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder)
            || ! haveStreamInfo)
            return false;

        if (info.sample_rate == 0 || info.sample_rate > FLAC__MAX_SAMPLE_RATE
            || info.channels < 1 || info.channels > FLAC__MAX_CHANNELS
            || info.bits_per_sample < FLAC__MIN_BITS_PER_SAMPLE || info.bits_per_sample > FLAC__MAX_BITS_PER_SAMPLE)
            return false;

        sampleRate = (double) info.sample_rate;
        numChannels = info.channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        reservoir.setSize ((int) numChannels, (int) FLAC__MAX_BLOCK_SIZE);

        const auto announced = info.total_samples;
        lengthInSamples = announced > 0 ? (juce::int64) juce::jmin (announced, (FLAC__uint64) LLONG_MAX) : countSamples();
        return lengthInSamples > 0;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        int filled = 0;
        bool ok = true;

        while (ok && filled < numSamples && startSampleInFile + filled < lengthInSamples)
        {
            const auto position = startSampleInFile + filled;
            const auto reservoirEnd = reservoirStart + reservoirLength;

            if (position >= reservoirStart && position < reservoirEnd)
            {
                const auto count = (int) juce::jmin ((juce::int64) (numSamples - filled), reservoirEnd - position,
                                                     lengthInSamples - position);
                copyFromReservoir (destChannels, numDestChannels, startOffsetInDestBuffer + filled,
                                   (int) (position - reservoirStart), count);
                filled += count;
            }
            else if (position != reservoirEnd)
            {
                ok = seekTo (position);
            }
            else if (! decodeNextFrame())
            {
                break;
            }
        }

        // Past the end of the stream (or after a failure) the destination holds silence.
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::fill (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + filled,
                           reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + numSamples, 0.0f);

        return ok && ! failed;
    }

private:
    bool startsLikeFlac()
    {
        // A cheap look at the first bytes keeps the decoder's metadata search from
        // reading through every other kind of file handed to it. libFLAC skips an
        // ID3v2 tag in front of the stream, so those are let through too.
        char magic[4] = {};
        const auto start = input->getPosition();
        const auto got = input->read (magic, 4);
        input->setPosition (start);
        return got == 4 && (std::memcmp (magic, "fLaC", 4) == 0 || std::memcmp (magic, "ID3", 3) == 0);
    }

    /** Decodes the whole stream once to count its samples, then rewinds; 0 when it
        holds none or more than the longest length counted. */
    juce::int64 countSamples()
    {
        const auto limit = (juce::int64) (LibFlacAudioFormat::maxScannedSeconds * sampleRate);
        counting = true;
        counted = 0;

        while (counted <= limit && decodeNextFrame())
        {
        }

        counting = false;

        if (failed || counted == 0 || counted > limit
            || ! input->setPosition (0)
            || ! FLAC__stream_decoder_reset (decoder)
            || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder))
            return 0;

        reservoirStart = reservoirLength = 0;
        return counted;
    }

    /** Decodes until one frame was delivered; false at the end of the stream or on
        a failure (failed is set then). */
    bool decodeNextFrame()
    {
        for (;;)
        {
            FLAC__uint64 before = 0, after = 0;
            const auto knowsPosition = FLAC__stream_decoder_get_decode_position (decoder, &before);
            frameDelivered = false;

            if (! FLAC__stream_decoder_process_single (decoder))
            {
                failed = true;
                return false;
            }

            if (frameDelivered)
                return true;

            // Metadata or damaged data was skipped: go on while the decoder moves
            // forward through the stream, which bounds this loop by its length.
            if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM
                || ! knowsPosition
                || ! FLAC__stream_decoder_get_decode_position (decoder, &after)
                || after <= before)
                return false;
        }
    }

    bool seekTo (juce::int64 position)
    {
        // The decoder delivers the frame holding the target, cut to start there,
        // from inside the seek; the write callback files it at this position.
        reservoirStart = position;
        reservoirLength = 0;

        if (FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) position))
            return true;

        if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
            FLAC__stream_decoder_flush (decoder);

        return false;
    }

    void copyFromReservoir (int* const* destChannels, int numDestChannels, int destOffset, int sourceOffset, int count) const
    {
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;

            auto* const dest = reinterpret_cast<float*> (destChannels[c]) + destOffset;

            if (c < reservoir.getNumChannels())
                std::memcpy (dest, reservoir.getReadPointer (c, sourceOffset), (size_t) count * sizeof (float));
            else
                std::fill (dest, dest + count, 0.0f);
        }
    }

    void useFrame (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
    {
        frameDelivered = true;
        const auto length = (int) juce::jmin (frame.header.blocksize, (unsigned) reservoir.getNumSamples());

        if (counting)
        {
            counted += length;
            return;
        }

        const auto bits = frame.header.bits_per_sample;
        const auto scale = bits >= 1 && bits <= 32 ? 1.0f / (float) (1ull << (bits - 1)) : 0.0f;

        for (int c = 0; c < reservoir.getNumChannels(); ++c)
        {
            auto* const dest = reservoir.getWritePointer (c);

            if (c >= (int) frame.header.channels || buffer[c] == nullptr)
            {
                std::fill (dest, dest + length, 0.0f);
                continue;
            }

            for (int i = 0; i < length; ++i)
                dest[i] = (float) buffer[c][i] * scale;
        }

        reservoirStart += reservoirLength;
        reservoirLength = length;
    }

    static LibFlacReader& self (void* clientData) { return *static_cast<LibFlacReader*> (clientData); }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* clientData)
    {
        const auto got = self (clientData).input->read (buffer, (int) juce::jmin (*bytes, (size_t) INT_MAX));

        if (got <= 0)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }

        *bytes = (size_t) got;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* clientData)
    {
        return offset <= (FLAC__uint64) LLONG_MAX && self (clientData).input->setPosition ((juce::int64) offset)
                 ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                 : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* clientData)
    {
        const auto position = self (clientData).input->getPosition();

        if (position < 0)
            return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;

        *offset = (FLAC__uint64) position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* clientData)
    {
        const auto total = self (clientData).input->getTotalLength();

        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;

        *length = (FLAC__uint64) total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* clientData)
    {
        return self (clientData).input->isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* clientData)
    {
        self (clientData).useFrame (*frame, buffer);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData)
    {
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            self (clientData).info = metadata->data.stream_info;
            self (clientData).haveStreamInfo = true;
        }
    }

    // Damaged frames are reported here and skipped by the decoder; the samples they
    // held stay silent.
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    FLAC__StreamDecoder* decoder = nullptr;
    FLAC__StreamMetadata_StreamInfo info {};
    bool haveStreamInfo = false;

    juce::AudioBuffer<float> reservoir;
    juce::int64 reservoirStart = 0;
    juce::int64 reservoirLength = 0;
    bool frameDelivered = false;
    bool failed = false;

    bool counting = false;
    juce::int64 counted = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibFlacReader)
};
} // namespace

LibFlacAudioFormat::LibFlacAudioFormat() : juce::AudioFormat (flacFormatName, ".flac") {}

LibFlacAudioFormat::~LibFlacAudioFormat() = default;

juce::Array<int> LibFlacAudioFormat::getPossibleSampleRates() { return {}; }

juce::Array<int> LibFlacAudioFormat::getPossibleBitDepths() { return {}; }

juce::AudioFormatReader* LibFlacAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<LibFlacReader> (sourceStream);

    if (reader->open())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* LibFlacAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                              const juce::StringPairArray&, int)
{
    return nullptr;
}
