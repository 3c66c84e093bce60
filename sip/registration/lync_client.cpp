// The Lync presence client: LyncUpdate, the REGISTER and its answers, the
// presence publications and their version conflicts, and the refresh timer.
// srv_run_mutex held throughout.
#include "sip/transaction/branch_tag.h"
#include "sip/registration/lync_client.h"

#include <algorithm>
#include <climits>

#include "core/string/xml_escape.h"
#include "core/text/random.h"
#include "core/xml/xml_tree.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/user_agent.h"

std::map<str, lync_client>& lync_clients = *new std::map<str, lync_client>;

namespace {

// A server that names no lifetime for our instance gets no refresh; one that
// refuses is asked again after this long.
constexpr int retry_seconds = 600;

const char* const crlf = "\r\n";

str random_call_id()
{
    return random_string(10) + "@pbx";
}

void arm_timer(lync_client& client, int seconds) REQUIRES(srv_run_mutex)
{
    client.timer.callback(sip_thread_queue, rtimestamp::s2ticks(seconds),
                          callback_argument(lync_client_timer, client.user_name));
}

void add_ntlm_placeholder(sip_message& request, const lync_client& client)
{
    request.add_other_header(str("Authorization"), str::sprintf("NTLM %s", str::make_arg(client.user_name)));
}

// The state document published while the account has calls.
str phone_state_document()
{
    str s = str("<state xmlns=\"http://schemas.microsoft.com/2006/09/sip/state\" manual=\"false\" "
                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"phoneState\">") + crlf;
    s += str("<availability>6500</availability>") + crlf;
    s += str("<activity token=\"on-the-phone\" minAvailability=\"6500\" maxAvailability=\"8999\" /></state>") + crlf;
    return s;
}

// The first field before ";" of a header value, trimmed.
str first_field(const str& value)
{
    return value.field(0, ';').trim(str(" \t"));
}

// The "timeout" parameter among the ";"-separated fields after the first.
int keep_alive_timeout(const str& value)
{
    for (int i = 1;; i++) {
        const str item = value.field(i, ';').trim(str(" \t"));
        if (item.empty()) return 0;
        if (item.field(0, '=').trim(str(" \t")).equals_nocase("timeout")) {
            return int(std::min<uint32_t>(read_header_unsigned(item.fields_from(1, '=')), INT_MAX));
        }
    }
}

// The server's current publication version from a fault body, or false
// when the body is no "Client.BadCall.WrongDelta" fault.
bool wrong_delta_version(const str& body, uint32_t& current)
{
    const xml_tree root(body, true);
    if (root.get_name() != "Fault") return false;
    str fault_code;
    current = 0;
    str rest = root.get_body();
    xml_tree child(false);
    while (xml_next_child(rest, child)) {
        if (child.get_name() == "Faultcode") {
            fault_code = child.get_value();
        } else if (child.get_name() == "details") {
            str details = child.get_body();
            xml_tree operation(false);
            while (xml_next_child(details, operation)) {
                if (operation.get_name() == "operation") {
                    current = read_header_unsigned(operation.get_attribute(str("curVersion")));
                }
            }
        }
    }
    return fault_code == "Client.BadCall.WrongDelta";
}

}  // namespace

lync_client::lync_client() = default;

lync_client::~lync_client()
{
    timer.clear();
    if (!register_request.call_id.empty()) {
        delete_dialog_cseq(register_request.call_id, register_request.from.tag());
    }
}

lync_client* find_lync_client(const str& user_name)
{
    auto found = lync_clients.find(user_name);
    return found == lync_clients.end() ? nullptr : &found->second;
}

void lync_log(const lync_client& client, int level, const str& text)
{
    if (log_wanted_with_domain(log_category::LYNC, level, client.domain)) {
        log_add_with_domain(log_category::LYNC, level, client.domain, text);
    }
}

lync_client& lync_client_for(const str& user_name)
{
    auto found = lync_clients.find(user_name);
    if (found == lync_clients.end()) {
        found = lync_clients.try_emplace(user_name).first;
        // From 2^28 to 2^29 - 1, chosen once per client.
        found->second.instance = random_range(0, 1u << 28) | (1u << 28);
    }
    return found->second;
}

