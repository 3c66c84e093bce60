// Wrong PINs of the external call (calling cards, outside lines, direct
// inward system access) counted across calls, per account and per source:
// after pin_guess_limit of them within pin_guess_window_seconds the PIN
// entry of that account, or from that source, is refused for a time that
// doubles with every lock-out. Kept in memory: a restart forgets them.
// Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"

class rtimestamp;

constexpr int pin_guess_limit = 5;
constexpr int pin_guess_window_seconds = 3600;
// The first lock-out; each further one lasts twice as long, up to the longest.
constexpr int first_pin_lock_seconds = 300;
constexpr int longest_pin_lock_seconds = 86400;
// Records kept at most; a flood of sources cannot grow the table beyond it.
constexpr int max_pin_guess_records = 4096;

// Who typed a PIN, as the call's first leg knows it.
struct pin_guess_source {
    // What the wrong PINs count under: the caller's address for a call that
    // came straight from a device; for a trunk's call, whose address is the
    // carrier's, the trunk and the caller's number. Empty when unknown.
    str key;
    // The end point to black-list, with its access list number; no address
    // for a trunk's call or a call from the system itself.
    ip_port address;
    int transport = 0;
    str shown;  // for log lines
};
pin_guess_source pin_source_of_leg(int leg) REQUIRES(ctrl_run_mutex);

// Seconds left of the lock-out of the account or of the source, whichever
// ends later; 0 when PIN entry is open to both.
int pin_lock_seconds_left(const rtimestamp& now, int account, const str& source_key) REQUIRES(ctrl_run_mutex);

// What a wrong PIN started: the seconds of a new lock-out of the account
// and of the source (0 for none) and how many wrong PINs led to it.
struct pin_failure_outcome {
    int account_lock_seconds = 0;
    int source_lock_seconds = 0;
    int account_failures = 0;
    int source_failures = 0;
};
pin_failure_outcome count_wrong_pin(const rtimestamp& now, int account, const str& source_key)
    REQUIRES(ctrl_run_mutex);
// A wrong PIN typed on a call, handled alike by every PIN dialog (the
// outside line, hot desking in the attendant and by star code, the mailbox,
// conference rooms, service flags): counted for the account and for the
// source of the leg; a lock-out it starts is logged with that source and
// told to the administrators, and a source with an address of its own is
// black-listed. The dialog ends the call when the outcome holds a lock-out.
// dialog starts its log lines ("Extcall", "Mailbox", ...).
pin_failure_outcome count_wrong_pin_on_call(const rtimestamp& now, int account, int leg, int domain, int call_object,
                                            const char* dialog) REQUIRES(ctrl_run_mutex);
// A right PIN while open: the account starts again from no failures and the
// first lock-out length. The source's count stays (it may guess others).
void count_right_pin(int account) REQUIRES(ctrl_run_mutex);

// Forgets every count and lock-out; for tests.
void clear_pin_guesses() REQUIRES(ctrl_run_mutex);
