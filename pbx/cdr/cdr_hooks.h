// What the call records ask of units not built yet: the hotel management
// link of a domain (the hotel link issue fills these) and the call list
// pushed to an extension's subscribers (presence). Only the start-up wiring
// installs them; a null member is skipped. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"

struct cdr_duties {
    // Whether the domain has a hotel link, and one call record sent on it.
    bool (*hotel_link_exists)(int domain) = nullptr;
    void (*hotel_send_cdr)(int domain, const str& number, const str& cost, const str& account_name,
                           const str& date, const str& time, const str& duration) = nullptr;
    // The extension's call list to its subscribers after a new record.
    void (*send_call_history_update)(int account) = nullptr;
    // A party as pages show it ("name (number)" in the domain's number
    // form), for the from and to columns of the record file.
    str (*format_party)(const str& party, int domain, const str& extra) = nullptr;
};
extern cdr_duties cdr_hooks;
