#pragma once
// The VST 2.4 interface's values for the names fst leaves unknown or gets wrong, read
// by aeffect.h after fst (see there). Only numbers and one layout are defined here, each
// as the interface has it; the names are the ones JUCE's VST2 code uses.

//==============================================================================
// Host-to-plug-in opcodes.
constexpr t_fstPluginOpcode effEditTop = static_cast<t_fstPluginOpcode> (20);                  // editor brought to front (deprecated)
constexpr t_fstPluginOpcode effConnectInput = static_cast<t_fstPluginOpcode> (31);             // input pin (dis)connected (deprecated)
constexpr t_fstPluginOpcode effConnectOutput = static_cast<t_fstPluginOpcode> (32);            // output pin (dis)connected (deprecated)
constexpr t_fstPluginOpcode effSetBypass = static_cast<t_fstPluginOpcode> (44);                // value: 1 bypass, 0 process
constexpr t_fstPluginOpcode effGetTailSize = static_cast<t_fstPluginOpcode> (52);              // returns the tail in samples
constexpr t_fstPluginOpcode effIdle = static_cast<t_fstPluginOpcode> (53);                     // idle call (deprecated)
constexpr t_fstPluginOpcode effKeysRequired = static_cast<t_fstPluginOpcode> (57);             // returns whether the editor needs keys (deprecated)
constexpr t_fstPluginOpcode effGetNumMidiInputChannels = static_cast<t_fstPluginOpcode> (78);  // returns the MIDI input channels used
constexpr t_fstPluginOpcode effGetNumMidiOutputChannels = static_cast<t_fstPluginOpcode> (79); // returns the MIDI output channels used

//==============================================================================
// Plug-in-to-host opcodes. The wrapper sends IOChanged (latency, channels) and
// UpdateDisplay (names, programs); the rest are answered by JUCE's hosting side.
constexpr AudioMasterOpcodesX audioMasterIdle = static_cast<AudioMasterOpcodesX> (3);
constexpr AudioMasterOpcodesX audioMasterPinConnected = static_cast<AudioMasterOpcodesX> (4);                 // deprecated
constexpr AudioMasterOpcodesX audioMasterSetTime = static_cast<AudioMasterOpcodesX> (9);                      // deprecated
constexpr AudioMasterOpcodesX audioMasterGetNumAutomatableParameters = static_cast<AudioMasterOpcodesX> (11); // deprecated
constexpr AudioMasterOpcodesX audioMasterGetParameterQuantization = static_cast<AudioMasterOpcodesX> (12);    // deprecated
constexpr AudioMasterOpcodesX audioMasterIOChanged = static_cast<AudioMasterOpcodesX> (13);
constexpr AudioMasterOpcodesX audioMasterNeedIdle = static_cast<AudioMasterOpcodesX> (14);                    // deprecated
constexpr AudioMasterOpcodesX audioMasterGetInputLatency = static_cast<AudioMasterOpcodesX> (18);
constexpr AudioMasterOpcodesX audioMasterGetOutputLatency = static_cast<AudioMasterOpcodesX> (19);
constexpr AudioMasterOpcodesX audioMasterGetPreviousPlug = static_cast<AudioMasterOpcodesX> (20);             // deprecated
constexpr AudioMasterOpcodesX audioMasterGetNextPlug = static_cast<AudioMasterOpcodesX> (21);                 // deprecated
constexpr AudioMasterOpcodesX audioMasterWillReplaceOrAccumulate = static_cast<AudioMasterOpcodesX> (22);     // deprecated
constexpr AudioMasterOpcodesX audioMasterGetAutomationState = static_cast<AudioMasterOpcodesX> (24);
constexpr AudioMasterOpcodesX audioMasterOfflineStart = static_cast<AudioMasterOpcodesX> (25);
constexpr AudioMasterOpcodesX audioMasterOfflineRead = static_cast<AudioMasterOpcodesX> (26);
constexpr AudioMasterOpcodesX audioMasterOfflineWrite = static_cast<AudioMasterOpcodesX> (27);
constexpr AudioMasterOpcodesX audioMasterOfflineGetCurrentPass = static_cast<AudioMasterOpcodesX> (28);
constexpr AudioMasterOpcodesX audioMasterOfflineGetCurrentMetaPass = static_cast<AudioMasterOpcodesX> (29);
constexpr AudioMasterOpcodesX audioMasterSetOutputSampleRate = static_cast<AudioMasterOpcodesX> (30);         // deprecated
constexpr AudioMasterOpcodesX audioMasterGetOutputSpeakerArrangement = static_cast<AudioMasterOpcodesX> (31); // deprecated
constexpr AudioMasterOpcodesX audioMasterVendorSpecific = static_cast<AudioMasterOpcodesX> (35);
constexpr AudioMasterOpcodesX audioMasterSetIcon = static_cast<AudioMasterOpcodesX> (36);                     // deprecated
constexpr AudioMasterOpcodesX audioMasterGetLanguage = static_cast<AudioMasterOpcodesX> (38);
constexpr AudioMasterOpcodesX audioMasterOpenWindow = static_cast<AudioMasterOpcodesX> (39);                  // deprecated
constexpr AudioMasterOpcodesX audioMasterCloseWindow = static_cast<AudioMasterOpcodesX> (40);                 // deprecated
constexpr AudioMasterOpcodesX audioMasterGetDirectory = static_cast<AudioMasterOpcodesX> (41);
constexpr AudioMasterOpcodesX audioMasterUpdateDisplay = static_cast<AudioMasterOpcodesX> (42);

