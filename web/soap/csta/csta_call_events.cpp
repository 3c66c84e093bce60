// CSTA call events from the leg state changes of the call logic.
#include "web/soap/csta/csta_call_events.h"

#include <set>

#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"
#include "web/server/connection.h"
#include "web/server/csta_names.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_monitors.h"

namespace {

// An event to one monitor: the envelope around the event's own elements.
str event_xml(const char* name, int monitor, const str& body)
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><%S xmlns=\"%S\"><monitorCrossRefID>%d"
                        "</monitorCrossRefID>",
                        str::make_arg(name), str::make_arg(csta::ns_ed4), str::make_arg(monitor)) +
           body + str::sprintf("</%S>", str::make_arg(name));
}

// The connection an event is about: the call and the monitored device.
str connection_xml(const char* tag, const csta_call_facts& facts)
{
    return str::sprintf("<%S><callID>%m</callID><deviceID>%m</deviceID></%S>", str::make_arg(tag),
                        str::make_arg(facts.call_id), str::make_arg(facts.device), str::make_arg(tag));
}

str device_xml(const char* tag, const str& device)
{
    return str::sprintf("<%S><deviceIdentifier>%m</deviceIdentifier></%S>", str::make_arg(tag),
                        str::make_arg(device), str::make_arg(tag));
}

template <typename build>
void send_to_all(const std::set<int>& monitors, build make) REQUIRES(ctrl_run_mutex)
{
    for (int monitor : monitors)
        if (monitor != 0) csta_send_event(monitor, make(monitor));
}

}  // namespace

str csta_party_text(const str& name_addr)
{
    const from_to_spec parsed(name_addr);
    const str user = parsed.addr_spec().get_user();
    const str host = parsed.addr_spec().get_host();
    const int domain = host.empty() ? 0 : find_domain(host);
    if (domain == 0) return format_phone_number(0, user);
    return format_phone_number(domain, user) + str("@") + host;
}

str csta_service_initiated_xml(int monitor, const csta_call_facts& facts)
{
    return event_xml("ServiceInitiatedEvent", monitor,
                     connection_xml("initiatedConnection", facts) + device_xml("initiatingDevice", facts.calling) +
                         str("<localConnectionInfo>initiated</localConnectionInfo><cause>normal</cause>"));
}

str csta_originated_xml(int monitor, const csta_call_facts& facts)
{
    return event_xml("OriginatedEvent", monitor,
                     connection_xml("originatedConnection", facts) + device_xml("callingDevice", facts.calling) +
                         device_xml("calledDevice", facts.called) +
                         str("<localConnectionInfo>connected</localConnectionInfo><cause>normal</cause>"));
}

str csta_delivered_xml(int monitor, const csta_call_facts& facts, bool alerting)
{
    return event_xml("DeliveredEvent", monitor,
                     connection_xml("connection", facts) + device_xml("alertingDevice", facts.called) +
                         device_xml("callingDevice", facts.calling) + device_xml("calledDevice", facts.called) +
                         str::sprintf("<lastRedirectionDevice><notKnown /></lastRedirectionDevice>"
                                      "<localConnectionInfo>%S</localConnectionInfo><cause>normal</cause>",
                                      str::make_arg(alerting ? "alerting" : "connected")));
}

str csta_established_xml(int monitor, const csta_call_facts& facts, const str& listener)
{
    return event_xml("EstablishedEvent", monitor,
                     connection_xml("establishedConnection", facts) + device_xml("answeringDevice", facts.called) +
                         device_xml("callingDevice", facts.calling) + device_xml("calledDevice", facts.called) +
                         str("<lastRedirectionDevice><notKnown /></lastRedirectionDevice>"
                             "<localConnectionInfo>connected</localConnectionInfo><cause>normal</cause>") +
                         listener);
}

str csta_connection_cleared_xml(int monitor, const csta_call_facts& facts)
{
    return event_xml("ConnectionClearedEvent", monitor,
                     connection_xml("droppedConnection", facts) + device_xml("releasingDevice", facts.device) +
                         str("<localConnectionInfo>null</localConnectionInfo><cause>normalClearing</cause>"));
}