void update_lync_client(lync_client& client, int domain, const str& display_name, const str& user_name,
                        const str& auth_name, const str& password, const str& address, const str& uuid, int calls)
{
    client.domain = domain;
    if (!client.changed) {
        client.changed = calls != client.calls || display_name != client.display_name ||
                         user_name != client.user_name || auth_name != client.auth_name ||
                         password != client.password || address != client.address || uuid != client.uuid;
    }
    client.display_name = display_name;
    client.user_name = user_name;
    client.auth_name = auth_name;
    client.password = password;
    client.address = address;
    client.uuid = uuid;
    client.calls = calls;
    client.seen = true;
    if (client.register_request.call_id.empty()) {
        client.register_request.call_id = random_call_id();
        client.register_request.from.set_tag(new_tag());
        create_dialog_cseq(client.register_request.call_id, client.register_request.from.tag(), false);
    }
    switch (client.state) {
        case lync_client::state_registered:
            if (client.changed) {
                publish_state(client);
                client.changed = false;
            }
            break;
        case lync_client::state_new:
        case lync_client::state_failed:
            send_register(client);
            break;
        default:
            break;
    }
}

void send_register(lync_client& client)
{
    sip_message& request = client.register_request;
    const str user = client.user_name.field(0, '@');
    const str host = client.user_name.fields_from(1, '@');
    sip_uri address(str("sip"), user, host, str());
    from_to_spec from(address);
    from.set_display_name(client.display_name);
    from.set_tag(request.from.tag());
    from_to_spec to(address);
    to.set_display_name(client.display_name);
    // The connection the server answered over stays the one to use.
    const str connection = request.socket_name;
    request = sip_message(str("REGISTER"), from, to, str(request.call_id), str("REGISTER"));
    request.socket_name = connection;
    request.domain_id = client.domain;
    request.add_other_header(str("User-Agent"), get_user_agent());

    sip_uri contact_uri(str("sip"), user, str("{x-pre-adr}"), str("{x-pre-port}"));
    contact_uri.set_parameter(str("transport"), str("{x-pre-trans}"));
    from_to_spec contact(contact_uri);
    contact.add_parameter(str("proxy"), str("replace"));
    contact.add_parameter(str("+sip.instance"), str::sprintf("<urn:uuid:%s>", str::make_arg(client.uuid)));
    request.contacts.insert(request.contacts.begin(), contact);

    request.request_uri = sip_uri(str("sip"), str(), address.get_host(), address.get_port());
    request.outbound_proxy = client.address;
    request.auth_user = client.auth_name;
    request.auth_password = client.password;
    request.add_other_header(str("Supported"), str("path, gruu-10"));
    request.add_other_header(str("Allow-Events"), str("dialog"));
    request.add_other_header(str("ms-keep-alive"), str("UAC;hop-hop=yes"));
    if (client.state == lync_client::state_registered) {
        add_ntlm_placeholder(request, client);
    } else {
        client.state = lync_client::state_registering;
    }
    lync_log(client, 8, str::sprintf("Sending registration for %s", str::make_arg(client.display_name)));
    send_packet(request);
}

str publication_document(const lync_client& client)
{
    const str state = client.calls > 0 ? phone_state_document() : str();
    const str user = xml_escape(client.user_name);
    str d = str("<publish xmlns=\"http://schemas.microsoft.com/2006/09/sip/rich-presence\">") + crlf;
    d += str::sprintf("<publications uri=\"sip:%s\">", str::make_arg(user)) + crlf;
    for (int container : {2, 3}) {
        d += str::sprintf("<publication categoryName=\"state\" instance=\"%u\" container=\"%d\" version=\"%d\" "
                          "expireType=\"endpoint\" >",
                          str::make_arg(client.instance), str::make_arg(container), str::make_arg(client.version)) +
             crlf;
        d += state + "</publication>" + crlf;
    }
    d += str("</publications>") + crlf;
    d += str("</publish>") + crlf;
    return d;
}

