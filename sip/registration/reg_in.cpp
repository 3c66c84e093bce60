// The binding record, its indexes (by source, by address of record, in
// order of creation), the bound on bindings never answered, the move of a
// binding to a new source, its removal and the reports that read the tables.
#include "sip/registration/reg_in.h"

#include <deque>
#include <utility>

#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "server/engine_messages.h"
#include "sip/message/sip_uri.h"
#include "sip/registration/caller_nonces.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transport/sip_connection.h"

std::map<str, reg_in>& reg_ins = *new std::map<str, reg_in>;
source_bindings& ipadr2regs = *new source_bindings;
source_bindings& aor_bindings = *new source_bindings;
text_pool& binding_texts = *new text_pool;

namespace {

// Bindings in the order they were made, each with its creation number. An
// entry never answered when it leaves the front is dropped, unless it still
// waits for the control half's policy: it then moves to waiting_order.
std::deque<std::pair<str, uint64_t>>& binding_order = *new std::deque<std::pair<str, uint64_t>>;
// Bindings that left the front of binding_order while their policy was on
// its way, oldest first.
std::deque<std::pair<str, uint64_t>>& waiting_order = *new std::deque<std::pair<str, uint64_t>>;
uint64_t binding_serial = 0;

// The access list and the callers' nonce sets learn together that the
// first registration from a source began or its last ended.
void protect_source(const ip_port& source) REQUIRES(srv_run_mutex)
{
    if (bw_protect_source(source)) caller_nonces_source_registered(source, true);
}

void unprotect_source(const ip_port& source) REQUIRES(srv_run_mutex)
{
    if (bw_unprotect_source(source)) caller_nonces_source_registered(source, false);
}

void add_source_entry(const reg_in& binding)
{
    ipadr2regs.emplace(binding_source_text(binding.transport, binding.source), binding.key);
}

// Every move and every end of a binding passes here, so the shield of its
// old source goes with it.
void remove_source_entry(reg_in& binding) REQUIRES(srv_run_mutex)
{
    ipadr2regs.erase(binding_source_text(binding.transport, binding.source), binding.key);
    if (binding.shields_source) {
        unprotect_source(binding.source);
        binding.shields_source = false;
    }
}

// A binding that leaves a stream connection no longer lives and dies with
// it.
void release_connection(const reg_in& binding) REQUIRES(srv_run_mutex)
{
    if (!binding.transport.is_reliable()) return;
    if (sip_connection* connection = find_sip_connection(ip_port_to_text(binding.source))) {
        connection->registrations.erase(binding.key);
    }
}

void binding_timer_ran(const str& key) REQUIRES(srv_run_mutex)
{
    reg_in_expired(key);
}

// The binding an entry of an order names, while it is still the one made
// then and never answered.
reg_in* unanswered_binding(const std::pair<str, uint64_t>& entry) REQUIRES(srv_run_mutex)
{
    auto found = reg_ins.find(entry.first);
    if (found == reg_ins.end() || found->second.serial != entry.second || found->second.answered) return nullptr;
    return &found->second;
}

void drop_unanswered(reg_in& binding) REQUIRES(srv_run_mutex)
{
    if (log_enabled(log_category::SIP, 9)) {
        log_add_message(log_category::SIP, 9, 0,
                        str::sprintf("Unanswered registration %s dropped", str::make_arg(binding.key)), empty_str);
    }
    // The key is the map's own: erase through a copy.
    const str key = binding.key;
    aor_bindings.erase(aor_index_key(binding), key);
    remove_source_entry(binding);
    release_connection(binding);
    reg_ins.erase(key);
}

// Keeps at most max_pending_bindings creations behind the newest: a binding
// never answered by then is dropped without a word to the control half,
// which never learnt of it as registered. One whose policy the control half
// has not answered yet was never challenged: its request is held here, and
// dropping it would lose that request however soon the answer comes (during
// a storm of new registrations the answers lag behind). It is kept among at
// most max_waiting_bindings such bindings.
void bound_pending_bindings() REQUIRES(srv_run_mutex)
{
    while (int(binding_order.size()) > max_pending_bindings) {
        const std::pair<str, uint64_t> oldest = binding_order.front();
        binding_order.pop_front();
        reg_in* binding = unanswered_binding(oldest);
        if (binding == nullptr) continue;
        if (binding->policy_asked && !binding->policy_known) {
            waiting_order.push_back(oldest);
            continue;
        }
        drop_unanswered(*binding);
    }
    while (int(waiting_order.size()) > max_waiting_bindings) {
        const std::pair<str, uint64_t> oldest = waiting_order.front();
        waiting_order.pop_front();
        if (reg_in* binding = unanswered_binding(oldest)) drop_unanswered(*binding);
    }
}

}  // namespace

