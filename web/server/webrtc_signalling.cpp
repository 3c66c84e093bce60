// The signalling commands and their rules. The browser's call state is the
// connection's browser_connection, which the engine link's way back to
// browsers (ctrl/browser_relay) shares.
#include "web/server/webrtc_signalling.h"

#include <cstring>

#include "core/json/json.h"
#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "ctrl/dtls_relay.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/registrations.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/sync/mutex.h"
#include "sip/message/from_to_spec.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/request_guards.h"
#include "web/server/session.h"
#include "web/server/webrtc_bridge.h"

namespace {

bool signed_in(const http_request& connection)
{
    return connection.user != 0 && connection.domain != 0;
}

bool listing(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    return is_domain_admin_session(connection.session_id) || signed_in(connection);
}

// The number a browser dials becomes the user part of a SIP URI: only the
// characters a user part holds as they are, so that no '@', ';', '?', '>'
// or blank can name another host, add parameters or headers, or end the
// address early.
bool is_uri_user_text(const str& text)
{
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if (c != '\0' && std::strchr("-_.!~*'()&=+$,/", c) != nullptr) continue;
        return false;
    }
    return true;
}

// The member "sdp" is the browser's session description object; its own
// member "sdp" is the text.
str sdp_member(const json& command)
{
    return command.member_object(str("sdp")).member_string(str("sdp"));
}

struct account_names {
    str from;
    str user;
    str domain;
};

account_names names_of(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    account_names names;
    names.from = account_from(connection.user, str());
    names.user = from_to_spec(names.from).addr_spec().get_user();
    names.domain = domain_name(connection.domain);
    return names;
}

// The browser's connection as the engine link's way back finds it, with
// the fingerprint of the domain's certificate that our SDP names.
void ready_browser(http_request& connection, int domain) REQUIRES(ctrl_run_mutex)
{
    browser_connection& browser = connection.browser();
    browser.id = connection.id;
    if (browser.domain == domain && !browser.fingerprint.empty()) return;
    browser.domain = domain;
    browser.fingerprint = own_dtls_fingerprint(domain_name(domain));
}

// A wrong line code is a guessed credential: it counts against the page's
// address like a failed login.
bool trunk_line_rule(http_request& connection, const json& command) REQUIRES(ctrl_run_mutex)
{
    const str& domain = command.member_string(str("domain"));
    const str& trunk = command.member_string(str("trunk"));
    const str& line = command.member_string(str("line"));
    if (check_webrtc_trunk_line(domain, trunk, line)) return true;
    // The upgrade's head is gone by now: its host's weight was kept.
    const int weight = connection.upgrade_host_weight > 0 ? connection.upgrade_host_weight
                                                          : get_dos_score(request_host(connection));
    authentication_result(rtimestamp::now(), connection.conn.get_peer(), weight, bw_transport::control, str());
    return false;
}

// The far end ended the connection's call and waits for the answer to its
// BYE: the way back from the engine kept that BYE's CSeq (and its Via,
// when it had one). A public page has no account, yet it answers for its
// own call: the answer names only that call.
bool far_end_bye_waits(const browser_connection& browser)
{
    return !browser.call_id.empty() && browser.request_cseq.field(1, ' ').to_upper() == "BYE";
}

// The address web-endcall and web-info reach: the trunk's account.
str trunk_target(const json& command) REQUIRES(ctrl_run_mutex)
{
    str account = trunks.get(command.member_string(str("trunk")).to_int(), trunks_col::reg_account);
    if (account.empty()) account = str("webrtc");
    return str::sprintf("sip:%s@%s", str::make_arg(account),
                        str::make_arg(domain_name(command.member_string(str("domain")).to_int())));
}

void web_sdp_packet(http_request& connection, const json& command) REQUIRES(ctrl_run_mutex)
{
    browser_connection& browser = connection.browser();
    // One call per page at a time, as for a signed-in browser.
    if (browser.state != "idle") return;
    if (!trunk_line_rule(connection, command)) return;
    const str& visitor = command.member_string(str("from"));
    const str sdp = sdp_member(command);
    const int domain = command.member_string(str("domain")).to_int();
    const int trunk = command.member_string(str("trunk")).to_int();
    const str domain_text = domain_name(domain);
    str dest_number = trunks.get(trunk, trunks_col::wrtc_dest_number);
    if (dest_number.empty()) dest_number = str("webrtc");
    str dest_name = trunks.get(trunk, trunks_col::wrtc_dest_name);
    if (dest_name.empty()) dest_name = trunks.get(trunk, trunks_col::name);

    from_to_spec from(sip_uri(str("sip"), str("webrtc"), domain_text, str()));
    from.set_display_name(visitor.empty() ? str("Internet Call") : visitor);
    sip_uri target(str("sip"), dest_number, domain_text, str());
    from_to_spec to(target);
    to.set_display_name(dest_name);
    ready_browser(connection, domain);
    const str previous_call = browser.call_id;
    wrtc_send_invite(connection, sdp, from.name_addr(), target.serialize(), to.name_addr(),
                     command.member_string(str("line")));
    // Refused texts start no call.
    if (browser.call_id != previous_call) browser.state = str("seized");
}

}  // namespace

str webrtc_trunk_line(int trunk)
{
    if (trunk <= 0 || !trunks.exists(trunk)) return str();
    return md5_hex(trunks.get(trunk, trunks_col::uuid)).leftstr(8);
}

