#pragma once
// The VST 2.4 interface's values for the names fst leaves unknown or gets wrong, read
// by aeffect.h after fst (see there). Only numbers are defined here; the names are the
// ones JUCE's VST2 code uses.

// Text lengths as JUCE's wrapper uses them: it copies (length + 1) bytes, terminator
// included, into the pin's label[64] and shortLabel[8]. The interface's nominal 64 and
// 8 would write one byte past each field, and past the struct of a host that allocates
// only up to the short label; these keep the text and its terminator inside.
constexpr int kVstMaxLabelLen = 63;
constexpr int kVstMaxShortLabelLen = 7;
