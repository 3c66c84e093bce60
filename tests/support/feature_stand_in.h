// Stands in for the call features that record calls, play prompts, take
// transfers and own written files, until those units exist: an answered
// call records its caller's leg into "recordings/call.wav" (or hands it to
// the SIP recorder that VANTREL_STAND_IN_RECORDER names); a REFER is
// accepted with 202 and "prompt.wav" is played once to its leg; the end of
// the prompts and every written file are logged ("Stand-in: ..."). Installed
// over the routing stand-in when VANTREL_FEATURE_STAND_IN is set.
#pragma once

void install_feature_stand_in();