bool check_webrtc_trunk_line(const str& domain, const str& trunk, const str& line)
{
    const int trunk_id = trunk.to_int();
    if (trunk_id == 0 || line.empty()) return false;
    const str code = webrtc_trunk_line(trunk_id);
    if (code.empty()) return false;
    // The page was written for a trunk of its own domain; another domain's
    // trunk is not the page's to use.
    const int domain_id = domain.to_int();
    if (domain_id <= 0 || trunks.get(trunk_id, trunks_col::domain).to_int() != domain_id) return false;
    return equal_constant_time(line, code);
}

void drop_webrtc_registration(http_request& connection)
{
    // A page that never signalled holds no registration.
    if (!connection.browser_if_made()) return;
    browser_connection& browser = connection.browser();
    if (connection.kind == http_request::websocket && !browser.reg_call_id.empty()) {
        const int row = registrations.find(registrations_col::callid, browser.reg_call_id);
        if (row > 0) {
            const from_to_spec contact(registrations.get(row, registrations_col::contact));
            // Phones that share the Call-ID by chance are never touched.
            if (contact.addr_spec().get_parameter(str("wrtc")) == "true") registration_expired(browser.reg_call_id);
        }
    }
    browser.line.clear();
    browser.reg_call_id.clear();
}

void reset_webrtc_call(http_request& connection)
{
    if (!connection.browser_if_made()) return;
    browser_connection& browser = connection.browser();
    if (!browser.call_id.empty() && dtls_relay_open(browser.call_id)) close_dtls_relay(browser.call_id);
    browser.call_id.clear();
    browser.sdp.clear();
    browser.ice = ice_credentials();
    browser.from.clear();
    browser.to.clear();
    browser.target.clear();
    browser.branch.clear();
    browser.invite_via.clear();
    browser.invite_cseq.clear();
    browser.request_via.clear();
    browser.request_cseq.clear();
    browser.dialog_via.clear();
    browser.dialog_from.clear();
    browser.dialog_to.clear();
    browser.dialog_cseq.clear();
    browser.answer_direction.clear();
    browser.dialog_offer.clear();
    browser.state = str("idle");
}

bool run_webrtc_command(http_request& connection, const str& action, const json& command)
{
    browser_connection& browser = connection.browser();
    if (action == "sip-register") {
        if (!signed_in(connection)) return true;
        drop_webrtc_registration(connection);
        const account_names names = names_of(connection);
        ready_browser(connection, connection.domain);
        wrtc_send_register(connection, names.user, names.domain, names.from, names.from);
    } else if (action == "sdp-packet") {
        if (!signed_in(connection) || browser.state != "idle") return true;
        const account_names names = names_of(connection);
        const str to = command.member_string(str("to"));
        if (!is_uri_user_text(to)) return true;
        // From, target and To are SIP URIs, which the engine's parser reads
        // as addresses (a bare user@domain has no scheme).
        const str target = str("sip:") + to + "@" + names.domain;
        ready_browser(connection, connection.domain);
        const str previous_call = browser.call_id;
        wrtc_send_invite(connection, sdp_member(command), str("<sip:") + names.user + "@" + names.domain + ">", target,
                         target, str());
        if (browser.call_id != previous_call) browser.state = str("seized");
    } else if (action == "sip-ringing") {
        if (!signed_in(connection)) return true;
        browser.state = str("ringback");
        wrtc_send_ringing(connection, names_of(connection).user);
    } else if (action == "sdp-200ok") {
        if (!signed_in(connection)) return true;
        // Connected only once the answer went: a refused SDP leaves the
        // call where it was.
        if (wrtc_send_answer(connection, names_of(connection).user, sdp_member(command)))
            browser.state = str("connected");
    } else if (action == "sip-bye") {
        if (!signed_in(connection)) return true;
        wrtc_send_bye(connection, browser.to, browser.line, command.member_string(str("caller")) == "true");
        reset_webrtc_call(connection);
    } else if (action == "sip-info") {
        if (!signed_in(connection)) return true;
        const str& dtmf = command.member_string(str("dtmf"));
        if (!dtmf.empty()) wrtc_send_info(connection, browser.to, browser.line, dtmf);
    } else if (action == "ice-candidate") {
        // Candidates after the SDP are not used: the SDP carries ours and the
        // browser finds us by them.
    } else if (action == "bye-response") {
        const bool bye_waits = far_end_bye_waits(browser);
        if (!signed_in(connection) && !bye_waits) return true;
        // Only a BYE of the far end is answered: after a failed call there
        // is none, and a 200 would answer a request nobody sent.
        if (bye_waits) wrtc_send_bye_ok(connection);
        reset_webrtc_call(connection);
    } else if (action == "cancel-response") {
        if (!signed_in(connection)) return true;
        wrtc_send_cancel_ok(connection);
        reset_webrtc_call(connection);
    } else if (action == "sip-busy") {
        if (!listing(connection)) return true;
        wrtc_send_busy(connection);
        reset_webrtc_call(connection);
    } else if (action == "remove-registration") {
        drop_webrtc_registration(connection);
        reset_webrtc_call(connection);
    } else if (action == "web-sdp-packet") {
        web_sdp_packet(connection, command);
    } else if (action == "web-endcall") {
        if (!trunk_line_rule(connection, command)) return true;
        wrtc_send_bye(connection, trunk_target(command), command.member_string(str("line")), true);
        // The page may call again, and the call's DTLS session ends.
        reset_webrtc_call(connection);
    } else if (action == "web-info") {
        if (!trunk_line_rule(connection, command)) return true;
        const str& dtmf = command.member_string(str("dtmf"));
        if (!dtmf.empty())
            wrtc_send_info(connection, trunk_target(command), command.member_string(str("line")), dtmf);
    } else {
        return false;
    }
    return true;
}

