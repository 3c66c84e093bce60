// REGISTER and SUBSCRIBE for a binding: the policy round with the control
// half, the check of every request, flow and NAT detection, and the choice
// between reporting the binding and answering a plain refresh at once.
#include "sip/registration/register_handling.h"

#include <algorithm>
#include <array>
#include <list>
#include <vector>

#include "core/string/decimal.h"
#include "core/text/random.h"
#include "crypto/sha256.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/mutex.h"
#include "server/engine_messages.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"
#include "sip/registration/binding_answers.h"
#include "sip/registration/binding_query.h"
#include "sip/registration/binding_replacement.h"
#include "sip/registration/digest_challenge.h"
#include "sip/registration/reg_in.h"
#include "sip/transaction/branch_tag.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/own_port_targets.h"
#include "sip/transport/sip_connection.h"

namespace {

constexpr size_t max_queued_requests = 10;
// A binding nothing happens to goes after this long. After a passed check
// the binding waits for the control half's answer as long as the client's
// transaction repeats the request (64*T1): the control half first writes a
// new binding to disk where registrations are kept, which a busy disk can
// take seconds over, and a binding gone before the answer would leave the
// phone unanswered and its repeat, whose nonce went with the binding,
// challenged as stale.
constexpr int idle_binding_seconds = 15;
constexpr int decision_seconds = 32;
// Requests of the binding's flow that count as authenticated by their
// connection after a check: 96 to 159.
constexpr int countdown_base = 96;
constexpr int countdown_spread = 63;
const char* const default_expires = "3600";

str blanks()
{
    return str(" \t\r\n");
}

// The value before its parameters, trimmed.
str first_field(const str& value)
{
    const int semicolon = value.find(";");
    return (semicolon >= 0 ? value.leftstr(semicolon) : value).trim(blanks());
}

str after_first_field(const str& value)
{
    const int semicolon = value.find(";");
    return semicolon >= 0 ? value.midstr(semicolon + 1).trim(blanks()) : str();
}

// A whole decimal number that fits an int.
bool is_number(const str& text)
{
    if (text.empty()) return false;
    const decimal_run run = read_decimal(text.peek_bytes(), text.length(), uint64_t(INT32_MAX));
    return run.digits == text.length() && !run.over;
}

int number_of(const str& text)
{
    return int(read_decimal(text.peek_bytes(), text.length(), uint64_t(INT32_MAX)).value);
}

str uri_text(const from_to_spec& entry)
{
    sip_uri uri = entry.addr_spec();
    return uri.serialize();
}

// An HTTP or HTTPS address of the device: from WWW-Contact, else from a
// Contact with such a URI; an https one wins over an earlier http one.
str www_contact(const sip_message& request)
{
    str found;
    for (const str& item : request.get_other_headers("WWW-Contact", "", true, ',')) {
        const str text = uri_text(from_to_spec(item.trim(blanks())));
        if (text.empty()) continue;
        if (found.empty() || text.leftstr(5) == "https") found = text;
    }
    if (!found.empty()) return found;
    for (const from_to_spec& contact : request.contacts) {
        const str scheme = contact.addr_spec().get_scheme();
        if (scheme == "sip" || scheme == "sips") continue;
        const str text = uri_text(contact);
        const int colon = text.find(":");
        const str named = colon >= 0 ? text.leftstr(colon) : text;
        if (named != "http" && named != "https") continue;
        if (found.empty() || named == "https") found = text;
    }
    return found;
}

// Every value of the header, cut at commas into non-empty items, joined
// again with commas.
str joined_items(const sip_message& request, const char* name, const char* compact)
{
    str joined;
    for (const str& item : request.get_other_headers(name, compact, true, ',')) {
        if (!joined.empty()) joined += ",";
        joined += item;
    }
    return joined;
}

// The route towards the contact as one text: the Path (REGISTER) or
// Record-Route (SUBSCRIBE) entries, each followed by a comma, then the
// Contact.
str contact_text(const reg_in& binding)
{
    str text;
    for (size_t i = 0; i < binding.route_set.size(); i++) {
        if (i > 0) text += ",";
        text += binding.route_set[i].value_text();
    }
    return text;
}

// A text a binding keeps for its life, in a block of its own: a part of the
// packet would keep the packet's whole buffer for as long.
str kept_text(const str& value)
{
    return str(value.peek_bytes(), value.length());
}

// The values of a report as one text, each behind its length, so that two
// different lists never read the same.
str joined_values(const str (&values)[11])
{
    str joined;
    for (const str& value : values) {
        joined += str(value.length(), 1);
        joined += ':';
        joined += value;
    }
    return joined;
}

// Appends to a queue of at most max_queued_requests; the oldest beyond it
// is dropped unanswered with the log line.
void queue_request(reg_in& binding, std::list<sip_message>& queue, const sip_message& request, const char* format)
{
    queue.push_back(request);
    if (queue.size() <= max_queued_requests) return;
    if (binding_log_wanted(binding, log_category::SIP, 4)) {
        binding_log(binding, log_category::SIP, 4, str::sprintf(format, str::make_arg(int(queue.size()))));
    }
    queue.pop_front();
}

// A client without an answer repeats its request, same branch and same
// Authorization (RFC 3261 17.1.2.2). The transaction layer absorbs repeats
// only once an answer went out; while the request waits here for the policy
// or for the control half's decision, its repeat must be absorbed here
// (RFC 3261 17.2.2). Checked again, its Digest answer, whose nonce count did
// not grow, would be refused as a replay and the waiting request with it.
bool holds_request(const reg_in& binding, const sip_message& request)
{
    const reg_in::waiting_part* waiting = binding.waiting_if_any();
    if (!waiting) return false;
    for (const std::list<sip_message>* queue : {&waiting->policy_queue, &waiting->response_queue}) {
        for (const sip_message& held : *queue)
            if (same_request_transaction(held, request)) return true;
    }
    return false;
}

void answer(const sip_message& request, int status, const char* reason) REQUIRES(srv_run_mutex)
{
    send_packet(sip_message(status, str(reason), request));
}

// The device keeps a flow the contact is reached back over: it said so
// (outbound), or it sits behind a NAT; over TCP and TLS the binding also
// lives and dies with its connection.
void detect_flow(reg_in& binding, const sip_message& request, const from_to_spec& contact) REQUIRES(srv_run_mutex)
{
    sip_connection* connection =
        request.transport.is_reliable() ? find_sip_connection(ip_port_to_text(request.source)) : nullptr;
    if (connection != nullptr) connection->registrations.insert(binding.key);
    if (binding.outbound) {
        binding.flow = true;
        if (connection != nullptr) connection->echo_keep_alive = true;
        return;
    }
    binding.flow = false;
    bool look = request.vias.size() == 1;
    if (request.vias.size() > 1) look = srv_read_registry(setting::register_via_count) == "false";
    if (!look) return;
    if (request.transport.is_reliable()) {
        binding.flow = is_number(srv_read_registry(setting::nat_tcp2)) ||
                       !contact.get_parameter(str("reg-id")).empty();
        return;
    }
    const str& top = request.vias.front();
    if (!get_via_parameter(top, str("received")).empty()) {
        binding.flow = true;
        return;
    }
    const str rport = get_via_parameter(top, str("rport"));
    if (rport.empty()) return;
    str protocol;
    str rest;
    split_sent_protocol(top, protocol, rest);
    const int semicolon = rest.find(";");
    const str sent_by = semicolon >= 0 ? rest.leftstr(semicolon) : rest;
    binding.flow = rport != get_port_part(sent_by);
}

}  // namespace

