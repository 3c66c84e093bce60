// CSTA device events from the account changes of the accounts unit.
#include "web/soap/csta/csta_device_events.h"

#include <functional>
#include <set>

#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/log/log.h"
#include "web/server/connection.h"
#include "web/server/csta_names.h"
#include "web/soap/csta/csta_features.h"
#include "web/soap/csta/csta_monitors.h"

namespace {

str event_head(const char* name, int monitor)
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><%S xmlns=\"%S\"><monitorCrossRefID>%d"
                        "</monitorCrossRefID>",
                        str::make_arg(name), str::make_arg(csta::ns_ed4), str::make_arg(monitor));
}

}  // namespace

str csta_do_not_disturb_xml(int monitor, const str& device, const str& value)
{
    return event_head("DoNotDisturbEvent", monitor) +
           str::sprintf("<device>%m</device><doNotDisturbOn>%m</doNotDisturbOn></DoNotDisturbEvent>",
                        str::make_arg(device), str::make_arg(value));
}

str csta_forwarding_xml(int monitor, const str& device, const char* type, bool on, const str& target,
                        int ring_count)
{
    const str rings =
        ring_count > 0 ? str::sprintf("<ringCount>%d</ringCount>", str::make_arg(ring_count)) : str();
    return event_head("ForwardingEvent", monitor) +
           str::sprintf("<device><deviceIdentifier>%m</deviceIdentifier></device><forwardingType>%S</forwardingType>"
                        "<forwardStatus>%S</forwardStatus><forwardTo>%m</forwardTo>%s</ForwardingEvent>",
                        str::make_arg(device), str::make_arg(type), str::make_arg(on ? "true" : "false"),
                        str::make_arg(target), str::make_arg(rings));
}

str csta_service_xml(int monitor, const str& device, bool back_in_service)
{
    const char* name = back_in_service ? "BackInServiceEvent" : "OutOfServiceEvent";
    return event_head(name, monitor) +
           str::sprintf("<device><deviceIdentifier>%m</deviceIdentifier></device></%S>", str::make_arg(device),
                        str::make_arg(name));
}

namespace {

// Sends each monitor of the account's device the event made for it.
void notify_device_monitors(int account, const str& what, const str& value,
                            const std::function<str(int monitor, const str& device)>& event_of) REQUIRES(ctrl_run_mutex)
{
    if (csta_monitors.size() == 0) return;
    const str device = account_address(account);
    const std::set<int> monitors = csta_monitors_of_device(device);
    if (monitors.empty()) return;
    log_web(8, account_domain(account),
            str::sprintf("CSTA: notifying the %s=%s for %s", str::make_arg(what),
                         str::make_arg(value.empty() ? str("empty") : value), str::make_arg(device)));
    for (int monitor : monitors) {
        if (monitor == 0) continue;
        csta_send_event(monitor, event_of(monitor, device));
    }
}

}  // namespace

void csta_feature_changed(int account, extensions_col column, const str& value)
{
    using e = extensions_col;
    if (column != e::dnd && column != e::cfa && column != e::cfb && column != e::cfn && column != e::cfn_timeout)
        return;
    // A no-answer time tells nothing while no-answer forwarding is off.
    const str target = column == e::cfn_timeout ? get_extension_value(account, e::cfn) : str();
    if (column == e::cfn_timeout && target.empty()) return;
    notify_device_monitors(account, str(extensions.name_of(column)), value, [&](int monitor, const str& device)
                                                                                 REQUIRES(ctrl_run_mutex) {
        switch (column) {
        case e::dnd:
            return csta_do_not_disturb_xml(monitor, device, value);
        case e::cfa:
            return csta_forwarding_xml(monitor, device, csta::forward_immediate, !value.empty(), value, 0);
        case e::cfb:
            return csta_forwarding_xml(monitor, device, csta::forward_busy, !value.empty(), value, 0);
        case e::cfn:
            return csta_forwarding_xml(monitor, device, csta::forward_no_answer, !value.empty(), value,
                                       csta_ring_count(get_extension_value(account, e::cfn_timeout)));
        default:
            return csta_forwarding_xml(monitor, device, csta::forward_no_answer, true, target, csta_ring_count(value));
        }
    });
}

void csta_service_changed(int account, bool in_service)
{
    notify_device_monitors(account, str("REGISTER"), str(in_service ? "true" : "false"),
                           [&](int monitor, const str& device) { return csta_service_xml(monitor, device, in_service); });
}
