#pragma once
// The VST2 interface from Debian's free headers (fst), corrected where fst is wrong
// about the interface or leaves a value unknown that JUCE's VST2 wrapper or its VST2
// hosting code uses. JUCE includes this inside its own namespace, in C++ only.
//
// fst marks what it does not know: unknown numbers become placeholders above 100000,
// unknown flags become 0. A placeholder compiles, but a real host never sends or
// understands it (a host's set-bypass call went unanswered), and a zero flag says
// nothing (both output pins read as separate mono buses). Each name below is renamed
// away while fst is read, then given the interface's value. Values not established
// with confidence stay as fst has them: the individual speaker types (only the stereo
// pair, which fst knows, is used here), the HDTV frame rates and the automation-writing
// flag.

#define FST2VST 1

// fst declares the speaker array of its speaker-arrangement struct as a flexible
// array; JUCE's VST2 code assumes room for eight speakers in it, so the shim gives it
// eight (and a flexible tail, which keeps the struct's meaning for hosts that pass more).
#define speakers speakers[8]; int unused_tail

// fst places the SMPTE fields of the time info after the flags, past the end of the
// struct a host passes; Vst2InterfaceValues.h declares it as the interface has it.
#define VstTimeInfo fst_misplaced_VstTimeInfo

#define effEditTop fst_placeholder_effEditTop
#define effConnectInput fst_placeholder_effConnectInput
#define effConnectOutput fst_placeholder_effConnectOutput
#define effSetBypass fst_placeholder_effSetBypass
#define effGetTailSize fst_placeholder_effGetTailSize
#define effIdle fst_placeholder_effIdle
#define effKeysRequired fst_placeholder_effKeysRequired
#define effGetNumMidiInputChannels fst_placeholder_effGetNumMidiInputChannels
#define effGetNumMidiOutputChannels fst_placeholder_effGetNumMidiOutputChannels

#define audioMasterIdle fst_placeholder_audioMasterIdle
#define audioMasterPinConnected fst_placeholder_audioMasterPinConnected
#define audioMasterSetTime fst_placeholder_audioMasterSetTime
#define audioMasterGetNumAutomatableParameters fst_placeholder_audioMasterGetNumAutomatableParameters
#define audioMasterGetParameterQuantization fst_placeholder_audioMasterGetParameterQuantization
#define audioMasterIOChanged fst_placeholder_audioMasterIOChanged
#define audioMasterNeedIdle fst_placeholder_audioMasterNeedIdle
#define audioMasterGetInputLatency fst_placeholder_audioMasterGetInputLatency
#define audioMasterGetOutputLatency fst_placeholder_audioMasterGetOutputLatency
#define audioMasterGetPreviousPlug fst_placeholder_audioMasterGetPreviousPlug
#define audioMasterGetNextPlug fst_placeholder_audioMasterGetNextPlug
#define audioMasterWillReplaceOrAccumulate fst_placeholder_audioMasterWillReplaceOrAccumulate
#define audioMasterGetAutomationState fst_placeholder_audioMasterGetAutomationState
#define audioMasterOfflineStart fst_placeholder_audioMasterOfflineStart
#define audioMasterOfflineRead fst_placeholder_audioMasterOfflineRead
#define audioMasterOfflineWrite fst_placeholder_audioMasterOfflineWrite
#define audioMasterOfflineGetCurrentPass fst_placeholder_audioMasterOfflineGetCurrentPass
#define audioMasterOfflineGetCurrentMetaPass fst_placeholder_audioMasterOfflineGetCurrentMetaPass
#define audioMasterSetOutputSampleRate fst_placeholder_audioMasterSetOutputSampleRate
#define audioMasterGetOutputSpeakerArrangement fst_placeholder_audioMasterGetOutputSpeakerArrangement
#define audioMasterVendorSpecific fst_placeholder_audioMasterVendorSpecific
#define audioMasterSetIcon fst_placeholder_audioMasterSetIcon
#define audioMasterGetLanguage fst_placeholder_audioMasterGetLanguage
#define audioMasterOpenWindow fst_placeholder_audioMasterOpenWindow
#define audioMasterCloseWindow fst_placeholder_audioMasterCloseWindow
#define audioMasterGetDirectory fst_placeholder_audioMasterGetDirectory
#define audioMasterUpdateDisplay fst_placeholder_audioMasterUpdateDisplay

#define kVstPinIsActive fst_placeholder_kVstPinIsActive
#define kVstPinIsStereo fst_placeholder_kVstPinIsStereo
#define kVstPinUseSpeaker fst_placeholder_kVstPinUseSpeaker
#define kVstMaxLabelLen fst_unsized_kVstMaxLabelLen
#define kVstMaxShortLabelLen fst_unsized_kVstMaxShortLabelLen
#define kVstMaxVendorStrLen fst_unsized_kVstMaxVendorStrLen
#define kVstMaxProductStrLen fst_unsized_kVstMaxProductStrLen
#define kVstAutomationReading fst_placeholder_kVstAutomationReading

#define kVstSmpte24fps fst_placeholder_kVstSmpte24fps
#define kVstSmpte25fps fst_placeholder_kVstSmpte25fps
#define kVstSmpte2997fps fst_placeholder_kVstSmpte2997fps
#define kVstSmpte30fps fst_placeholder_kVstSmpte30fps
#define kVstSmpte2997dfps fst_placeholder_kVstSmpte2997dfps
#define kVstSmpte30dfps fst_placeholder_kVstSmpte30dfps
#define kVstSmpteFilm16mm fst_placeholder_kVstSmpteFilm16mm
#define kVstSmpteFilm35mm fst_placeholder_kVstSmpteFilm35mm

