// Dialog-info bodies (RFC 4235) of an account's busy-lamp entries: one
// dialog element per entry that shows something, in a full-state document
// with the subscription's own version. Every inserted value is escaped for
// XML, so a caller name cannot break the document a phone parses.
#pragma once
#include "core/string/str.h"
#include "pbx/presence/blf_state.h"
#include "runtime/sync/half_mutexes.h"

// The dialog element of one entry: confirmed for "on", "hold" and "park",
// early for "pickup", nothing for any other lamp word. domain is the
// watched account's domain.
str blf_dialog_xml(const blf_state& entry, int domain) REQUIRES(ctrl_run_mutex);

// One confirmed dialog element; id is the leg, or "dummy" for leg 0. The
// From party is remote for a "recipient", local otherwise; "onhold" marks
// both targets as not to be rendered.
str dialog_element(const str& state_word, const str& call_id, const str& direction, const str& from,
                   const str& to, const str& from_display, const str& to_display, int leg);

// The identity and target of one party.
str dialog_party_xml(const str& party, const str& display, bool no_render);

// The whole body around the concatenated dialog elements.
str dialog_info_document(int version, const str& entity, const str& dialogs);
