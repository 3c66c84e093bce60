// The key lines body of content type "application/x-buttons": one block per
// key, a letter, "=", a value and CR LF per line, an empty line after the
// block. Control half; builders of the values live beside it.
#pragma once
#include "core/string/str.h"

// The values of one block; an empty one gives no line.
struct key_line_values {
    str c;  // lamp: "on", "off", "hold", "pickup", "park"
    str x;  // kind of account shown: "flag", "line", "queue", "group", "ext", "mwi"
    str i;  // user part of the other party of the call shown
    str b;  // direction of that call: "in", "out"
    str n;  // what a press dials or sends
    str a;  // action of a press: "invite", "message", "seize", "release"
    str l;  // label
    str m;  // first word of the mailbox indicator
    str s;  // status words: "dnd", "offline"
    str f;  // forwarding: "always " or "busy " and the target
    str d;  // display name
    str o;  // "local" or "remote" (cell key)
};

// The block of a key numbered number. A CR or LF inside a value or the
// number is dropped: it would end the line early, and the rest would read as
// a line of its own.
str format_key_lines(const str& number, const key_line_values& values);
