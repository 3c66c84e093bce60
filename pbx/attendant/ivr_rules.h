// The texts an IVR node works with, free of call state: its pattern lists
// against the collected input (with the marks the node adds itself), the
// bound on that input, the action items of an application list and their
// placeholder expansion, the rules applied to an action URL's answer, and
// the IVROutput answer of an outside application. Pure functions.
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"

// Marks the node appends to the collected input: the announcement played to
// its end, and the input timer expired.
extern const char ivrnode_mark_end;
extern const char ivrnode_mark_timeout;

// A caller can key in for as long as the call lasts; only the newest keys
// are kept, so that patterns anchored at the end still see what was typed
// last and the call-object row stays small.
constexpr int ivrnode_max_input = 64;

// The first non-empty result of the blank-separated substitution rules
// against the text, in their order; empty when none matched.
str ivrnode_first_match(const str& text, const str& patterns);

// Appends one input character, dropping the oldest when the bound is reached.
void ivrnode_append_input(str& input, char key);

// An item "action:<name>[?<pairs>]" of an application list; the name in
// lower case, pairs split at "&", a later pair of the same name winning.
struct ivr_action_item {
    str name;
    std::map<str, str> parameters;
};
// True when the item is an action item (prefix "action" in any case).
bool parse_ivr_action_item(const str& item, ivr_action_item& action);

// A parameter value with its form encoding decoded and every "{name}" taken
// from the variables (removed when unknown). The search goes on after an
// inserted value, so a value that holds braces is never expanded again.
str ivrnode_expand(const str& text, const std::map<str, str>& variables);

// The rules of an action URL's answer: separated by blanks or tabs, while the
// expression between a rule's first two delimiters may hold them; a rule
// without its second delimiter is dropped.
std::vector<str> split_acturl_rules(const str& text);

// What an outside application answered in Envelope/Body/IVROutput; element
// names compared without prefix and case, the last occurrence counting.
struct ivr_output {
    str destination;
    str wav_file;
    str clear;
};
void parse_ivr_output(const str& body, ivr_output& output);
