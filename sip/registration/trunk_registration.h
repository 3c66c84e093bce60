// A trunk's registration with its registrar: discovery of its addresses,
// the REGISTER, the handling of the registrar's answers with refresh and
// retry timers, the TrunkStatus reports with their metrics, and the
// re-registration of trunks whose discovery timed out. Runs on the SIP
// thread (responses) and the engine timer thread (commands, timers), both
// under srv_run_mutex; timers carry the trunk's name, never a pointer.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class trunk;
class sip_message;
class from_to_spec;

// Seconds before a failed or unanswered registration is tried again.
constexpr int trunk_retry_seconds = 60;

// Start of a registration attempt (SetupTrunk, ReregisterTrunk): discovery,
// then REGISTER. A disabled trunk sends nothing.
void send_register(trunk& record) REQUIRES(srv_run_mutex);
// Resolves the trunk's registrar, outbound proxy and discover list into its
// address lists; the end of it registers a trunk with an account.
void send_trunk_discover(trunk& record) REQUIRES(srv_run_mutex);
// Builds and sends one REGISTER.
void send_register_request(trunk& record) REQUIRES(srv_run_mutex);
// From and To of the registration.
from_to_spec trunk_from_spec(const trunk& record);
// Every final response to the trunk's REGISTER, the engine's own 408 for a
// transaction that timed out included.
void handle_register_response(trunk& record, const sip_message& response) REQUIRES(srv_run_mutex);
// A registrar behind a Nortel firewall asks for CRLF keep-alives every 10 s.
void check_nortel_firewall(trunk& record, const sip_message& response);
// The refresh timer's action.
void refresh_procedure(const str& name) REQUIRES(srv_run_mutex);
// RefreshTrunkRegistration: trunks whose discovery timed out start again.
void refresh_trunk_registration() REQUIRES(srv_run_mutex);

// The seconds the registrar granted in a 2xx: our Contact's expires (found
// by its line id among several), else the Expires header; no_expiry_named
// when neither says. Among several Contacts none of which is ours, the
// shortest, where one without expiry counts as 0.
constexpr int no_expiry_named = -1;
int granted_interval(const trunk& record, const sip_message& response);
// The seconds after which a registration of that interval is refreshed.
int refresh_delay(const trunk& record, int interval);
