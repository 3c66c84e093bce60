// REFER, PRACK and INFO of a call leg's peer (leg_info.cpp): REFER goes to
// the control half, which answers it later; PRACK stops the repetition of a
// reliable provisional response; INFO carries digits, advice of charge,
// text, a client matter code and a recording request.
#pragma once
#include "core/string/str.h"

// The RFC 4733 event of a DTMF relay Signal value: a number gives itself,
// "*" 10, "#" 11, "A" to "D" 12 to 15, anything else 16.
int info_signal_event(const str& value);
