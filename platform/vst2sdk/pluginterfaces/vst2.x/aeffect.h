#pragma once
// The VST2 interface from Debian's free headers. fst declares the speaker array of
// its speaker-arrangement struct as a flexible array; JUCE's VST2 code assumes room
// for eight speakers in it, so the shim gives it eight (and a flexible tail, which
// keeps the struct's meaning for hosts that pass more).
#define FST2VST 1
#define speakers speakers[8]; int unused_tail
#include <pluginterfaces/fst/fst.h>
#undef speakers
