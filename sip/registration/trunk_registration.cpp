// Trunk registration: discovery, REGISTER, responses, refresh and retry.
#include "sip/registration/trunk_registration.h"

#include "core/pattern/quoted_string.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/engine_messages.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_message.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_addresses.h"
#include "sip/registration/trunk_keep_alive.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/retransmission.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/user_agent.h"
#include "sip/transport/sip_connection.h"


namespace {

// DISCOVER state and REGISTER state of the trunk record.
enum : int { state_discover_sent = 3, state_register_sent = 5 };

// A stream connection of a registration stays up this much longer than the
// registration it carries, so the refresh still finds it.
constexpr int connection_margin_seconds = 8;

void post_status(const trunk& record, const sip_message& response, const str& minor, const str& report)
{
    const str message = str::sprintf("%d %s", str::make_arg(response.status), str::make_arg(response.reason));
    post_trunk_status(record.name, message, minor, report);
}

void arm_refresh(trunk& record, int seconds)
{
    record.refresh_timer.callback(sip_thread_queue, int64_t(seconds < 0 ? 0 : seconds) * 1000000000,
                                  callback_argument(refresh_procedure, record.name));
}

// "sip:" and the registrar's host, with its port when it names one.
sip_uri registrar_uri(const trunk& record)
{
    const sip_uri parsed(str("sip:") + record.registrar);
    return sip_uri(str("sip"), str(), parsed.get_host(), parsed.get_port());
}

bool is_disabled(const trunk& record)
{
    if (!record.disabled) return false;
    if (trunk_log_wanted(record, log_category::TRUNK, 5)) {
        trunk_log(record, log_category::TRUNK, 5,
                  str::sprintf("Trunk %s is disabled. Not sending registration", str::make_arg(record.trunk_name)));
    }
    return true;
}

// An integer when the text is one; 0 otherwise.
int integer_or_zero(const str& text)
{
    return text.is_number() ? text.to_int() : 0;
}

}  // namespace

from_to_spec trunk_from_spec(const trunk& record)
{
    const sip_uri server = registrar_uri(record);
    from_to_spec spec(sip_uri(str("sip"), record.account, server.get_host(), server.get_port()));
    spec.set_display_name(record.display_name);
    return spec;
}

void send_register(trunk& record)
{
    if (is_disabled(record)) return;
    record.init_registration_ids();
    send_trunk_discover(record);
}

void send_trunk_discover(trunk& record)
{
    record.init_registration_ids();
    record.pending_trusted_addresses.clear();
    record.pending_inbound_addresses.clear();
    // The registrar's own addresses are the trunk's too: without them a
    // trunk that lists no others could be told from a stranger only by the
    // domain a request names, which anyone can write.
    if (record.outbound_proxy.empty() && record.discover_list.empty() && record.registrar.empty()) {
        if (trunk_log_wanted(record, log_category::TRUNK, 8)) {
            trunk_log(record, log_category::TRUNK, 8,
                      str::sprintf("Trunk %s: no need to send discover message", str::make_arg(record.name)));
        }
        finish_trusted_address(record.name);
        return;
    }
    const from_to_spec anonymous(str("<sip:anonymous@anonymous.invalid>"));
    sip_message discover(str("DISCOVER"), anonymous, anonymous, record.call_id, str("DISCOVER"));
    discover.request_uri = registrar_uri(record);
    discover.outbound_proxy = record.outbound_proxy;
    discover.trunk_key = record.name;
    discover.domain_id = record.domain;
    for (int i = 0;; i++) {
        const str word = record.discover_list.word(i, str(" "));
        if (word.empty()) break;
        discover.route_steps += str::sprintf("discover %s\r\n", str::make_arg(word));
    }
    record.state = state_discover_sent;
    if (trunk_log_wanted(record, log_category::TRUNK, 8)) {
        trunk_log(record, log_category::TRUNK, 8,
                  str::sprintf("Trunk %s: sending discover message for %s", str::make_arg(record.name),
                               str::make_arg(record.registrar)));
    }
    send_packet(discover);
}