bool is_star_contact(const from_to_spec& contact)
{
    from_to_spec copy = contact;
    return copy.serialize().trim(str(" \t")) == "*";
}

bool usable_contact(const from_to_spec& contact)
{
    const sip_uri& address = contact.addr_spec();
    const str scheme = address.get_scheme().to_lower();
    if (scheme != "sip" && scheme != "sips") return false;
    return address.get_parameter(str("expires")) != "0";
}

bool register_challenge_required(reg_in& binding, sip_message& request)
{
    // The address list applies to every request, also one that counts as
    // authenticated otherwise. A source outside it is still challenged
    // first: a 403 at once would tell it which accounts exist.
    const bool outside = outside_address_list(request, binding.trusted);
    if (request.authenticated) {
        if (outside) send_forbidden(request);
        return outside;
    }
    if (!binding.found || binding.user.empty()) {
        // No account, or no credentials for the From: realm and user are the
        // ones the control half gives for a From that is an account.
        const sip_uri from = binding.from.addr_spec();
        return digest_challenge(request, binding.nonces, from.get_host(), from.get_user(), str(),
                                digest_check::decoy);
    }
    return digest_challenge(request, binding.nonces, binding.realm, binding.user, binding.password,
                            outside ? digest_check::decoy : digest_check::account);
}

