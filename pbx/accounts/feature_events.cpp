// Feature events from phones: the CSTA (ECMA-323) requests SetForwarding,
// SetDoNotDisturb and SetAgentState read from a SUBSCRIBE body and applied
// to the watcher's extension through set_extension_value, so that its
// watchers and monitors hear of the change like any other.
#include "pbx/accounts/feature_events.h"

#include <algorithm>

#include "core/string/decimal.h"
#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registrations.h"

namespace {

// One ring of a phone's ring count is five seconds of no-answer time.
constexpr int seconds_per_ring = 5;
// The longest ring count a phone's request is taken to mean; a longer one
// is held there, before it is multiplied into seconds.
constexpr uint64_t most_rings = 1000;

int ring_seconds(const str& count)
{
    const str digits = count.trim(str(" \t\r\n"));
    const decimal_run rings = read_decimal(digits.peek_bytes(), digits.length(), most_rings);
    return int(std::min(rings.value, most_rings)) * seconds_per_ring;
}

// What the body asked for. Phones differ in the prefix they give the
// namespace and in letter case, so names are compared without either; a
// later value overwrites an earlier one whichever request element held it.
struct feature_request {
    bool forwarding = false;
    bool do_not_disturb = false;
    bool agent = false;
    str forwarding_type;  // lower case
    str activation;       // lower case
    str destination;
    str do_not_disturb_value;  // lower case
    str ring_count;
    str agent_state;  // lower case
};

str local_lower_name(const xml_tree& element)
{
    return strip_ns_prefix(element.get_name()).to_lower();
}

void read_request_children(const xml_tree& element, feature_request& request)
{
    str rest = element.get_body();
    xml_tree child(false);
    while (xml_next_child(rest, child)) {
        const str name = local_lower_name(child);
        if (name == "forwardingtype") request.forwarding_type = child.get_value().to_lower();
        else if (name == "activateforward") request.activation = child.get_value().to_lower();
        else if (name == "forwarddn") request.destination = child.get_value();
        else if (name == "donotdisturbon") request.do_not_disturb_value = child.get_value().to_lower();
        else if (name == "ringcount") request.ring_count = child.get_value();
        else if (name == "requestedagentstate") request.agent_state = child.get_value().to_lower();
    }
}

feature_request read_feature_request(const str& body)
{
    feature_request request;
    str rest = body;
    xml_tree element(false);
    while (xml_next_child(rest, element)) {
        const str name = local_lower_name(element);
        if (name == "setforwarding") request.forwarding = true;
        else if (name == "setdonotdisturb") request.do_not_disturb = true;
        else if (name == "setagentstate") request.agent = true;
        else continue;
        read_request_children(element, request);
    }
    return request;
}

void apply_forwarding(int account, const account_requester& session, const feature_request& request)
    REQUIRES(ctrl_run_mutex)
{
    const bool on = request.activation == "true";
    const str& to = request.destination;
    if (request.forwarding_type == "forwardimmediate") {
        add_extlog(account, session,
                   on ? str::sprintf("Call forward to %s set from phone", str::make_arg(to))
                      : str("Call forward cleared from phone"));
        set_extension_value(account, extensions_col::cfa, on ? to : str());
    } else if (request.forwarding_type == "forwardbusy") {
        add_extlog(account, session,
                   on ? str::sprintf("Call forward on busy to %s set from phone", str::make_arg(to))
                      : str("Call forward on busy cleared from phone"));
        set_extension_value(account, extensions_col::cfb, on ? to : str());
    } else if (request.forwarding_type == "forwardnoans") {
        if (!on) {
            add_extlog(account, session, str("Call forward on no answer cleared from phone"));
            set_extension_value(account, extensions_col::cfn, str());
            return;
        }
        set_extension_value(account, extensions_col::cfn, to);
        if (request.ring_count.empty()) {
            add_extlog(account, session,
                       str::sprintf("Call forward on no answer to %s set from phone", str::make_arg(to)));
            return;
        }
        const int seconds = ring_seconds(request.ring_count);
        add_extlog(account, session,
                   str::sprintf("Call forward on no answer to %s after %d seconds set from phone", str::make_arg(to),
                                str::make_arg(seconds)));
        set_extension_value(account, extensions_col::cfn_timeout, str(seconds, 1));
    }
}

}  // namespace

void feature_event_input(int account, int row, const str& body)
{
    const feature_request request = read_feature_request(body);
    if (!request.forwarding && !request.do_not_disturb && !request.agent) return;
    const account_requester session = registration_session(row);
    if (request.forwarding) {
        apply_forwarding(account, session, request);
    } else if (request.do_not_disturb) {
        add_extlog(account, session,
                   str::sprintf("DND set to %s set from phone", str::make_arg(request.do_not_disturb_value)));
        set_extension_value(account, extensions_col::dnd, str(request.do_not_disturb_value == "true" ? "true" : "false"));
    } else if (request.agent_state == "loggedon" || request.agent_state == "loggedoff") {
        // The queues keep their agents; the accounts reach them through their hook.
        if (account_hooks.agent_login_all) account_hooks.agent_login_all(account, request.agent_state == "loggedon");
    }
}
