// The welcome notices: target, element, bodies and the POST.
#include "pbx/acd/welcome_service.h"

#include "clients/http_client.h"
#include "clients/http_text.h"
#include "core/xml/soap_envelope.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/accounts/account_naming.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"

namespace {

str name_of(const str& account) REQUIRES(ctrl_run_mutex)
{
    const int id = account.to_int();
    return id == 0 ? str() : account_name(id);
}

str optional_element(const char* name, const str& value)
{
    if (value.empty()) return str();
    return str::sprintf("<%S>%m</%S>", str::make_arg(name), str::make_arg(value), str::make_arg(name));
}

void welcome_response(const str&, const str&, const str&, int status, const str&, const http_headers&)
{
    ctrl_run_mutex.must_own("welcome_response", 1);
    if (log_enabled(log_category::WEBCLIENT, 8))
        log_add_message(log_category::WEBCLIENT, 8, 0,
                        str::sprintf("ACD: Received http code %d", str::make_arg(status)), str());
}

}  // namespace

acd_welcome_target acd_welcome_target_of(const str& setting)
{
    acd_welcome_target target;
    const int colon = setting.find(":");
    const str scheme = colon >= 0 ? setting.leftstr(colon) : setting;
    str rest = colon >= 0 ? setting.midstr(colon + 1) : str();
    while (!rest.empty() && rest[0] == '/') rest = rest.midstr(1);
    target.json = scheme == "json" || scheme == "jsons";
    if (scheme == "json" || scheme == "soap")
        target.url = str("http://") + rest;
    else if (scheme == "jsons" || scheme == "soaps")
        target.url = str("https://") + rest;
    else
        target.url = setting;
    target.headers = target.json ? str("Content-Type: application/json\r\n") : str(acd_word::welcome_soap_headers);
    return target;
}

void acd_welcome_fill(acd_welcome_element& element, int call_object, const str& state)
{
    element.callid = cobjs.get(call_object, cobjs_col::id);
    element.from = cobjs.get(call_object, cobjs_col::from);
    element.to = cobjs.get(call_object, cobjs_col::to);
    element.state = state.empty() ? cobjs.get(call_object, cobjs_col::is) : state;
    element.extension = name_of(cobjs.get(call_object, cobjs_col::ia));
    // A call redirected before it entered the queue has no entry time; its
    // notice says it waited no time rather than since 1970.
    const str entered = cobjs.get(call_object, cobjs_col::i7);
    element.duration = entered.empty() ? 0 : atimestamp::now().seconds_since(atimestamp(entered));
    element.agent = name_of(cobjs.get(call_object, cobjs_col::i3));
}

str acd_welcome_request_json(const str& queue, const acd_welcome_element& e)
{
    return str::sprintf(
        "{\"acd\":%j,\"callid\":%j,\"from\":%j,\"to\":%j,\"duration\":%d,\"state\":%j,\"extension\":%j,\"agent\":%j,"
        "\"reason\":%j}",
        str::make_arg(queue), str::make_arg(e.callid), str::make_arg(e.from), str::make_arg(e.to),
        str::make_arg(e.duration), str::make_arg(e.state), str::make_arg(e.extension), str::make_arg(e.agent),
        str::make_arg(e.reason));
}

str acd_welcome_request_body(const str& queue, const acd_welcome_element& e)
{
    // Every value is escaped: agent names and reasons are texts too, and a
    // service reading the request must get what was meant. The parties and
    // the Call-ID come from outside and lose their control bytes as well.
    str element = str::sprintf("<CallID>%m</CallID><From>%m</From><To>%m</To><Duration>%d</Duration><State>%m</State>",
                               str::make_arg(acd_printable(e.callid)), str::make_arg(acd_printable(e.from)),
                               str::make_arg(acd_printable(e.to)),
                               str::make_arg(e.duration), str::make_arg(e.state));
    element += optional_element("Extension", e.extension) + optional_element("Agent", e.agent) +
               optional_element("Reason", e.reason);
    return soap_envelope(str::sprintf("<sns:ACDWelcome><Queue>%m</Queue><Element>%s</Element></sns:ACDWelcome>",
                                      str::make_arg(queue), str::make_arg(element)));
}

void acd_welcome_request(int acd, int call_object, const str& state, const str& reason)
{
    const str setting = acds.get(users.get(acd, users_col::id).to_int(), acds_col::soap_welcome);
    if (setting.empty()) return;
    acd_welcome_element element;
    acd_welcome_fill(element, call_object, state);
    element.reason = reason;
    const str queue = account_name(acd);
    const acd_welcome_target target = acd_welcome_target_of(setting);
    str scheme, address, path;
    split_url(target.url, scheme, address, path);
    send_web_request(account_domain(acd), str(), scheme, address, path, str("POST"),
                     target.json ? acd_welcome_request_json(queue, element) : acd_welcome_request_body(queue, element),
                     target.headers, welcome_response);
}
