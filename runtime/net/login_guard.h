// The one guard of every login face (web forms and parameters, HTTP Basic
// and phones' HTTP authentication, REST, SOAP secrets, CSTA, LDAP binds,
// SIP Digest, provisioning passwords): wrong secrets are counted per
// account and per source address across attempts, connections and faces,
// so a guesser spread over many addresses is slowed per account.
//
// A source address that guesses is held: after four times
// login_guess_limit failures within an hour, or after one while an account
// it guessed at is held, every attempt from it is refused for
// login_hold_seconds, twice that after its next hold, up to
// login_hold_longest. An account with login_guess_limit failures within an
// hour is held the same way, but its hold shuts out only the sources that
// failed: a source that has not failed within the hour gets the right
// password in, its answer, right or wrong, held back by faces that can
// (login_hold_delay_seconds), and refused whatever it sent at faces that
// answer at once, so that their quick refusal proves nothing. Addresses of
// pw_trusted, and for SIP the address and port of a live authenticated
// registration, are never held. Every hold ends by itself; a name quiet for
// an hour after its hold starts again from the first length. The
// administrators are told once per hold and see the holds on their pages.
// The per-source black-listing of runtime/net/access_list.h stays beside it
// as it is; the faces report to both.
//
// Any thread; the guard takes its own mutex, after a half's run mutex and
// never together with bw_mutex. Kept in memory: a restart forgets it.
#pragma once

#include <vector>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"

// The same as a wrong secret's hold at the web faces, so that the time of
// the answer does not tell a right secret from a wrong one.
constexpr int login_hold_delay_seconds = 5;

// The name an account's failures count under, whatever face it is tried
// at: the user and the domain name, lower case. SIP Digest names the domain
// by its realm, the web faces by the account's domain; a domain's
// administrator counts under "admin " and its name.
str login_account_key(const str& user, const str& domain);

// One checked secret.
struct login_attempt {
    str account;       // login_account_key; empty when no account is named
    int domain = 0;    // whose administrators hear of a hold (0: the system's)
    ip_port source;    // the peer; its address counts, not its port
    // The peer holds a live authenticated SIP registration at exactly this
    // address and port: forged datagrams from it could otherwise lock the
    // phone out, so neither hold refuses its right answers and its wrong
    // ones count against the account alone.
    bool registered_source = false;
    // The face holds its answer back by login_hold_delay_seconds when the
    // guard says so (the web faces); a face that answers at once cannot
    // let a source in during its account's hold.
    bool answer_delayed = false;
};

// What an attempt meets before its secret is checked.
enum class login_gate {
    open,     // a right secret passes
    slowed,   // a right secret passes; the answer, right or wrong, is held back
    closed,   // refused whatever the secret, with the face's failure
};
login_gate login_gate_of(const login_attempt& attempt);

// The verdict on an attempt whose secret was checked (`right`): true when it
// may pass. A right secret at a closed gate is refused and not counted; a
// wrong one is counted against the account and the source and may start a
// hold of either; a right one while the account is not held clears the
// account's count.
bool login_admitted(const login_attempt& attempt, bool right);

// Seconds left of the hold of the account or the source, whichever ends
// later; 0 when neither is held.
int login_hold_seconds_left(const str& account, const ip_port& source);

// One hold as the administrators' pages list it.
struct login_hold {
    bool of_source = false;  // a source address, else an account
    str name;                // the account's key or the address as text
    int seconds_left = 0;
};
// Every current hold, the accounts' first, each kind in name order.
std::vector<login_hold> login_holds();

// Forgets every count and hold; for tests and a configuration reload.
void clear_login_guesses();
int login_guess_records();

// Where holds are reported, once per hold; registered by the message link
// above (the administrators' notice). The account's key or the source
// address, the seconds of the hold, the failures that led to it and, for an
// account, the address of the last. While a duty is empty its reports are
// only logged.
struct login_guard_report_duties {
    void (*account_held)(int domain, const str& account, int seconds, int failures, const str& last_source) =
        nullptr;
    void (*source_held)(const str& source, int seconds, int failures) = nullptr;
};
extern login_guard_report_duties login_guard_reports;