void send_register_request(trunk& record)
{
    if (is_disabled(record)) return;
    from_to_spec from = trunk_from_spec(record);
    from_to_spec to = from;
    from.set_tag(record.from_tag);
    sip_message& request = record.register_request;
    request = sip_message(str("REGISTER"), from, to, record.call_id, str("REGISTER"));
    request.domain_id = record.domain;
    const str agent = get_user_agent();
    if (!agent.empty()) request.add_other_header(str("User-Agent"), agent);

    // A user name with a domain of its own is no Contact user.
    const int at = record.username.find("@");
    const bool username_fits = !record.username.empty() && (at < 0 || at == record.username.length() - 1);
    const str user = username_fits ? record.username : record.account;
    sip_uri contact_uri(str("sip"), user, str("{x-pre-adr}"), str("{x-pre-port}"));
    contact_uri.set_parameter(str("transport"), str("{x-pre-trans}"));
    contact_uri.set_parameter(str("line"), record.line_id);
    from_to_spec contact(contact_uri);
    if (record.use_uuid && !record.uuid.empty()) {
        contact.set_parameter(str("+sip.instance"), str("\"<") + record.uuid + ">\"");
    }
    request.contacts.push_back(contact);
    request.expires = record.expires.empty() ? str("3600") : record.expires;
    if (!record.proxy_require.empty()) request.add_other_header(str("Proxy-Require"), record.proxy_require);
    if (record.nortel_firewall) request.add_other_header(str("Proxy-Require"), str("com.nortelnetworks.firewall"));
    request.outbound_proxy = record.outbound_proxy;
    request.request_uri = registrar_uri(record);
    request.trunk_key = record.name;
    if (record.flow_transport.valid()) {
        request.route_steps = str::sprintf(
            "%s %s %d", str::make_arg(record.flow_transport.serialize()),
            str::make_arg(ip_to_text(record.flow_destination.address, true)),
            str::make_arg(record.flow_destination.port));
    }
    request.auth_user = record.username;
    request.auth_password = record.password;
    // The password is the provider's: it answers the realm the trunk names
    // (by default the registrar's own) and no other that a hop on the way
    // might ask with.
    request.auth_realm = record.realm.empty() ? request.request_uri.get_host() : record.realm;
    request.add_other_header(str("Supported"), str("outbound"));
    const str uri_text = request.request_uri.serialize();
    if (!record.digest_answer.auth_header_name.empty()) {
        const str value = digest_authorization(record.digest_answer, str("REGISTER"), uri_text);
        if (!value.empty()) request.add_other_header(record.digest_answer.auth_header_name, value);
    }
    record.metrics.start(request.request_uri.get_host());
    record.state = state_register_sent;
    if (trunk_log_wanted(record, log_category::TRUNK, 8)) {
        trunk_log(record, log_category::TRUNK, 8,
                  str::sprintf("Trunk %s: Sending registration to %s", str::make_arg(record.trunk_name),
                               str::make_arg(record.outbound_proxy)));
    }
    send_packet(request);
}

int granted_interval(const trunk& record, const sip_message& response)
{
    const std::vector<from_to_spec>& contacts = response.contacts;
    const int header = response.expires.empty() ? no_expiry_named : integer_or_zero(response.expires);
    if (contacts.empty()) return header;
    if (contacts.size() == 1) {
        const str expires = contacts.front().get_parameter(str("expires"));
        return expires.empty() ? header : integer_or_zero(expires);
    }
    if (!record.line_id.empty()) {
        for (const from_to_spec& contact : contacts) {
            if (contact.addr_spec().get_parameter(str("line")) == record.line_id) {
                const str expires = contact.get_parameter(str("expires"));
                return expires.empty() ? header : integer_or_zero(expires);
            }
        }
    }
    if (log_enabled(log_category::SIP, 4)) {
        log_add_message(log_category::SIP, 4, 0,
                        str::sprintf("Registrar returned %d bindings, but line parameter has been erased",
                                     str::make_arg(int(contacts.size()))),
                        empty_str);
    }
    // Our own binding cannot be told apart: the shortest one named counts,
    // and one without expiry makes the whole answer unusable.
    int interval = 0;
    for (const from_to_spec& contact : contacts) {
        const int expires = integer_or_zero(contact.get_parameter(str("expires")));
        if (interval == 0 || expires < interval) interval = expires;
    }
    return interval;
}

int refresh_delay(const trunk& record, int interval)
{
    if (record.fraction.empty()) return interval / 2;
    const int delay = int(int64_t(interval) * record.fraction.to_int() / 256);
    const int minimum = record.minimum.to_int();
    return delay < minimum ? minimum : delay;
}

void check_nortel_firewall(trunk& record, const sip_message& response)
{
    if (record.nortel_firewall) return;
    const std::vector<str> values = response.get_other_headers(str_view("Supported"), str_view("k"), true, ',');
    for (const str& value : values) {
        for (int i = 0;; i++) {
            const str word = value.word(i, str(" "));
            if (word.empty()) break;
            if (word.field(0, ',').trim(str(" \t\r\n")) == "com.nortelnetworks.firewall") {
                record.nortel_firewall = true;
                record.keepalive_kind = keepalive_crlf;
                record.keepalive_interval = 10;
                break;
            }
        }
    }
}

