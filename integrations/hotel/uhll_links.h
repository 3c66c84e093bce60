// The hotel links: one outgoing TCP connection per domain whose "uhll_adr"
// names an address, opened at start and when that setting changes, reopened
// after a growing pause when it is lost or cannot be made, and watched by
// the main loop. Also the three messages this system originates: call
// records, room status and do-not-disturb. Control half, ctrl_run_mutex
// held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct uhll_client;

// Every link by its number; numbers are never reused.
std::map<int, uhll_client>& uhll_clients();
uhll_client* uhll_find_link(int link_id) REQUIRES(ctrl_run_mutex);
// The domain's link, null without one.
uhll_client* uhll_link_of_domain(int domain) REQUIRES(ctrl_run_mutex);

// The links of all domains with an address, in order of domain id.
void uhll_check_connections() REQUIRES(ctrl_run_mutex);
// Opens the domain's link, or opens the one it has again (same number, same
// input) toward the address with the DMM code.
void uhll_connect(int domain, const str& address, const str& dmm) REQUIRES(ctrl_run_mutex);
// Points the link's connection at "address:port" (IPv6 in brackets); false
// when the address is no IP literal with a port or no socket could be made.
bool uhll_open(uhll_client& link, const str& address) REQUIRES(ctrl_run_mutex);
// Closes and forgets the domain's link.
void uhll_disconnect(int domain) REQUIRES(ctrl_run_mutex);
// Forgets the link of that number.
void uhll_closed(int link_id) REQUIRES(ctrl_run_mutex);
// The link's connection is gone: logged, and reopened after a pause that
// doubles from 1 to 60 seconds while the domain keeps its address.
void uhll_lost(uhll_client& link, const char* why) REQUIRES(ctrl_run_mutex);
// Received bytes of a link.
void uhll_input(uhll_client& link, const str& bytes) REQUIRES(ctrl_run_mutex);

// The messages to the hotel system.
void uhll_send_cdr(uhll_client& link, const str& remote, const str& cost, const str& station, const str& date,
                   const str& time, const str& duration) REQUIRES(ctrl_run_mutex);
void uhll_send_room_cleaned(uhll_client& link, const str& station, const str& status) REQUIRES(ctrl_run_mutex);
void uhll_send_dnd(uhll_client& link, const str& station, const str& flag) REQUIRES(ctrl_run_mutex);

// For the units that report to the link by domain or account: nothing is
// built for a domain without a link.
bool uhll_domain_has_link(int domain) REQUIRES(ctrl_run_mutex);
void uhll_cdr_of_domain(int domain, const str& remote, const str& cost, const str& station, const str& date,
                        const str& time, const str& duration) REQUIRES(ctrl_run_mutex);
void uhll_dnd_of_account(int account, bool on) REQUIRES(ctrl_run_mutex);
void uhll_room_cleaned_of_account(int account) REQUIRES(ctrl_run_mutex);

// The main loop's duties: state every link's socket before the wait, serve
// what is ready after it.
void watch_hotel_links() REQUIRES(ctrl_run_mutex);
void serve_hotel_links() REQUIRES(ctrl_run_mutex);