void handle_register_request(reg_in& binding, sip_message& request)
{
    srv_run_mutex.must_own();
    // A registration of a domain: whatever its handling logs is about that
    // domain (known from the binding's first answer on).
    const log_domain_scope binding_domain(binding.domain);
    if (holds_request(binding, request)) return;
    if (!binding.timer.pending()) arm_binding_timer(binding, idle_binding_seconds);
    const str www = www_contact(request);
    const bool is_register = request.method == "REGISTER";

    const from_to_spec* contact = nullptr;
    for (const from_to_spec& candidate : request.contacts) {
        if (usable_contact(candidate)) {
            contact = &candidate;
            break;
        }
    }
    // "*": the device ends its registration.
    const bool unregister_all = contact == nullptr && is_register && request.contacts.size() == 1 &&
                                is_star_contact(request.contacts.front());
    // No Contact at all: the device asks which contacts are bound (RFC 3261
    // 10.2.3); it is checked like every other REGISTER, then answered.
    const bool query = is_register && request.contacts.empty();
    if (contact == nullptr && !unregister_all && !query) return;
    if (unregister_all && request.expires.trim(blanks()) != "0") {
        // RFC 3261 10.3: "*" goes only with an expiry of zero.
        answer(request, 400, "Bad Request");
        return;
    }
    // A binding is where the server sends requests for the account: one
    // that leads to its own web, LDAP or datagram services would have them
    // read there as requests from this host.
    if (contact != nullptr) {
        const char* refusal = own_port_uri_refusal(contact->addr_spec());
        if (is_register)
            for (const from_to_spec& path : request.paths)
                if (refusal == nullptr) refusal = own_port_uri_refusal(path.addr_spec());
        if (refusal != nullptr) {
            if (log_enabled(log_category::REGISTER, 3))
                log_add_message(log_category::REGISTER, 3, request.domain_id,
                                str::sprintf("Refusing the contact %s: %s", str::make_arg(uri_text(*contact)),
                                             str::make_arg(str(refusal))),
                                empty_str);
            answer(request, 403, "Contact Is A Port Of This Server That Speaks No SIP");
            return;
        }
    }

    // A device need not send the To tag back: every request of the binding
    // gets the one its first request got, so a refresh reads the same and
    // its answers carry one tag.
    if (request.to.tag().empty()) {
        request.to.set_tag(binding.to.tag().empty() ? new_tag() : binding.to.tag());
    }
    if (binding.from.empty()) binding.from = request.from;
    if (binding.to.empty()) binding.to = request.to;
    if (binding.call_id.empty()) binding.call_id = request.call_id;

    if (!unregister_all && !query) {
        binding.route_set.clear();
        if (is_register) {
            binding.event.clear();
            binding.event_params.clear();
            for (const from_to_spec& path : request.paths) binding.route_set.emplace_back(path);
        } else {
            const str event = request.get_other_header("Event", "o");
            binding.event = first_field(event).to_lower();
            binding.event_params = kept_text(after_first_field(event));
            for (const from_to_spec& route : request.record_routes) binding.route_set.emplace_back(route);
        }
        binding.route_set.emplace_back(*contact);
    }
    binding.connection_key = request.socket_name;

    if (!binding.policy_known) {
        if (!binding.policy_asked) {
            from_to_spec from = request.from;
            from_to_spec to = request.to;
            post_get_register_policy(binding.key, binding_source_text(request.transport, request.source),
                                     from.serialize(), to.serialize());
            binding.policy_asked = true;
        }
        queue_request(binding, binding.policy_queue(), request, "Security has %d pending packets");
        return;
    }
    // Every request is checked; one with qop answers needs no new challenge.
    // An unknown account is challenged and refused like a wrong password, so
    // nobody learns which accounts exist.
    // A query leaves the time of an accepted binding as it is.
    const bool keeps_time = query && binding.answered;
    if (register_challenge_required(binding, request)) {
        if (!keeps_time) arm_binding_timer(binding, idle_binding_seconds);
        return;
    }
    bool freshly_checked = false;
    if (binding.auth_countdown <= 0) {
        if (!keeps_time) arm_binding_timer(binding, decision_seconds);
        binding.auth_countdown = countdown_base + (random_int() & countdown_spread);
        binding.send_date = true;
        freshly_checked = true;
    }
    request.authenticated = true;
    binding.auth_countdown--;
    if (query) {
        send_binding_list(request);
        return;
    }
    accept_binding_source(binding, request);

    const str supported = joined_items(request, "Supported", "k");
    const str proxy_require = joined_items(request, "Proxy-Require", "");
    const str agent = request.get_header("User-Agent");
    if (!agent.empty() && agent != binding.user_agent) binding.user_agent = binding_texts.share(agent);
    for (const str& item : request.get_other_headers("Supported", "k", true, ',')) {
        const str name = first_field(item);
        if (name.empty()) break;
        if (name.equals_nocase("outbound")) binding.outbound = true;
        if (name.equals_nocase("path")) binding.path_supported = true;
    }
    if (!unregister_all) detect_flow(binding, request, *contact);

    str contact_value;
    str expires;
    str instance;
    if (unregister_all) {
        contact_value = "*";
        expires = "0";
    } else {
        contact_value = contact_text(binding);
        expires = is_register ? contact->get_parameter(str("expires")) : str();
        if (expires.empty()) expires = request.expires;
        expires = expires.trim(blanks());
        if (expires.empty()) expires = default_expires;
        if (is_register) instance = contact->get_parameter(str("+sip.instance"));
        if (binding.flow && !binding.outbound) {
            const str nat = srv_read_registry(request.transport.is_udp() ? setting::nat_udp
                                                                         : setting::nat_tcp2);
            if (is_number(nat) && is_number(expires) && number_of(expires) != 0) expires = nat;
        }
    }
    // The expiry goes to the control half as a number and nothing else.
    if (!is_number(expires)) {
        answer(request, 400, "Bad Request");
        return;
    }

    from_to_spec from = request.from;
    from_to_spec to = request.to;
    const str values[11] = {binding_source_text(request.transport, request.source),
                            from.serialize(),
                            to.serialize(),
                            contact_value,
                            binding.event,
                            binding.event_params,
                            instance,
                            www,
                            binding.user_agent,
                            supported,
                            proxy_require};
    std::array<unsigned char, 32> report{};
    sha256 report_hash;
    report_hash.update(joined_values(values));
    report_hash.finish(report.data());
    const bool unchanged = binding.reported && report == binding.last_report;
    const str body = request.bodies.empty() ? str() : request.bodies.front();
    const bool plain_refresh = !freshly_checked && !unregister_all && unchanged && number_of(expires) > 0;

    if (!plain_refresh) {
        // The older bindings of this phone address go first, so that the
        // control half never counts them against the account's limit nor
        // rings them beside this one; an un-REGISTER ends them whatever
        // Call-ID they were made under (RFC 3261 10.3), "*" all of the
        // address's.
        if (is_register && registers_own_address(request.from, request.to)) {
            if (unregister_all)
                end_address_bindings(binding);
            else
                end_replaced_bindings(binding, *contact);
        }
        queue_request(binding, binding.response_queue(), request, "%d registration messages pending");
        link_post(register_request_message{.transport = values[0],
                                           .event = binding.event,
                                           .from = values[1],
                                           .to = values[2],
                                           .call_id = binding.key,
                                           .event_params = binding.event_params,
                                           .cseq = request.cseq,
                                           .expires = expires,
                                           .contact = contact_value,
                                           .instance = instance,
                                           .www = www,
                                           .user_agent = binding.user_agent,
                                           .supported = supported,
                                           .proxy_require = proxy_require,
                                           .body = body});
    } else {
        post_rru(binding.key, request.cseq, expires, body);
        send_binding_ok(binding, request, eventlist_require(request));
    }
    binding.last_report = report;
    binding.reported = true;
}

