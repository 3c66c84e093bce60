// The conference call type: the view of a call object in a conference room
// for one event, and the voice menu that leads a caller from the answer into
// the mixed conference (language, welcome, PIN, recorded name, the count of
// members, the room that is full). A call to a room is a call object of
// type "conference" whose iu is the room; the view keeps the state "is",
// the prompts still to play "if", the menu digits "i1", the keypad buffer
// "i2", the role word and schedule row "i3", the conference key "i4", the
// entry time "i5", the name file "i6" and the count of wrong PINs "i7".
// The destructor writes back what changed, and nothing once the row is gone.
// Everything runs with ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/call_object_row.h"
#include "runtime/sync/half_mutexes.h"

class conference {
public:
    // leg 0: the call's primary leg.
    conference(int call_object, int leg) REQUIRES(ctrl_run_mutex);
    ~conference() REQUIRES(ctrl_run_mutex);
    conference(const conference&) = delete;
    conference& operator=(const conference&) = delete;

    int call_object;
    int leg;
    str callid;
    int room = 0;  // the conference account (iu)
    int domain = 0;
    str state;
    str prompts;
    str menu_digits;
    str keypad;
    str role;      // "chair", "participant", or neither
    int schedule = 0;  // row of "schedules", 0 when none
    str key;       // the mixer's number as text
    str name_file;
    int wrong_pins = 0;

private:
    call_object_record row;
};

// A caller gets this many tries at the PIN; the last wrong one ends the call.
// Wrong PINs also count across calls, per room and per caller, and lock
// the room's PIN entry as the other PIN prompts do.
constexpr int conference_max_pin_tries = 3;
// Menu digits and keypad buffers longer than this are thrown away, so that
// a caller cannot grow a row without end.
constexpr int conference_max_digits = 32;
constexpr int conference_max_keypad = 16;
// How long a caller turned away from a full room may still type a PIN
// before the call ends.
constexpr int conference_pin_wait_ms = 15000;
// The timer that ends such a call.
inline const char* const conference_pin_timer = "confpin";
// A recorded name ends after this long even without #: enough to say a
// name, short enough that a forgotten recording holds nobody up.
constexpr int conference_name_ms = 10000;
// The timer that ends it.
inline const char* const conference_name_timer = "confname";

// A column of the room's "conferences" row; empty when there is none.
str conference_room_value(const conference& view, conferences_col column) REQUIRES(ctrl_run_mutex);
// A column of the call's "schedules" row; empty without one.
str conference_schedule_value(const conference& view, schedules_col column) REQUIRES(ctrl_run_mutex);

str conference_prompts(const conference& view) REQUIRES(ctrl_run_mutex);
// True when a pending prompt was sent to be played.
bool conference_play_next(conference& view) REQUIRES(ctrl_run_mutex);
str conference_first_state(const conference& view) REQUIRES(ctrl_run_mutex);
void conference_after_pin(conference& view) REQUIRES(ctrl_run_mutex);
// Index from 0 to the language offered as choice index + 1.
std::map<int, str> conference_languages(const conference& view) REQUIRES(ctrl_run_mutex);
str conference_intro(const conference& view) REQUIRES(ctrl_run_mutex);
bool conference_needs_pin(const conference& view) REQUIRES(ctrl_run_mutex);
// A room whose PINs an archive without passphrase left out, and that has no
// PIN again yet: it asked for one, so it stays closed rather than letting
// anyone in until a PIN is set.
bool conference_room_waits_for_pin(int room) REQUIRES(ctrl_run_mutex);
// The calls with this room and key, this one included; only those in the
// state "conference" when in_conference. 0 for an empty key.
int conference_count(const conference& view, bool in_conference) REQUIRES(ctrl_run_mutex);
// The other conference calls in the room, whatever their key or state.
int conference_room_calls(const conference& view) REQUIRES(ctrl_run_mutex);
bool conference_is_recorded(const conference& view) REQUIRES(ctrl_run_mutex);
int conference_domain(const conference& view) REQUIRES(ctrl_run_mutex);
// The file of the next recorded name: "recordings/confN.wav".
str conference_next_name_file() REQUIRES(ctrl_run_mutex);

void conference_set_state(conference& view, const str& state) REQUIRES(ctrl_run_mutex);
void conference_start(conference& view) REQUIRES(ctrl_run_mutex);
void conference_eof(conference& view) REQUIRES(ctrl_run_mutex);
void conference_dtmf(conference& view, const str& keys) REQUIRES(ctrl_run_mutex);
void conference_timeout(conference& view, const str& name) REQUIRES(ctrl_run_mutex);
void conference_join_room(conference& view, int account) REQUIRES(ctrl_run_mutex);
void conference_join_scheduled(conference& view, int account, const str& called, int schedule_row)
    REQUIRES(ctrl_run_mutex);

// The router's start and the join of a placed call: each builds the view
// for the one event and writes it back.
void conference_start_call(int call_object) REQUIRES(ctrl_run_mutex);
void conference_join_scheduled_call(int call_object, int account, const str& called, int schedule_row)
    REQUIRES(ctrl_run_mutex);

// Fills the "conference" call type with its entries (the call objects' events
// of its calls), at start-up.
void register_conference_call_type();