str csta_held_xml(int monitor, const csta_call_facts& facts)
{
    return event_xml("HeldEvent", monitor,
                     connection_xml("heldConnection", facts) + device_xml("holdingDevice", facts.device) +
                         str("<cause>consultation</cause>"));
}

str csta_diverted_xml(int monitor, const csta_call_facts& facts)
{
    return event_xml("DivertedEvent", monitor,
                     connection_xml("connection", facts) + device_xml("divertingDevice", facts.device) +
                         device_xml("newDestination", facts.new_destination) +
                         str::sprintf("<lastRedirectionDevice><numberDialed /></lastRedirectionDevice>"
                                      "<localConnectionInfo>null</localConnectionInfo><cause>%m</cause>",
                                      str::make_arg(facts.cause)));
}

void csta_leg_state_changed(int leg, const str& /*party*/, const str& given_state, const str& reason)
{
    // Most installations have no CTI client: no leg change costs more than
    // this look at the table then.
    if (csta_monitors.size() == 0) return;
    const call_leg_at row(leg);
    const int account = row.ext().to_int();
    if (account <= 0) return;
    csta_call_facts facts;
    facts.device = account_address(account);
    const std::set<int> monitors = csta_monitors_of_device(facts.device);
    if (monitors.empty()) return;
    const int call_object = row.ref();
    const call_object_at call(call_object);
    facts.call_id = call.id();
    const str state = given_state.empty() ? row.state() : given_state;
    const bool inbound = row.inbound();
    facts.calling = csta_party_text(row.from());
    facts.called = csta_party_text(row.to());
    facts.cause = reason;
    const str called_host = from_to_spec(row.to()).addr_spec().get_host();
    const int log_domain = called_host.empty() ? 0 : find_domain(called_host);
    log_web(8, log_domain,
            str::sprintf("CSTA: leg=%d, device=%s, inbound=%S, Calling=%s, Called=%s, State=%s, CallID = %s",
                         str::make_arg(leg), str::make_arg(facts.device), str::make_arg(inbound ? "true" : "false"),
                         str::make_arg(facts.calling), str::make_arg(facts.called), str::make_arg(state),
                         str::make_arg(facts.call_id)));

    if (state == "alerting") {
        send_to_all(monitors, [&](int monitor) { return csta_delivered_xml(monitor, facts, true); });
    } else if (state == "ringback") {
        send_to_all(monitors, [&](int monitor) { return csta_service_initiated_xml(monitor, facts); });
        send_to_all(monitors, [&](int monitor) { return csta_originated_xml(monitor, facts); });
        send_to_all(monitors, [&](int monitor) { return csta_delivered_xml(monitor, facts, false); });
    } else if (state == "connected") {
        const str listener = str::sprintf("<inbound>%S</inbound><callType>%m</callType><CMC>%m</CMC>",
                                          str::make_arg(inbound ? "true" : "false"), str::make_arg(call.type()),
                                          str::make_arg(call.cmc()));
        for (int monitor : monitors) {
            if (monitor == 0) continue;
            const auto found = http_sessions.find(csta_monitor_session(monitor));
            if (found == http_sessions.end()) continue;
            const bool is_listener = found->second.variable("appid") == csta::listener_application_id;
            csta_send_event(monitor, csta_established_xml(monitor, facts, is_listener ? listener : str()));
        }
    } else if ((state == "terminated" || state == "idle") && reason == "redirected") {
        facts.new_destination = row.redirect();
        send_to_all(monitors, [&](int monitor) { return csta_diverted_xml(monitor, facts); });
    } else if (state == "terminated" || state == "idle") {
        send_to_all(monitors, [&](int monitor) { return csta_connection_cleared_xml(monitor, facts); });
    } else if (state == "onhold" || state == "holding") {
        send_to_all(monitors, [&](int monitor) { return csta_held_xml(monitor, facts); });
    }
}
