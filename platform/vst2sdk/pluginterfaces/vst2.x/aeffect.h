#pragma once
// The VST2 interface from Debian's free headers (fst), corrected where fst's values do
// not fit what JUCE's VST2 wrapper or its VST2 hosting code does with them. JUCE
// includes this inside its own namespace, in C++ only. Each corrected name is renamed
// away while fst is read, then defined in Vst2InterfaceValues.h.

#define FST2VST 1

// fst declares the speaker array of its speaker-arrangement struct as a flexible
// array; JUCE's VST2 code assumes room for eight speakers in it, so the shim gives it
// eight (and a flexible tail, which keeps the struct's meaning for hosts that pass more).
#define speakers speakers[8]; int unused_tail

#define kVstMaxLabelLen fst_unsized_kVstMaxLabelLen
#define kVstMaxShortLabelLen fst_unsized_kVstMaxShortLabelLen

#include <pluginterfaces/fst/fst.h>

#undef speakers

#undef kVstMaxLabelLen
#undef kVstMaxShortLabelLen

#include "Vst2InterfaceValues.h"
