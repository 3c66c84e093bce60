// What the mail composition and the e-mail templates read from the layers
// above the clients: accounts (pbx/accounts), the click-to-dial link
// (pbx/calls), the dictionary (web/server) and the web file store (web
// templates). The start-up wiring fills these; a member not set reads as
// empty (no account, no file, no translation). ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"

enum class extensions_col : int;

struct mail_lookup_duties {
    // The account's domain number, 0 when it has none.
    int (*account_domain)(int account) = nullptr;
    bool (*is_hunt)(int account) = nullptr;
    // A column of the account's extension row; empty when there is none.
    str (*get_extension_value)(int account, extensions_col column) = nullptr;
    // The dictionary text of an entry for a file in a language (fallbacks
    // as the dictionary has them).
    str (*translate)(const str& file, const str& entry, const str& language) = nullptr;
    // The web file as the domain and user see it; empty when there is none.
    str (*get_web_file)(const str& name, str& stamp, int32_t domain, int32_t user) = nullptr;
    // The link to the click-to-dial page for the account and a number.
    str (*remote_call_link)(int account, const str& destination) = nullptr;
};
extern mail_lookup_duties mail_lookup_hooks;
