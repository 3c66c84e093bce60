// The engine's registration bindings: one reg_in for every REGISTER or
// SUBSCRIBE the registrar accepted, found by the Call-ID of that request
// together with its address of record (the registration key), with the
// indexes of bindings by source and by address of record, their removal
// and the small reports that read them. The control half owns the accounts
// and decides whether a binding may exist and for how long; the engine keeps
// what the SIP side needs to answer refreshes, to challenge, to reach the
// contact again and to notice the end. Everything here runs with
// srv_run_mutex held.
#pragma once
#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/string/str.h"
#include "core/string/text_pool.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_message.h"
#include "sip/registration/digest_challenge.h"
#include "sip/registration/kept_address.h"
#include "sip/registration/source_bindings.h"

// One binding. Every binding of the table lives as long as its phone keeps
// it, so the members are ordered to leave no padding, and what only some
// bindings hold, or hold only for a moment, lives apart (waiting_part).
struct reg_in {
    // The Call-ID of the NOTIFY requests of one event to the binding.
    struct notify_context {
        str call_id;
    };
    // Requests waiting for the control half, and the dialogs of NOTIFYs of
    // other events than its own: empty for a settled REGISTER binding, which
    // then holds no part at all.
    struct waiting_part {
        std::list<sip_message> policy_queue;    // waiting for the policy; at most 10
        std::list<sip_message> response_queue;  // reported, waiting for RegisterResponse; at most 10
        std::map<str, notify_context> notify_contexts;
    };

    // For a REGISTER the Path entries in received order, then the Contact;
    // for a SUBSCRIBE the Record-Route entries, then the Contact. Kept as
    // texts: a parsed value is fourteen times the size of its text's handle.
    std::vector<kept_address> route_set;
    ip_port source;               // of the last accepted request
    transport_type transport;     // of the last accepted request
    int domain = 0;               // tenant domain for its log; 0 or less: none
    str connection_key;           // socket or connection of the last request
    kept_address from;            // address of record
    kept_address to;              // always with a tag
    str call_id;                  // of the requests that made it
    // The registration key: the Call-ID, or for a second address of record
    // under a Call-ID taken, Call-ID, address of record and source.
    str key;
    str aor;                      // the To address its requests name
    str event;                    // SUBSCRIBE: the event package, lower case
    str event_params;             // SUBSCRIBE: the Event parameters
    str user_agent;
    str trusted;                  // address list; empty means any
    str realm;
    str user;
    str password;
    // Further requests from the binding's flow that count as authenticated by
    // their connection (see authenticate_by_connection).
    int auth_countdown = 0;
    int expires = 20;             // granted last
    nonce_set nonces;
    timeout timer;                // runs reg_in_expired with the key
    // The SHA-256 of what was last reported to the control half (the
    // eleven values joined, each behind its length): a request with the same
    // eleven values is a plain refresh, answered here. The digest, not the
    // text, as every binding keeps it for its whole life and the text runs
    // to a few hundred bytes.
    std::array<unsigned char, 32> last_report{};
    // Creation number, so that the bound on unanswered bindings never drops
    // an entry made again under a Call-ID it dropped before.
    uint64_t serial = 0;
    // Requests to the contact go back over the flow it registered from.
    bool flow = false;
    bool outbound = false;        // Supported lists "outbound"
    bool path_supported = false;  // Supported lists "path"
    bool answered = false;        // a 200 went out at least once
    // The access list shields source from failures others forge in its
    // name while this binding holds an authenticated registration there.
    bool shields_source = false;
    bool policy_known = false;
    bool policy_asked = false;
    bool found = false;           // the control half knows the account
    bool send_date = false;
    bool reported = false;

    // The waiting part's members, the part made on first use.
    std::list<sip_message>& policy_queue() { return waiting().policy_queue; }
    std::list<sip_message>& response_queue() { return waiting().response_queue; }
    std::map<str, notify_context>& notify_contexts() { return waiting().notify_contexts; }
    // Read without making the part: none counts as empty.
    const waiting_part* waiting_if_any() const { return waiting_members.get(); }
    // Lets the part go once all of it is empty. Called where a queue was
    // emptied; no reference into the part may be held across it.
    void drop_empty_waiting_part();

    // Deletes the CSeq counter of every notify context and empties the map.
    void clear_notify_contexts() REQUIRES(srv_run_mutex);