void publish_state(lync_client& client)
{
    lync_log(client, 8, str::sprintf("Publish precense state for %s", str::make_arg(client.uuid)));
    from_to_spec from = client.register_request.to;
    from.set_tag(new_tag());
    sip_message& request = client.service_request;
    request = sip_message(str("SERVICE"), from, client.register_request.to, random_call_id(), str("SERVICE"));
    request.request_uri = client.register_request.from.addr_spec();
    request.contacts.push_back(from_to_spec(client.gruu));
    request.add_other_header(str("User-Agent"), client.register_request.get_other_header("User-Agent", ""));
    request.content_type = "application/msrtc-category-publish+xml";
    add_ntlm_placeholder(request, client);
    request.bodies.push_back(publication_document(client));
    client.version++;
    request.auth_user = client.auth_name;
    request.auth_password = client.password;
    request.socket_name = client.register_request.socket_name;
    send_packet(request);
}

void handle_register_response(lync_client& client, const sip_message& response)
{
    client.register_request.socket_name = response.socket_name;
    const str keep_alive = response.get_other_header("ms-keep-alive", "");
    if (first_field(keep_alive).to_upper() == "UAC" && keep_alive_timeout(keep_alive) > 0) {
        lync_log(client, 1, str("Client refresh must be implemented"));
    }
    if (response.status >= 200 && response.status <= 299) {
        const str instance = str::sprintf("<urn:uuid:%s>", str::make_arg(client.uuid));
        int lifetime = 0;
        bool ours = false;
        for (const from_to_spec& contact : response.contacts) {
            if (contact.get_parameter(str("+sip.instance")) != instance) continue;
            client.gruu = sip_uri(contact.get_parameter(str("gruu")));
            lifetime = int(std::min<uint32_t>(read_header_unsigned(contact.get_parameter(str("expires"))), INT_MAX));
            ours = true;
            break;
        }
        if (lifetime > 0) {
            arm_timer(client, lifetime / 2);
        } else {
            // Without a lifetime for our instance nothing would ever refresh
            // or remove the client: say so instead of lapsing silently.
            lync_log(client, 3,
                     str::sprintf(ours ? "Registration for %s names no lifetime, no refresh follows"
                                       : "Registration for %s answered without our Contact, no refresh follows",
                                  str::make_arg(client.user_name)));
        }
        lync_log(client, 3, str::sprintf("Registration for %s succeeded", str::make_arg(client.user_name)));
        client.state = lync_client::state_registered;
    } else if (response.status >= 300) {
        lync_log(client, 3,
                 str::sprintf("Registration for %s failed with response %d %s", str::make_arg(client.user_name),
                              str::make_arg(response.status), str::make_arg(response.reason)));
        client.state = lync_client::state_failed;
        arm_timer(client, retry_seconds);
    }
    if (client.state == lync_client::state_registered && client.changed) {
        publish_state(client);
        client.changed = false;
    }
}

void handle_fault(lync_client& client, const sip_message& response)
{
    if (response.status < 400 || response.status > 499) return;
    if (first_field(response.content_type).to_lower() != "application/msrtc-fault+xml") return;
    if (response.bodies.empty()) return;
    uint32_t current = 0;
    if (!wrong_delta_version(response.bodies.front(), current)) return;
    lync_log(client, 8, str::sprintf("Using version %u", str::make_arg(current)));
    client.version = int(std::min<uint32_t>(current, INT_MAX));
    publish_state(client);
}

void lync_client_timer(const str& user_name)
{
    auto found = lync_clients.find(user_name);
    if (found == lync_clients.end()) return;
    lync_client& client = found->second;
    if (client.seen) {
        send_register(client);
        client.seen = false;
        return;
    }
    lync_log(client, 8, str::sprintf("Remove presence for %s", str::make_arg(client.uuid)));
    // The name may live in the timer of the client about to go.
    const str gone(user_name);
    lync_clients.erase(gone);
}