void restore_binding(const kept_binding& kept)
{
    srv_run_mutex.must_own();
    if (reg_ins.count(kept.key) != 0) return;
    // A kept row this half cannot hold ends here as an expired binding
    // would, so that the control half drops it instead of showing and
    // ringing a binding nothing serves.
    auto unservable = [&kept] {
        if (log_enabled(log_category::REGISTER, 5))
            log_add_message(log_category::REGISTER, 5, kept.domain,
                            str::sprintf("Registration %s not restored: its kept row cannot be served",
                                         str::make_arg(kept.key)),
                            empty_str);
        post_register_expires(kept.key);
    };
    std::vector<from_to_spec> route;
    split_name_addr_list(route, kept.contact);
    if (kept.seconds <= 0 || route.empty() || !usable_contact(route.back())) return unservable();
    // A kept row may come from a restored archive: it leads to a port of
    // this server as seldom as a REGISTER may.
    for (const from_to_spec& entry : route)
        if (own_port_uri_refusal(entry.addr_spec()) != nullptr) return unservable();
    const int colon = kept.source.find(":");
    if (colon <= 0) return unservable();
    const transport_type transport(kept.source.leftstr(colon));
    const str end_point = kept.source.midstr(colon + 1);
    const str address = parse_ip_address(get_host_part(end_point));
    const str port = get_port_part(end_point);
    if (!transport.valid() || address.empty() || !is_number(port)) return unservable();
    // The request as far as the control half kept it.
    sip_message request;
    request.method = kept.event.empty() ? "REGISTER" : "SUBSCRIBE";
    request.call_id = kept.key;
    request.from = from_to_spec(kept.from);
    request.to = from_to_spec(kept.to);
    request.transport = transport;
    request.source = ip_port(address, number_of(port));
    reg_in& binding = find_or_make_binding(request);
    binding.from = request.from;
    binding.to = request.to;
    binding.event = kept_text(kept.event);
    binding.route_set.clear();
    for (const from_to_spec& entry : route) binding.route_set.emplace_back(entry);
    binding.user_agent = binding_texts.share(kept.user_agent);
    binding.domain = kept.domain;
    // The report kept no Via: a datagram contact on another host than the
    // one its requests came from sits behind a NAT and is reached over that
    // source, as detect_flow finds it at a REGISTER; the phone's next
    // REGISTER decides again. A stream's flow died with its connection.
    const sip_uri contact = route.back().addr_spec();
    binding.flow = transport.is_udp() && parse_ip_address(contact.get_host()) != address;
    binding.expires = std::max(1, kept.seconds - binding_grace_seconds);
    hold_granted_binding(binding, kept.seconds);
    // The policy is asked for the kept parties, as the binding's first
    // request asked it: a later request under the key is checked against
    // the credentials of the account that made the binding, whatever From
    // it carries, so that no other account takes the binding or its dialog
    // over.
    post_get_register_policy(binding.key, kept.source, kept.from, kept.to);
    binding.policy_asked = true;
    if (binding_log_wanted(binding, log_category::REGISTER, 7))
        binding_log(binding, log_category::REGISTER, 7,
                    str::sprintf("Registration %s restored for %d seconds", str::make_arg(binding.key),
                                 str::make_arg(kept.seconds)));
}

void set_register_policy(const str& key, const register_policy& policy)
{
    srv_run_mutex.must_own();
    auto found = reg_ins.find(key);
    if (found == reg_ins.end()) {
        if (log_enabled(log_category::SIP, 4)) {
            log_add_message(log_category::SIP, 4, 0, str("SetRegisterPolicy: Call-ID not found"), empty_str);
        }
        return;
    }
    reg_in& binding = found->second;
    binding.policy_known = true;
    binding.found = policy.found;
    binding.domain = policy.domain;
    if (policy.found) {
        binding.trusted = binding_texts.share(policy.trusted);
        binding.realm = binding_texts.share(policy.realm);
        binding.user = policy.user;
        binding.password = policy.password;
    }
    // A request run again may end the binding (its timer at 0 s runs later,
    // never here), so the queue is taken out first. For a new binding the
    // waiting part stays for the answer to the challenge, whose report waits
    // in it next, and the answer to that report lets it go; an answered one
    // (a binding made again at start) has nothing coming to wait there.
    std::list<sip_message> held;
    if (binding.waiting_if_any()) held.swap(binding.policy_queue());
    for (sip_message& request : held) handle_register_request(binding, request);
    if (binding.answered) binding.drop_empty_waiting_part();
}