    // Requests to the registered contact (contact_requests.cpp): a NOTIFY of
    // one event; any other out-of-dialog request; and the last step of both,
    // which routes the request along the route set and sends it.
    void send_notify(const str& event, const str& content_type, const str& body) REQUIRES(srv_run_mutex);
    // The subscription's last NOTIFY, with no body: "terminated" in its own
    // dialog.
    void send_final_notify() REQUIRES(srv_run_mutex);
    void send_request(const str& method, const str& to, const str& from, const str& call_id,
                      const str& content_type, const str& body, const std::map<str, str>& headers)
        REQUIRES(srv_run_mutex);
    void set_request_route(sip_message& request) REQUIRES(srv_run_mutex);

private:
    waiting_part& waiting();

    std::unique_ptr<waiting_part> waiting_members;
};

// Past the granted expiry a binding's timer waits this long for the refresh.
constexpr int binding_grace_seconds = 15;

// Registration key to binding; owns the bindings.
extern std::map<str, reg_in>& reg_ins;
// Source text to registration keys; one pair at most once.
extern source_bindings& ipadr2regs;
// Address of record (lower case) to the keys of its REGISTER bindings that a
// 200 answered: those a new contact may take the place of. Only answered
// ones, so a stranger's challenged requests never grow what an
// authenticated REGISTER walks.
extern source_bindings& aor_bindings;

// The texts many bindings hold alike (realms, address lists, User-Agents),
// one block for each.
extern text_pool& binding_texts;

// A binding the registrar has not answered (a REGISTER answered with a
// challenge leaves one) is dropped once this many newer bindings were made,
// so a flood of unanswered REGISTERs cannot grow the table without end.
constexpr int max_pending_bindings = 4096;
// Of the bindings beyond that bound, those still waiting for the control
// half's policy (never challenged, their request held) are kept, at most
// this many.
constexpr int max_waiting_bindings = 4096;

// "udp:192.0.2.1:5060", "tls:[2001:db8::1]:5061": the source text of a
// transport and address.
str binding_source_text(const transport_type& transport, const ip_port& source);

// The binding of the key, made (with its source entry, and counted against
// max_pending_bindings) when there is none. A binding never answered takes
// the request's source at once; an answered one keeps its source until the
// registrar accepts a request from the new one (accept_binding_source).
reg_in& find_or_make_binding(const sip_message& request) REQUIRES(srv_run_mutex);
// Called once the registrar has accepted a request of the binding: an
// answered binding moves to the request's source only now (logged, and for
// a REGISTER reported to the administrator), so an unauthenticated request
// never moves it. The old source's entry and stream connection let go of the
// key.
void accept_binding_source(reg_in& binding, const sip_message& request) REQUIRES(srv_run_mutex);

// The binding's entry of aor_bindings: made by the 200 of a REGISTER, taken
// out with the binding.
str aor_index_key(const reg_in& binding);
void index_registered_binding(const reg_in& binding) REQUIRES(srv_run_mutex);

// The binding was accepted with a 200 from its source: the access list keeps
// that address and port out of reach of failures forged in its name until
// the binding moves or ends.
void shield_binding_source(reg_in& binding) REQUIRES(srv_run_mutex);

// Removes a binding: the timer callback of every binding, and the end of
// every registration of a stream connection that closed. Logs an unknown
// key.
void reg_in_expired(const str& key) REQUIRES(srv_run_mutex);
// The timer's action for a key.
void arm_binding_timer(reg_in& binding, int seconds) REQUIRES(srv_run_mutex);
// The SetPassword command: a new password, and the next request is checked.
void set_binding_password(const str& key, const str& password) REQUIRES(srv_run_mutex);
// The Reset command: every binding goes, without RegisterExpires.
void clear_bindings() REQUIRES(srv_run_mutex);

// The request came over the live TCP or TLS connection a binding was
// accepted on and names that binding's address of record (its
// P-Preferred-Identity, else its From), while the binding's countdown lasts:
// it counts as authenticated ("Packet authenticated by transport layer").
// Never by a UDP source address alone.
void authenticate_by_connection(sip_message& request) REQUIRES(srv_run_mutex);

// For the memory report ("reg_ins", "ipadr2regs"); take srv_run_mutex.
int reg_ins_size() EXCLUDES(srv_run_mutex);
int ipadr2regs_size() EXCLUDES(srv_run_mutex);
// One line "\r\nr=%d/n=%d/sp=%d/rp=%d/nc=%d" per binding in key order;
// takes srv_run_mutex.
str reg_ins_info() EXCLUDES(srv_run_mutex);

// A binding's lines go to the system log and, when it asks for them, to the
// log of the binding's domain.
bool binding_log_wanted(const reg_in& binding, int category, int level);
void binding_log(const reg_in& binding, int category, int level, const str& text);
