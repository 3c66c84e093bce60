// The star-code call's working view over its call object and the prompt
// list of each result word. The view is built for one event: it loads the
// served account, its domain, the caller's leg and the dialog columns, and
// writes back only the columns changed, once, unless an action handed the
// call to another feature (call object set to 0). Runs with ctrl_run_mutex
// held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct starcode {
    explicit starcode(int call_object) REQUIRES(ctrl_run_mutex);
    ~starcode() REQUIRES(ctrl_run_mutex);
    starcode(const starcode&) = delete;
    starcode& operator=(const starcode&) = delete;

    int call_object = 0;
    int leg = 0;
    int account = 0;
    int domain = 0;
    // Working copies of "is" (the result word), "if" (its prompt list) and
    // i1 to i5.
    str word, prompts, i1, i2, i3, i4, i5;

private:
    str loaded[7];
};

// The prompt list the caller hears for the view's result word; an unknown
// word is the "not available" prompt.
str starcode_prompts(const starcode& view) REQUIRES(ctrl_run_mutex);
// Puts the account's last caller into its own address book as "white" or
// "black" (an entry of that number changes its type, none is added twice)
// and keeps the number in the view's i1 for the confirmation. False, and
// nothing written, when the last caller was anonymous or is not known.
bool add_last_caller_to_list(starcode& view, int account, const str& type) REQUIRES(ctrl_run_mutex);
// The spoken key, the prompt file and a one-second pause: one menu option.
str key_option_prompt(const str& key, const str& file);
