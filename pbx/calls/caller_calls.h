// Calls the system places by itself on behalf of an account (type
// "caller"): the call object, its view, and the first call that rings one
// party. The kind ("c2d", "c2d2", "camp", "mwi", "jc", "wakeup", "cb",
// "ccb") says what happens when that party answers. Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "db/call_object_row.h"
#include "runtime/sync/half_mutexes.h"

// A caller call for one operation: its leg and the kind fields, read at
// construction and written back, the changed ones only, when it ends.
class caller {
public:
    // leg 0: the call object's primary leg.
    caller(int call_object, int leg) REQUIRES(ctrl_run_mutex);
    ~caller() REQUIRES(ctrl_run_mutex);
    caller(const caller&) = delete;
    caller& operator=(const caller&) = delete;

    int domain() const REQUIRES(ctrl_run_mutex);
    str get_id() const REQUIRES(ctrl_run_mutex);
    // The call object went to another call type: nothing is written back.
    void detach() { cobj = 0; }

    str key;  // the engine key of the leg; empty without one
    int cobj = 0;
    int leg = 0;
    str kind;  // dialog_state
    str destination;  // i3
    str first_party;  // i4
    int account = 0;  // i1
    int answer_limit = 0;  // i2, seconds
    int owner = 0;  // i5

private:
    call_object_record row;
};

// The timer that ends a placed call nobody answers; the answer removes it.
constexpr const char* caller_ringing_timer = "ringing";

// Creates the call object "idle" for the account with the From and To
// name-addresses; answers its id.
int caller_create(int account, const str& from, const str& to) REQUIRES(ctrl_run_mutex);
// Rings the first party: the phones of an account of the domain (and its
// cell phone when the account asks for that), else the number through the
// dial plan. False when nothing could ring.
bool caller_place_call(caller& view, bool intercom) REQUIRES(ctrl_run_mutex);

// Kind entries of click-to-dial: each stores its values and places the
// call; a failure hangs the call object up with 486 and answers false.
bool caller_c2d(caller& view, const str& destination, const str& first_party, int seconds) REQUIRES(ctrl_run_mutex);
bool caller_c2d2(caller& view, const str& destination, const str& first_party, int seconds)
    REQUIRES(ctrl_run_mutex);
// The other kinds, for the attendant's camp-on, voicemail's cell-phone
// notice and the scheduled calls: each stores its values and places the
// call; a failure hangs the call object up with 486.
void caller_camp_on(caller& view, const str& party, int seconds) REQUIRES(ctrl_run_mutex);
void caller_mwi(caller& view, const str& party, int seconds) REQUIRES(ctrl_run_mutex);
void caller_join_conference(caller& view, const str& party, const str& name, int conference, int seconds)
    REQUIRES(ctrl_run_mutex);
void caller_wakeup(caller& view, const str& party, const str& text, int seconds) REQUIRES(ctrl_run_mutex);
void caller_callback(caller& view, const str& party, const str& text, int owner, int seconds)
    REQUIRES(ctrl_run_mutex);
void caller_cell_callback(caller& view, const str& party, const str& text, int owner, int seconds)
    REQUIRES(ctrl_run_mutex);
