// What the keys a caller types in an auto attendant mean: the extension
// prompt's digits against the name trigger, the code table, the domain's
// mailbox prefix and the accounts' names; the name directory's keys against
// the extensions' first and display names spelled on a keypad. The deciders
// only set the view's target, digits and candidates and answer one result
// word (attendant_result); the key handler acts on it. Runs with
// ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"

class attendant;

// Account id to the keypad digits of its name word that matched, ascending.
using name_match_map = std::map<int, str>;

// The keys that spell the text: letters by the keypad, the digits 0 and 2 to
// 9 as they are, every other byte (the digit 1 too) as 1.
str keypad_digits(const str& text);
// Whether the attendant's "excluded" and "limited" lists let the caller
// reach the account of that name.
bool attendant_name_allowed(const attendant& view, const str& name) REQUIRES(ctrl_run_mutex);
// The visible extensions of the domain one of whose name words begins with
// the keys; the attendant row's lists apply (row 0: none).
void find_name_matches(int attendant_row, int domain, const str& keys, name_match_map& matches)
    REQUIRES(ctrl_run_mutex);
str format_match_list(const name_match_map& matches);
// One entry of the code table; true when it decided ("r" or "l"), with the
// result word set. The prefix flag is set when the digits begin the input.
bool attendant_match_code(attendant& view, attendants_col input_column, attendants_col prompt_column,
                          attendants_col code_column, const str& key, bool& prefix, str& result) REQUIRES(ctrl_run_mutex);
// The extension prompt: the key just pressed ("#" is not in the digits).
str attendant_match_digits(attendant& view, const str& key) REQUIRES(ctrl_run_mutex);
// The name directory: the key is already the last of the key buffer.
str attendant_match_name(attendant& view, const str& key) REQUIRES(ctrl_run_mutex);
