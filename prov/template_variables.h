// Names in curly braces inside a text, filled from a variable map: the
// provisioning announcements, ringtone headers and call record texts use it,
// and so does the engine's plug-and-play answer. Touches only its arguments,
// so any thread may call it.
#pragma once
#include <map>

#include "core/string/str.h"

// The first "{...}" pair whose "}" comes first in the text: the text before
// its "{", the name between the braces trimmed of blanks, tabs, CR and LF,
// and the text after the "}". False, outs untouched, when there is none.
bool next_variable(const str& text, str& before, str& name, str& rest);
// Every name in braces replaced by its value in the map (the name, not the
// keys, turned into lower case); names not in the map vanish with their
// braces. Values are inserted as they are, never expanded again.
str expand_variables(const str& text, const std::map<str, str>& variables);