reg_in::waiting_part& reg_in::waiting()
{
    if (!waiting_members) waiting_members = std::make_unique<waiting_part>();
    return *waiting_members;
}

void reg_in::drop_empty_waiting_part()
{
    if (waiting_members && waiting_members->policy_queue.empty() && waiting_members->response_queue.empty() &&
        waiting_members->notify_contexts.empty())
        waiting_members.reset();
}

void reg_in::clear_notify_contexts()
{
    if (!waiting_members) return;
    const str tag = to.tag();
    for (const auto& [event, context] : waiting_members->notify_contexts) delete_dialog_cseq(context.call_id, tag);
    waiting_members->notify_contexts.clear();
    drop_empty_waiting_part();
}

str binding_source_text(const transport_type& transport, const ip_port& source)
{
    return transport_ip_port_to_text(transport, source);
}

bool binding_log_wanted(const reg_in& binding, int category, int level)
{
    return log_wanted_with_domain(category, level, binding.domain);
}

void binding_log(const reg_in& binding, int category, int level, const str& text)
{
    log_add_with_domain(category, level, binding.domain, text);
}

namespace {

// The address of record a request names: its To's address, without
// parameters of the header.
str address_of_record(const sip_message& request)
{
    sip_uri address = request.to.addr_spec();
    return address.serialize();
}

// The key of the binding a request belongs to. Two devices may choose the
// same Call-ID: a binding is the Call-ID's only while it holds the
// same address of record; a request for another one under the same Call-ID
// has a binding of its own, keyed by Call-ID, address of record and source.
str binding_key_of(const sip_message& request) REQUIRES(srv_run_mutex)
{
    // The Call-ID shares the buffer of the whole packet: a key copied out
    // of it keeps a binding (and its place in binding_order, which may
    // outlive it) from pinning up to a whole packet, which for a flood of
    // unanswered REGISTERs would be max_pending_bindings packets.
    const str call_id(request.call_id.peek_bytes(), request.call_id.length());
    const auto plain = reg_ins.find(call_id);
    const str aor = address_of_record(request);
    if (plain == reg_ins.end() || plain->second.aor == aor) return call_id;
    return call_id + ";" + aor + ";" + binding_source_text(request.transport, request.source);
}

}  // namespace

reg_in& find_or_make_binding(const sip_message& request)
{
    srv_run_mutex.must_own();
    const str key = binding_key_of(request);
    auto found = reg_ins.find(key);
    if (found == reg_ins.end()) {
        found = reg_ins.try_emplace(key).first;
        reg_in& binding = found->second;
        binding.key = key;
        // The plain key is the Call-ID: one buffer serves both.
        binding.call_id = key.length() == request.call_id.length() ? key
                                                                  : str(request.call_id.peek_bytes(), request.call_id.length());
        // A text of its own: the address may be a part of the packet, whose
        // whole buffer it would keep for the binding's life.
        const str aor = address_of_record(request);
        binding.aor = str(aor.peek_bytes(), aor.length());
        binding.transport = request.transport;
        binding.source = request.source;
        binding.serial = ++binding_serial;
        add_source_entry(binding);
        binding_order.emplace_back(key, binding.serial);
        bound_pending_bindings();
        // The bound never drops the newest entry.
        return reg_ins.find(key)->second;
    }
    reg_in& binding = found->second;
    // An answered binding moves only once the registrar accepts a request
    // from the new source (accept_binding_source); one never answered has
    // nothing to protect and follows the request at once.
    if (!binding.answered && (binding.transport != request.transport || binding.source != request.source)) {
        remove_source_entry(binding);
        release_connection(binding);
        binding.transport = request.transport;
        binding.source = request.source;
    }
    if (binding.transport == request.transport && binding.source == request.source) add_source_entry(binding);
    return binding;
}

void accept_binding_source(reg_in& binding, const sip_message& request)
{
    if (binding.transport == request.transport && binding.source == request.source) {
        add_source_entry(binding);
        return;
    }
    if (binding.answered) {
        const bool log_it = binding_log_wanted(binding, log_category::REGISTER, 3);
        const bool mail_it = request.method == "REGISTER";
        if (log_it || mail_it) {
            sip_uri from = request.from.addr_spec();
            const str from_text = from.serialize();
            const str body = str::sprintf("Source address for %s has changed from %s:%s to %s:%s",
                                          str::make_arg(from_text), str::make_arg(binding.transport.serialize()),
                                          str::make_arg(ip_port_to_text(binding.source)),
                                          str::make_arg(request.transport.serialize()),
                                          str::make_arg(ip_port_to_text(request.source)));
            if (log_it) {
                log_add_with_domain(log_category::REGISTER, 3, binding.domain, body, request.raw);
            }
            if (mail_it) {
                post_admin_email(binding.domain, registry_name(setting::email_address_change),
                                 str::sprintf("Address change for %s", str::make_arg(from_text)), body, request.raw);
            }
        }
    }
    remove_source_entry(binding);
    release_connection(binding);
    binding.transport = request.transport;
    binding.source = request.source;
    add_source_entry(binding);
}

