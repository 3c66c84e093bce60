// Key lines of a phone's button list: the block of one key as one account
// sees it, the whole list to a phone that registers, and one key's update to
// every phone that shows it. Control half, under ctrl_run_mutex; lamps of
// other accounts come from key_lamps.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// What keys ask of units above them or not built yet: the dictionary's word
// for a key's label and the dialable form of a party (a name-addr) for the
// domain (null: that label stays empty); the camp-on call of an account
// that became free by a key press (null: none is tried).
struct button_key_duties {
    str (*translate)(const str& file, const str& entry, const str& language) = nullptr;
    str (*party_to_dial)(const str& party, int domain) = nullptr;
    void (*check_camp_on)(int account) = nullptr;
};
extern button_key_duties button_key_hooks;

// "none" and "speed": nothing about them changes by itself.
bool is_stateless_key_type(const str& type);
// "dnd", "login", "redirect", "cell": they show the viewer's own state.
bool is_personal_key_type(const str& type);

// The block of the key (buttons row) as the viewer sees it; empty for a key
// with no block ("none", "prefix", unknown types, missing rows).
str button_key_lines(int key, int viewer) REQUIRES(ctrl_run_mutex);
// The key's block to every REGISTER binding that shows its list; keys of
// another account only to phones whose account may watch it. With full
// false, stateless keys send nothing.
void notify_button_state(int key, bool full) REQUIRES(ctrl_run_mutex);
// The whole list the binding names, to that binding only.
void send_button_list(int registration) REQUIRES(ctrl_run_mutex);