void handle_register_response(trunk& record, const sip_message& response)
{
    srv_run_mutex.must_own();
    const int status = response.status;
    if (status < 200) return;
    const uint32_t next = get_dialog_cseq(str("REGISTER"), response.call_id, response.from.tag());
    if (next != 0 && next != response.cseq + 1) {
        if (trunk_log_wanted(record, log_category::REGISTER, 5)) {
            trunk_log(record, log_category::REGISTER, 5,
                      str::sprintf("Received out of sequence response on trunk %s (%s)", str::make_arg(record.name),
                                   str::make_arg(record.trunk_name)));
        }
        return;
    }
    if (status < 300) {
        if (!record.flow_transport.valid()) {
            record.flow_transport = response.transport;
            record.flow_destination = response.source;
            record.flow_socket = response.socket_name;
        }
    } else if (record.flow_transport.valid()) {
        if (trunk_log_wanted(record, log_category::REGISTER, 5)) {
            trunk_log(record, log_category::REGISTER, 5,
                      str::sprintf("Clearing outbound proxy for trunk %s (%s)", str::make_arg(record.name),
                                   str::make_arg(record.trunk_name)));
        }
        record.flow_transport = transport_type();
        record.flow_destination.clear();
        record.flow_socket.clear();
    }
    check_nortel_firewall(record, response);
    const str info = response.get_other_header(str_view("Authentication-Info"), str_view(""));
    const str next_nonce = get_list_parameter(info, str("nextnonce"), ',');
    if (!next_nonce.empty()) record.digest_answer.nonce = next_nonce;

    if (status >= 300) {
        record.registered = false;
        if (trunk_log_wanted(record, log_category::TRUNK, 5)) {
            trunk_log(record, log_category::TRUNK, 5,
                      str::sprintf("Registration on trunk %s (%s) failed with code %d. Retry in 60 seconds",
                                   str::make_arg(record.name), str::make_arg(record.trunk_name),
                                   str::make_arg(status)));
        }
        post_status(record, response, str("Registration failed, retry after 60 seconds"),
                    record.metrics.finish(status, 0));
        record.keepalive_timer.clear();
        arm_refresh(record, trunk_retry_seconds);
        return;
    }

    int interval = granted_interval(record, response);
    if (interval == no_expiry_named) {
        // A registrar that names no expiry for our Contact has granted the
        // one we asked for (RFC 3261 §10.3 step 7 lets it only shorten it);
        // taking the silence for "no registration" would retry for ever a
        // registration that stands.
        interval = integer_or_zero(record.expires.empty() ? str("3600") : record.expires);
    }
    if (interval < 1) {
        post_status(record, response, str("No refresh interval"), record.metrics.finish(status, interval));
        record.registered = false;
        arm_refresh(record, trunk_retry_seconds);
        return;
    }
    if (record.keepalive_interval > 0 && record.keepalive_kind == keepalive_none) {
        interval = 2 * record.keepalive_interval;
    }
    const int delay = refresh_delay(record, interval);
    post_status(record, response, str(delay, 1) + " s", record.metrics.finish(status, interval));
    record.registered = true;
    arm_refresh(record, delay);
    if (trunk_log_wanted(record, log_category::TRUNK, 8)) {
        trunk_log(record, log_category::TRUNK, 8,
                  str::sprintf("Trunk %s: setup callback to send re-registration after %d seconds",
                               str::make_arg(record.name), str::make_arg(delay)));
    }
    if (!response.transport.is_udp() && !response.socket_name.empty()) {
        sip_connection* connection = find_sip_connection(response.socket_name);
        if (connection != nullptr && connection->drop_timeout < interval + connection_margin_seconds) {
            connection->drop_timeout = interval + connection_margin_seconds;
            connection->schedule_drop();
        }
    }
    setup_keep_alive(record);
}

void refresh_procedure(const str& name)
{
    srv_run_mutex.must_own();
    trunk* record = find_srvtrunk(name);
    if (record == nullptr) {
        system_log(log_category::TRUNK, 1,
                   str::sprintf("Refresh Procedure: could not find the trunk %s", str::make_arg(name)));
        return;
    }
    if (trunk_log_wanted(*record, log_category::TRUNK, 8)) {
        trunk_log(*record, log_category::TRUNK, 8,
                  str::sprintf("Trunk %s: Preparing for re-registration", str::make_arg(name)));
    }
    if (record->registered && record->flow_transport.valid()) {
        send_register_request(*record);
    } else {
        send_trunk_discover(*record);
    }
}

void refresh_trunk_registration()
{
    srv_run_mutex.must_own();
    std::vector<str> due;
    for (const auto& [name, record] : srvtrunks) {
        if (!record.account.empty() && !record.disabled && !record.registered &&
            record.state == trunk_state_reregister) {
            due.push_back(name);
        }
    }
    // Each refresh may route and send; the names are collected first so
    // that nothing it does can disturb the walk.
    for (const str& name : due) {
        trunk* record = find_srvtrunk(name);
        if (record == nullptr) continue;
        if (trunk_log_wanted(*record, log_category::TRUNK, 1)) {
            trunk_log(*record, log_category::TRUNK, 1,
                      str::sprintf("Re-Register after timeout on trunk %s", str::make_arg(name)));
        }
        refresh_procedure(name);
    }
}