void reg_in_expired(const str& key)
{
    srv_run_mutex.must_own();
    auto found = reg_ins.find(key);
    if (found == reg_ins.end()) {
        if (log_enabled(log_category::SIP, 4)) {
            log_add_message(log_category::SIP, 4, 0, str::sprintf("Cannot find registration %s", str::make_arg(key)),
                            empty_str);
        }
        return;
    }
    // The key may be the caller's own copy of the map's key, which erasing
    // the entry would free under it.
    reg_in& binding = found->second;
    const str call_id = binding.call_id;
    delete_dialog_cseq(call_id, binding.to.tag());
    binding.clear_notify_contexts();
    post_register_expires(binding.key);
    aor_bindings.erase(aor_index_key(binding), binding.key);
    remove_source_entry(binding);
    release_connection(binding);
    reg_ins.erase(found);
}

void arm_binding_timer(reg_in& binding, int seconds)
{
    const int64_t delay_ns = int64_t(seconds < 0 ? 0 : seconds) * 1000000000;
    binding.timer.callback(sip_thread_queue, delay_ns, callback_argument(binding_timer_ran, binding.key));
}

void set_binding_password(const str& key, const str& password)
{
    auto found = reg_ins.find(key);
    if (found == reg_ins.end()) return;
    found->second.password = password;
    found->second.auth_countdown = 0;
}

str aor_index_key(const reg_in& binding)
{
    return binding.aor.to_lower();
}

void index_registered_binding(const reg_in& binding)
{
    if (binding.event.empty()) aor_bindings.emplace(aor_index_key(binding), binding.key);
}

void shield_binding_source(reg_in& binding)
{
    if (binding.shields_source) return;
    protect_source(binding.source);
    binding.shields_source = true;
}

void clear_bindings()
{
    srv_run_mutex.must_own();
    for (auto& [key, binding] : reg_ins)
        if (binding.shields_source) unprotect_source(binding.source);
    reg_ins.clear();
    ipadr2regs.clear();
    aor_bindings.clear();
    binding_order.clear();
    waiting_order.clear();
}

void authenticate_by_connection(sip_message& request)
{
    if (!request.transport.is_reliable()) return;
    sip_connection* connection = find_sip_connection(request.socket_name);
    if (connection == nullptr) return;
    const str preferred = request.get_other_header(str("P-Preferred-Identity"), empty_str);
    const from_to_spec identity = preferred.empty() ? request.from : from_to_spec(preferred);
    auto range = ipadr2regs.equal_range(binding_source_text(request.transport, request.source));
    for (auto it = range.first; it != range.second; ++it) {
        auto found = reg_ins.find(it->second);
        if (found == reg_ins.end()) continue;
        const reg_in& binding = found->second;
        if (!binding.answered || binding.auth_countdown < 1) continue;
        if (identity.addr_spec() != binding.from.addr_spec()) continue;
        // Only the connection the binding was accepted on vouches for it: a
        // new connection from the same address and port starts without that
        // trust.
        if (connection->registrations.count(binding.key) == 0) continue;
        if (binding_log_wanted(binding, log_category::SIP, 8)) {
            binding_log(binding, log_category::SIP, 8, str("Packet authenticated by transport layer"));
        }
        request.authenticated = true;
        return;
    }
}

int reg_ins_size()
{
    mutex_guard engine(srv_run_mutex);
    return int(reg_ins.size());
}

int ipadr2regs_size()
{
    mutex_guard engine(srv_run_mutex);
    return int(ipadr2regs.size());
}

str reg_ins_info()
{
    mutex_guard engine(srv_run_mutex);
    str text;
    for (const auto& [key, binding] : reg_ins) {
        const reg_in::waiting_part* waiting = binding.waiting_if_any();
        text += str::sprintf("\r\nr=%d/n=%d/sp=%d/rp=%d/nc=%d", str::make_arg(int(binding.route_set.size())),
                             str::make_arg(int(binding.nonces.size())),
                             str::make_arg(waiting ? int(waiting->policy_queue.size()) : 0),
                             str::make_arg(waiting ? int(waiting->response_queue.size()) : 0),
                             str::make_arg(waiting ? int(waiting->notify_contexts.size()) : 0));
    }
    return text;
}
