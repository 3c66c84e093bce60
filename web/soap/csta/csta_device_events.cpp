// CSTA device events from the account changes of the accounts unit.
#include "web/soap/csta/csta_device_events.h"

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

void csta_account_changed(int account, const str& name, const str& value)
{
    if (csta_monitors.size() == 0) return;
    const str device = account_address(account);
    const std::set<int> monitors = csta_monitors_of_device(device);
    if (monitors.empty()) return;
    log_web(8, account_domain(account),
            str::sprintf("CSTA: notifying the %s=%s for %s", str::make_arg(name),
                         str::make_arg(value.empty() ? str("empty") : value), str::make_arg(device)));
    for (int monitor : monitors) {
        if (monitor == 0) continue;
        str event;
        if (name == "dnd") {
            event = csta_do_not_disturb_xml(monitor, device, value);
        } else if (name == "cfa") {
            event = csta_forwarding_xml(monitor, device, csta::forward_immediate, !value.empty(), value, 0);
        } else if (name == "cfb") {
            event = csta_forwarding_xml(monitor, device, csta::forward_busy, !value.empty(), value, 0);
        } else if (name == "cfn") {
            event = csta_forwarding_xml(monitor, device, csta::forward_no_answer, !value.empty(), value,
                                        csta_ring_count(get_extension_value(account, extensions_col::cfn_timeout)));
        } else if (name == "cfn_timeout") {
            const str target = get_extension_value(account, extensions_col::cfn);
            if (target.empty()) return;
            event = csta_forwarding_xml(monitor, device, csta::forward_no_answer, true, target, csta_ring_count(value));
        } else if (name == "REGISTER") {
            event = csta_service_xml(monitor, device, value == "true");
        } else {
            return;
        }
        csta_send_event(monitor, event);
    }
}
