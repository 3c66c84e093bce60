// Parked calls: the far end of a call waits on a park orbit (or held on the
// parker's own extension) with hold music until it is retrieved, the park
// reminder rings somebody back, or it hangs up. A parked call is a call
// object of type "orbit": its served account "iu" is the orbit (or the
// holding extension), "ia" the parker, "i8" the type it had before, "i1" the
// keys the parked party pressed. The view reads the call object for one
// event and writes back only what changed, and nothing once the call went to
// another feature. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "db/call_object_row.h"
#include "runtime/sync/half_mutexes.h"

class orbit {
public:
    // leg 0: the call object's primary leg.
    orbit(int call_object, int leg) REQUIRES(ctrl_run_mutex);
    ~orbit() REQUIRES(ctrl_run_mutex);
    orbit(const orbit&) = delete;
    orbit& operator=(const orbit&) = delete;

    str callid;
    int call_object;  // 0 once the call belongs to another feature
    int leg;
    str state;
    str keys;
    str former_type;
    int parker = 0;
    str prompts;
    int account = 0;  // the orbit, or the extension the call is held on
    int domain = 0;

private:
    call_object_record row;
};

// The parked party's keys kept in "i1": the newest ones, so that a caller
// leaning on the keypad cannot grow the row without end.
constexpr int orbit_max_keys = 32;
// The park reminder retries this often while nobody can be rung.
constexpr int park_reminder_retry_ms = 20000;
// The state of a call that called an empty orbit: it hears the failure
// prompt and is ended when the prompt has played.
extern const char* const orbit_failed_state;

// Parks the user's call (the newest, or the one put on hold last; leave_out
// skipped) on the named orbit, or on the first free orbit of the
// extension's "orbits" list. The orbit parked on, or 0.
int park_user_call(int account, int leave_out, const str& name) REQUIRES(ctrl_run_mutex);
// Parks the far party of the call the REFER came in (referrer_leg, the
// parker's own leg there) on the named or a free orbit as park_user_call
// does, but leaves the parker's leg connected for the caller to end once
// the REFER is answered: a phone that sees its call ended first never gets
// the answer. The REFER names its call: another call of the parker, newer
// or held later, is never the one parked.
int park_referred_call(int account, int referrer_leg, const str& name) REQUIRES(ctrl_run_mutex);

// Makes the call object a parked call of the parked leg on the orbit (or
// extension); keep: the call's other legs stay. Gives the call object.
int park_on_orbit(int parker, int call_object, int parked_leg, int parker_leg, int orbit_account, bool keep)
    REQUIRES(ctrl_run_mutex);

// The parked call to retrieve: on the named orbit or IVR node, on the first
// orbit of the extension's list that holds one, or the domain's first
// parked call unless that is held on an extension. 0 when none.
int find_parked_call(int account, int leg, const str& name) REQUIRES(ctrl_run_mutex);

// The milliseconds until the park reminder from the orbit's (else the
// domain's) setting: 0 for none, "false" or empty; 60 s for a setting that
// is no positive number.
int park_reminder_ms(const str& orbit_setting, const str& domain_setting);

void orbit_park(orbit& view, bool keep) REQUIRES(ctrl_run_mutex);
// The hold music: the orbit's own when it may be used there, else the
// domain's.
str orbit_music(const orbit& view) REQUIRES(ctrl_run_mutex);
void orbit_start(orbit& view) REQUIRES(ctrl_run_mutex);
void orbit_timeout(orbit& view, const str& name, const str& data) REQUIRES(ctrl_run_mutex);
void orbit_dtmf(orbit& view, const str& digits) REQUIRES(ctrl_run_mutex);
void orbit_eof(orbit& view) REQUIRES(ctrl_run_mutex);

// The starts others call: each builds the view over the call object for the
// one event and writes it back.
void orbit_start_call(int call_object) REQUIRES(ctrl_run_mutex);
void orbit_park_from_attendant(int parker, int call_object, int parked_leg, int parker_leg, int orbit_account,
                               bool keep) REQUIRES(ctrl_run_mutex);

// Fills the "orbit" call type with its entries (the call objects' events
// of its calls), at start-up.
void register_orbit_call_type();
