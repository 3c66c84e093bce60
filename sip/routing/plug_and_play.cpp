// The plug-and-play and discovery answers: choosing the provisioning entry
// that fits a phone, filling its address template, and building the 202,
// NOTIFY, 404 and discovery 200 that send_packet then sends.
#include "sip/routing/plug_and_play.h"

#include <map>

#include "core/pattern/quoted_string.h"
#include "core/pattern/regex.h"
#include "core/text/encoding.h"
#include "prov/pnp_description.h"
#include "prov/template_variables.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/settings/engine_settings.h"
#include "server/listening_ports.h"
#include "sip/message/placeholder_contact.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/user_agent.h"

namespace {

// A phone's MAC address is the tail of the Request-URI user: some makers put
// a product prefix in front of it.
constexpr int mac_length = 12;

// The regex engine folds case only inside classes; literals compare byte
// for byte. Lower-casing both sides makes the whole pattern ignore case, as
// the provisioning description means it.
bool pattern_finds(const str& pattern, const str& value)
{
    return !regex_search(value.to_lower(), pattern.to_lower(), true).empty();
}

// The local address that faces the phone, IPv6 in brackets.
str facing_address(const ip_port& source)
{
    return ip_to_text(get_ip_adr(source.address), true);
}

std::map<str, str> profile_variables(const sip_message& request, const ip_port& source, const str& vendor,
                                      const str& model)
{
    std::map<str, str> vars;
    const str address = facing_address(source);
    const str http_port = get_http_port2(false, source.address);
    const str https_port = get_http_port2(true, source.address);
    const str user = request.request_uri.get_user();
    vars[str("ip-adr")] = address;
    vars[str("tftp-port")] = get_tftp_port2();
    vars[str("http-port")] = http_port;
    vars[str("https-port")] = https_port;
    vars[str("mac")] = user.length() > mac_length ? user.rightstr(mac_length) : user;
    vars[str("vendor")] = vendor;
    vars[str("model")] = model;
    vars[str("path")] = str("prov");
    const str https_url = str::sprintf("https://%s:%s/%s", str::make_arg(address), str::make_arg(https_port),
                                       str::make_arg(str("prov")));
    const str http_url = str::sprintf("http://%s:%s/%s", str::make_arg(address), str::make_arg(http_port),
                                      str::make_arg(str("prov")));
    vars[str("https-url")] = https_url;
    vars[str("http-url")] = http_url;
    vars[str("http-arg")] = url_encode(http_url);
    vars[str("https-arg")] = url_encode(https_url);
    return vars;
}

}  // namespace

bool pnp_entry_fits(const pnp_entry& entry, const str& vendor, const str& model, const str& version)
{
    if (entry.pnp_vendor.empty()) return false;
    if (!vendor.empty() && !pattern_finds(entry.pnp_vendor, vendor)) return false;
    if (!entry.pnp_model.empty() && !model.empty() && !pattern_finds(entry.pnp_model, model)) return false;
    if (!entry.pnp_version.empty() && !version.empty() && !pattern_finds(entry.pnp_version, version)) return false;
    return true;
}

bool build_pnp_answers(const sip_message& request, const str& event, const ip_port& source, sip_message& answer,
                       sip_message& notify)
{
    const str vendor = get_list_parameter(event, str("vendor"), ';');
    const str model = get_list_parameter(event, str("model"), ';');
    const str version = get_list_parameter(event, str("version"), ';');

    const std::pair<const str, pnp_entry>* chosen = nullptr;
    if (request.contacts.size() == 1) {
        for (const auto& named : pnp_entries) {
            if (pnp_entry_fits(named.second, vendor, model, version)) {
                chosen = &named;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        answer = sip_message(404, str("Unsupported User-Agent"), request);
        return false;
    }
    const str& name = chosen->first;
    const pnp_entry& entry = chosen->second;

    answer = sip_message(202, str("Accepted"), request);
    // The subscription is not kept, so the answer makes no dialog.
    answer.to.clear_tag();
    answer.add_header(str("Expires"), str("30"));
    answer.contacts.push_back(placeholder_contact());
    answer.add_other_header(str("Event"), str("ua-profile"));

    if (log_enabled(log_category::PROV, 9)) {
        log_add_message(log_category::PROV, 9, 0,
                        str::sprintf("Using %s as template for generating multicast PnP location for %s",
                                     str::make_arg(entry.pnp_url), str::make_arg(name)),
                        empty_str);
    }
    const str body = expand_variables(entry.pnp_url, profile_variables(request, source, vendor, model));

    notify = sip_message(str("NOTIFY"), answer.to, request.from, request.call_id, str("NOTIFY"));
    notify.socket_name = request.socket_name;
    notify.request_uri = request.contacts.front().addr_spec();
    notify.content_type = entry.pnp_content_type;
    notify.contacts.push_back(placeholder_contact());
    notify.add_other_header(str("Subscription-State"), str("active"));
    notify.add_other_header(str("Event"), str("ua-profile"));
    const str agent = get_user_agent();
    if (!agent.empty()) notify.add_other_header(str("User-Agent"), agent);
    notify.bodies.push_back(body);
    return true;
}

void build_discovery_answer(const sip_message& request, const ip_port& source, sip_message& answer)
{
    const str address = facing_address(source);
    answer = sip_message(200, str("Ok"), request);
    answer.add_header(str("Expires"), str("0"));
    answer.bodies.push_back(str::sprintf("<?xml version=\"1.0\"?>\r\n"
                                         "<DiscoverResponse>\r\n"
                                         "  <Address>%s</Address>\r\n"
                                         "  <Url>tftp://%s</Url>\r\n"
                                         "  <Domain>localhost</Domain>\r\n"
                                         "  <SystemName>%m</SystemName>\r\n"
                                         "</DiscoverResponse>\r\n",
                                         str::make_arg(address), str::make_arg(address),
                                         str::make_arg(srv_read_registry(setting::sys_name))));
}

void answer_pnp_subscribe(sip_message& request, const str& event, const ip_port& source)
{
    sip_message answer;
    sip_message notify;
    const bool accepted = build_pnp_answers(request, event, source, answer, notify);
    send_packet(answer);
    if (accepted) send_packet(notify);
}

void answer_discovery_subscribe(sip_message& request, const ip_port& source)
{
    sip_message answer;
    build_discovery_answer(request, source, answer);
    send_packet(answer);
}
