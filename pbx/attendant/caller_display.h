// The From that a ringing hunt-group member or queue agent sees: who calls
// and through which group, in the group's display mode. Runs in the control
// half with ctrl_run_mutex held; reads rows, writes none.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "sip/message/from_to_spec.h"

// The text a ringing member's display shows for the group: the text of the
// alias row the call came in through (the call object's "il"), else the
// group's own display text.
str group_display_text(int call_object, const str& group_display) REQUIRES(ctrl_run_mutex);

// The From for the member's phone, by mode: "display", "name", "number",
// "cmc1", "cmc2", "id" or empty, and any other text as a display template.
from_to_spec member_caller_id(int domain, int call_object, int member, const str& group_text, const str& mode)
    REQUIRES(ctrl_run_mutex);

// "$x" becomes the letter's text ("" for a letter the table lacks), "$$" one
// dollar sign, a dollar sign at the end vanishes; the rest is kept.
str expand_display_template(const str& text, const std::map<char, str>& letters);
