// The external call: a call object of type "extcall" that lets a caller
// reach an outside number through a voice dialog (calling cards, numbers
// dialled by an account, direct inward system access, call-backs). The view
// reads the call object's working fields for one event and writes back
// those that changed; the dialog's states with their prompts and phases, the
// playing of a state's prompts one file at a time, and the hold music of
// such a call live here too. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "db/call_object_row.h"
#include "runtime/sync/half_mutexes.h"

class atimestamp;

class extcall {
public:
    extcall(int call_object, int leg) REQUIRES(ctrl_run_mutex);
    ~extcall() REQUIRES(ctrl_run_mutex);
    extcall(const extcall&) = delete;
    extcall& operator=(const extcall&) = delete;

    int call_object;  // 0 once handed to another feature: nothing is written back
    int leg;          // the caller's leg
    str callid;       // the engine's key of the caller's leg
    int account = 0;  // the served account (iu)
    int domain = 0;
    str state;  // dialog_state
    str prompts;  // dialog_prompts: files of the state still to play
    str owner_name;  // i1: the account dialled on behalf of
    // i2: the account whose PIN the caller must type, never the PIN
    // itself; 0 when no PIN is asked (which no input can match).
    int pin_account = 0;
    str number;  // first field of i3
    str further;  // the rest of i3
    str digits;  // i6; where a PIN is expected, its digest
    int wrong_pins = 0;  // i7: wrong PINs typed in this call

private:
    call_object_record row;
};

// Wrong PINs after which the caller is hung up: guessing stays a matter of
// calls, each one logged.
constexpr int max_pin_tries = 3;

// Enters the state: its phase, its time-out, its prompts.
void extcall_set_state(extcall& view, const str& state) REQUIRES(ctrl_run_mutex);
str extcall_state_prompts(const extcall& view) REQUIRES(ctrl_run_mutex);
// Plays the first file of the prompt list; false when the list is empty.
bool extcall_play_next(extcall& view) REQUIRES(ctrl_run_mutex);
bool extcall_is_answered(const extcall& view) REQUIRES(ctrl_run_mutex);
void extcall_stop_prompt(const extcall& view) REQUIRES(ctrl_run_mutex);
// The hold music that the other party of a holding leg hears.
str extcall_moh_source(int leg, int domain) REQUIRES(ctrl_run_mutex);

// Keys typed where a PIN is expected are kept (in i6) as their count and
// a hash chain over them, keyed with a secret of the process ("4:9f…"):
// the call's row never holds the PIN or a part of it. One more key.
str extcall_pin_digest_append(const str& digest, char key);
int extcall_pin_digest_length(const str& digest);
// Whether the typed keys are the PIN of the view's PIN account: compared in
// constant time, and only once they are as many as the PIN has. The length
// of the PIN (0 when none) in the out argument.
bool extcall_pin_matches(const extcall& view, const str& typed_digest, int& pin_length) REQUIRES(ctrl_run_mutex);

// What the external call asks of units above routing; a null entry leaves
// its part out (no credit announcement, no call-back to the caller's own
// number, no call-back).
struct extcall_duties {
    // Spoken prompts: a decimal amount, digits one by one, "press key n",
    // and whether a text is made of dial characters only.
    str (*say_decimal)(const str& amount) = nullptr;
    str (*say_digits)(const str& digits) = nullptr;
    str (*press_key_prompt)(int key) = nullptr;
    bool (*is_dial_string)(const str& text) = nullptr;
    // Scheduled calls the system places itself.
    void (*schedule_call)(const atimestamp& due, int account, const str& type, const str& text,
                          const str& second) = nullptr;
};
extern extcall_duties extcall_hooks;