//==============================================================================
// Pin properties flags: a host reads a stereo bus from the first pin of each pair.
constexpr int kVstPinIsActive = 1 << 0;
constexpr int kVstPinIsStereo = 1 << 1;   // first pin of a stereo pair
constexpr int kVstPinUseSpeaker = 1 << 2; // arrangementType is valid

// Text lengths as JUCE's wrapper uses them: it copies (length + 1) bytes, terminator
// included, into the pin's label[64] and shortLabel[8]. The interface's nominal 64 and
// 8 would write one byte past each field, and past the struct of a host that allocates
// only up to the short label; these keep the text and its terminator inside.
constexpr int kVstMaxLabelLen = 63;
constexpr int kVstMaxShortLabelLen = 7;

// Buffers a plug-in hands the host for its vendor and product names are 64 bytes; JUCE's
// hosting side writes one less than the smaller of these (fst says 128).
constexpr int kVstMaxVendorStrLen = 64;
constexpr int kVstMaxProductStrLen = 64;

// Time info flag: the host is reading automation.
constexpr int kVstAutomationReading = 1 << 7;

//==============================================================================
// SMPTE frame rates in the time info.
constexpr t_fstSmpteFrameRates kVstSmpte24fps = static_cast<t_fstSmpteFrameRates> (0);
constexpr t_fstSmpteFrameRates kVstSmpte25fps = static_cast<t_fstSmpteFrameRates> (1);
constexpr t_fstSmpteFrameRates kVstSmpte2997fps = static_cast<t_fstSmpteFrameRates> (2);
constexpr t_fstSmpteFrameRates kVstSmpte30fps = static_cast<t_fstSmpteFrameRates> (3);
constexpr t_fstSmpteFrameRates kVstSmpte2997dfps = static_cast<t_fstSmpteFrameRates> (4);
constexpr t_fstSmpteFrameRates kVstSmpte30dfps = static_cast<t_fstSmpteFrameRates> (5);
constexpr t_fstSmpteFrameRates kVstSmpteFilm16mm = static_cast<t_fstSmpteFrameRates> (6);
constexpr t_fstSmpteFrameRates kVstSmpteFilm35mm = static_cast<t_fstSmpteFrameRates> (7);

