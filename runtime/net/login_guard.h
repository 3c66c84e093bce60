// The one guard of every login face (web forms and parameters, HTTP Basic
// and phones' HTTP authentication, REST, SOAP secrets, CSTA, LDAP binds,
// SIP Digest, provisioning passwords): wrong secrets are counted per
// account and per source address across attempts, connections and faces,
// so a guesser spread over many addresses is slowed per account. After
// login_guess_limit failures within an hour the account (or the source) is
// held for login_hold_seconds, twice that after the next hold, up to
// login_hold_longest: while held, every attempt, right or wrong, gets the
// face's failure. The administrators are told once per hold of an account.
// The per-source black-listing of runtime/net/access_list.h stays beside it
// as it is; the faces report to both.
//
// Any thread; the guard takes its own mutex, after a half's run mutex and
// never together with bw_mutex. Kept in memory: a restart forgets it.
#pragma once

#include "core/string/str.h"
#include "runtime/net/ip_port.h"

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
    // address and port: the account's hold does not refuse its right
    // answers, so that guessers cannot lock registered phones out; its
    // wrong answers still count, and its own source hold applies.
    bool registered_source = false;
};

// The verdict on an attempt whose secret was checked (`right`): true when it
// may pass. A right secret during a hold of the account or the source is
// refused (false) and not counted; a wrong one is counted against both and
// may start a hold; a right one outside a hold clears the account's count.
bool login_admitted(const login_attempt& attempt, bool right);

// Seconds left of the hold of the account or the source, whichever ends
// later; 0 when neither is held.
int login_hold_seconds_left(const str& account, const ip_port& source);

// Forgets every count and hold; for tests and a configuration reload.
void clear_login_guesses();
int login_guess_records();

// Where the hold of an account is reported, once per hold; registered by
// the message link above (the administrators' notice). The account's key,
// the seconds of the hold, the failures that led to it and the address of
// the last. While it is empty the reports are only logged.
struct login_guard_report_duties {
    void (*account_held)(int domain, const str& account, int seconds, int failures, const str& last_source) =
        nullptr;
};
extern login_guard_report_duties login_guard_reports;