#define kSpeakerArrStereoSurround fst_placeholder_kSpeakerArrStereoSurround
#define kSpeakerArrStereoCenter fst_placeholder_kSpeakerArrStereoCenter
#define kSpeakerArrStereoSide fst_placeholder_kSpeakerArrStereoSide
#define kSpeakerArrStereoCLfe fst_placeholder_kSpeakerArrStereoCLfe
#define kSpeakerArr30Cine fst_placeholder_kSpeakerArr30Cine
#define kSpeakerArr30Music fst_placeholder_kSpeakerArr30Music
#define kSpeakerArr31Cine fst_placeholder_kSpeakerArr31Cine
#define kSpeakerArr31Music fst_placeholder_kSpeakerArr31Music
#define kSpeakerArr40Cine fst_placeholder_kSpeakerArr40Cine
#define kSpeakerArr40Music fst_placeholder_kSpeakerArr40Music
#define kSpeakerArr41Cine fst_placeholder_kSpeakerArr41Cine
#define kSpeakerArr41Music fst_placeholder_kSpeakerArr41Music
#define kSpeakerArr50 fst_placeholder_kSpeakerArr50
#define kSpeakerArr51 fst_placeholder_kSpeakerArr51
#define kSpeakerArr60Cine fst_placeholder_kSpeakerArr60Cine
#define kSpeakerArr60Music fst_placeholder_kSpeakerArr60Music
#define kSpeakerArr61Cine fst_placeholder_kSpeakerArr61Cine
#define kSpeakerArr61Music fst_placeholder_kSpeakerArr61Music
#define kSpeakerArr70Cine fst_placeholder_kSpeakerArr70Cine
#define kSpeakerArr70Music fst_placeholder_kSpeakerArr70Music
#define kSpeakerArr71Cine fst_placeholder_kSpeakerArr71Cine
#define kSpeakerArr71Music fst_placeholder_kSpeakerArr71Music
#define kSpeakerArr80Cine fst_placeholder_kSpeakerArr80Cine
#define kSpeakerArr80Music fst_placeholder_kSpeakerArr80Music
#define kSpeakerArr81Cine fst_placeholder_kSpeakerArr81Cine
#define kSpeakerArr81Music fst_placeholder_kSpeakerArr81Music

#include <pluginterfaces/fst/fst.h>

#undef speakers
#undef VstTimeInfo

#undef effEditTop
#undef effConnectInput
#undef effConnectOutput
#undef effSetBypass
#undef effGetTailSize
#undef effIdle
#undef effKeysRequired
#undef effGetNumMidiInputChannels
#undef effGetNumMidiOutputChannels

#undef audioMasterIdle
#undef audioMasterPinConnected
#undef audioMasterSetTime
#undef audioMasterGetNumAutomatableParameters
#undef audioMasterGetParameterQuantization
#undef audioMasterIOChanged
#undef audioMasterNeedIdle
#undef audioMasterGetInputLatency
#undef audioMasterGetOutputLatency
#undef audioMasterGetPreviousPlug
#undef audioMasterGetNextPlug
#undef audioMasterWillReplaceOrAccumulate
#undef audioMasterGetAutomationState
#undef audioMasterOfflineStart
#undef audioMasterOfflineRead
#undef audioMasterOfflineWrite
#undef audioMasterOfflineGetCurrentPass
#undef audioMasterOfflineGetCurrentMetaPass
#undef audioMasterSetOutputSampleRate
#undef audioMasterGetOutputSpeakerArrangement
#undef audioMasterVendorSpecific
#undef audioMasterSetIcon
#undef audioMasterGetLanguage
#undef audioMasterOpenWindow
#undef audioMasterCloseWindow
#undef audioMasterGetDirectory
#undef audioMasterUpdateDisplay

#undef kVstPinIsActive
#undef kVstPinIsStereo
#undef kVstPinUseSpeaker
#undef kVstMaxLabelLen
#undef kVstMaxShortLabelLen
#undef kVstMaxVendorStrLen
#undef kVstMaxProductStrLen
#undef kVstAutomationReading

#undef kVstSmpte24fps
#undef kVstSmpte25fps
#undef kVstSmpte2997fps
#undef kVstSmpte30fps
#undef kVstSmpte2997dfps
#undef kVstSmpte30dfps
#undef kVstSmpteFilm16mm
#undef kVstSmpteFilm35mm

#undef kSpeakerArrStereoSurround
#undef kSpeakerArrStereoCenter
#undef kSpeakerArrStereoSide
#undef kSpeakerArrStereoCLfe
#undef kSpeakerArr30Cine
#undef kSpeakerArr30Music
#undef kSpeakerArr31Cine
#undef kSpeakerArr31Music
#undef kSpeakerArr40Cine
#undef kSpeakerArr40Music
#undef kSpeakerArr41Cine
#undef kSpeakerArr41Music
#undef kSpeakerArr50
#undef kSpeakerArr51
#undef kSpeakerArr60Cine
#undef kSpeakerArr60Music
#undef kSpeakerArr61Cine
#undef kSpeakerArr61Music
#undef kSpeakerArr70Cine
#undef kSpeakerArr70Music
#undef kSpeakerArr71Cine
#undef kSpeakerArr71Music
#undef kSpeakerArr80Cine
#undef kSpeakerArr80Music
#undef kSpeakerArr81Cine
#undef kSpeakerArr81Music

#include "Vst2InterfaceValues.h"
