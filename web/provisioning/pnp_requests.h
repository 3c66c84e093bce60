// A phone's request for a provisioning file, whichever protocol it came
// over: the plug-and-play entry its name matches (with the MAC from the name
// or the User-Agent), the accounts the phone serves (binding its MAC to an
// extension waiting for a phone), and the rendered file with a copy kept per
// account under "generated/".
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "web/provisioning/pnp_template.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"

class pnp_entry;

// The 12 hex digits of a MAC at the start of the text ('-' and ':' skipped),
// upper case; empty when another character comes first.
str normalize_mac(const str& text);

// The entry whose pattern matches the name and whose user-agent expression
// the User-Agent holds (first in name and pattern order); empty when there is
// none or it does not allow the protocol ("tftp", "http", "https"). needs_auth
// is false for anonymous entries; mac from the User-Agent or the name's MAC
// position; match the characters at '?' positions.
str find_pnp_entry(const str& name, const str& protocol, const str& user_agent, bool& needs_auth, str& mac,
                   str& match) REQUIRES(ctrl_run_mutex);

// How long a request keeps an extension open for plug and play, from now.
constexpr int pnp_window_seconds = 300;

// The accounts of the phone with that MAC. A bound MAC gives its accounts
// while they are open for plug and play (always when authenticated); each
// request may shorten the window to five minutes from now but never lengthen
// it, and puts the phone's address on the access list. An unbound MAC binds
// to the domain's extensions waiting with "$" (all), else "*" (the first),
// else serves the first "?" extension without registration for this request
// that no other MAC holds: the first phone to ask for such an extension
// holds it (logged) while it keeps asking within pnp_claim_seconds, and any
// other MAC meanwhile gets nothing of it.
std::vector<int> bind_mac(int domain, const str& mac, const str& phone_address, bool authenticated)
    REQUIRES(ctrl_run_mutex);

// How long after its last request a phone holds a "?" extension.
constexpr int pnp_claim_seconds = 300;
// Test seams: the clock of the holds, and forgetting every hold.
extern rtimestamp (*pnp_claim_clock)();
void forget_pnp_claims() REQUIRES(ctrl_run_mutex);

// Puts the address (port 0) on the access list as allowed for a while,
// unless a row already covers it either way.
void allow_prov_address(const ip_port& address) REQUIRES(ctrl_run_mutex);

// The file of the entry for the accounts (the first one's data), or the
// uploaded body for an entry phones upload; sets "content-type". Copies go to
// "generated/<domain>/<account>/<file>" with a line in "history.txt" beside
// it, both private to the server (they hold SIP passwords). Empty when the
// entry is unknown or nothing was produced.
str render_pnp_file(const std::vector<int>& accounts, const str& entry_name, pnp_vars& variables)
    REQUIRES(ctrl_run_mutex);
// The body of a "tar" entry: the stored image of the entry's category and
// resolution (the account's own, else the domain's, else the system's)
// packed as the one member of an archive named after the entry, with a
// fixed time so the same image always gives the same bytes (phones compare
// hashes). Sets "content-type" to "application/tar"; empty, and the
// content type left alone, when no image is stored.
str pnp_tar_body(int domain, int account, const str& entry_name, const pnp_entry& entry, pnp_vars& variables)
    REQUIRES(ctrl_run_mutex);