//==============================================================================
// Speaker arrangements: the interface numbers them in this order from stereo (1) to
// 10.2 (28), which fst knows.
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoSurround = static_cast<t_fstSpeakerArrangementType> (2);
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoCenter = static_cast<t_fstSpeakerArrangementType> (3);
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoSide = static_cast<t_fstSpeakerArrangementType> (4);
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoCLfe = static_cast<t_fstSpeakerArrangementType> (5);
constexpr t_fstSpeakerArrangementType kSpeakerArr30Cine = static_cast<t_fstSpeakerArrangementType> (6);
constexpr t_fstSpeakerArrangementType kSpeakerArr30Music = static_cast<t_fstSpeakerArrangementType> (7);
constexpr t_fstSpeakerArrangementType kSpeakerArr31Cine = static_cast<t_fstSpeakerArrangementType> (8);
constexpr t_fstSpeakerArrangementType kSpeakerArr31Music = static_cast<t_fstSpeakerArrangementType> (9);
constexpr t_fstSpeakerArrangementType kSpeakerArr40Cine = static_cast<t_fstSpeakerArrangementType> (10);
constexpr t_fstSpeakerArrangementType kSpeakerArr40Music = static_cast<t_fstSpeakerArrangementType> (11);
constexpr t_fstSpeakerArrangementType kSpeakerArr41Cine = static_cast<t_fstSpeakerArrangementType> (12);
constexpr t_fstSpeakerArrangementType kSpeakerArr41Music = static_cast<t_fstSpeakerArrangementType> (13);
constexpr t_fstSpeakerArrangementType kSpeakerArr50 = static_cast<t_fstSpeakerArrangementType> (14);
constexpr t_fstSpeakerArrangementType kSpeakerArr51 = static_cast<t_fstSpeakerArrangementType> (15);
constexpr t_fstSpeakerArrangementType kSpeakerArr60Cine = static_cast<t_fstSpeakerArrangementType> (16);
constexpr t_fstSpeakerArrangementType kSpeakerArr60Music = static_cast<t_fstSpeakerArrangementType> (17);
constexpr t_fstSpeakerArrangementType kSpeakerArr61Cine = static_cast<t_fstSpeakerArrangementType> (18);
constexpr t_fstSpeakerArrangementType kSpeakerArr61Music = static_cast<t_fstSpeakerArrangementType> (19);
constexpr t_fstSpeakerArrangementType kSpeakerArr70Cine = static_cast<t_fstSpeakerArrangementType> (20);
constexpr t_fstSpeakerArrangementType kSpeakerArr70Music = static_cast<t_fstSpeakerArrangementType> (21);
constexpr t_fstSpeakerArrangementType kSpeakerArr71Cine = static_cast<t_fstSpeakerArrangementType> (22);
constexpr t_fstSpeakerArrangementType kSpeakerArr71Music = static_cast<t_fstSpeakerArrangementType> (23);
constexpr t_fstSpeakerArrangementType kSpeakerArr80Cine = static_cast<t_fstSpeakerArrangementType> (24);
constexpr t_fstSpeakerArrangementType kSpeakerArr80Music = static_cast<t_fstSpeakerArrangementType> (25);
constexpr t_fstSpeakerArrangementType kSpeakerArr81Cine = static_cast<t_fstSpeakerArrangementType> (26);
constexpr t_fstSpeakerArrangementType kSpeakerArr81Music = static_cast<t_fstSpeakerArrangementType> (27);

//==============================================================================
/** The host's transport report, laid out as the interface has it (88 bytes on every
    platform): the SMPTE offset and frame rate follow the time signature. fst puts them
    after the flags, so a plug-in built on it read 8 bytes past the host's struct
    whenever the host marked the SMPTE fields valid.
*/
struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;    // in 1/80 of a frame
    VstInt32 smpteFrameRate; // a kVstSmpte value
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};

static_assert (sizeof (VstTimeInfo) == 88, "the host's time info is 88 bytes");
