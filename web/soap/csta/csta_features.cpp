// CSTA message waiting, do not disturb and forwarding.
#include "web/soap/csta/csta_features.h"

#include <cstdint>

#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/presence/message_waiting.h"
#include "runtime/log/log.h"
#include "web/server/connection.h"
#include "web/server/csta_names.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/csta/csta_sessions.h"

namespace {

constexpr int seconds_per_ring = 6;
// A ring count beyond this means "never" as well as any larger one; the
// bound keeps count × 6 inside an int.
constexpr int64_t max_ring_count = 100000;

const char* flag(bool on)
{
    return on ? "true" : "false";
}

// The extension the request's device names, when the session may read it;
// 0 otherwise. Values here are an extension's settings: any other account
// type has none to report or change.
int readable_device(const csta_request& request, const str& device) REQUIRES(ctrl_run_mutex)
{
    const int account = find_account_by_address(device);
    if (account == 0 || !is_extension(account) || !csta_may_see(request.own_session(), account)) return 0;
    return account;
}

// The same for a change: the session's own account (or its domain's for a
// domain administrator).
int writable_device(const csta_request& request, const str& device) REQUIRES(ctrl_run_mutex)
{
    const int account = readable_device(request, device);
    return account != 0 && csta_may_act_on(request.own_session(), account) ? account : 0;
}

int64_t leading_number(const str& text)
{
    int at = 0;
    while (at < text.length() && (text[at] == ' ' || text[at] == '\t')) at++;
    bool negative = false;
    if (at < text.length() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int64_t value = 0;
    while (at < text.length() && text[at] >= '0' && text[at] <= '9') {
        if (value <= max_ring_count * seconds_per_ring) value = value * 10 + (text[at] - '0');
        at++;
    }
    return negative ? -value : value;
}

str forward_item(const char* type, const str& target)
{
    return str::sprintf("<forwardListItem><forwardingType>%m</forwardingType><forwardStatus>true</forwardStatus>"
                        "<forwardDN>%m</forwardDN></forwardListItem>",
                        str::make_arg(str(type)), str::make_arg(target));
}

account_requester requester_of(const csta_request& request) REQUIRES(ctrl_run_mutex)
{
    const session* own = request.own_session();
    return own ? own->requester() : account_requester();
}

}  // namespace

int csta_ring_count(const str& seconds)
{
    const int64_t value = leading_number(seconds);
    return value <= 0 ? 1 : int(value / seconds_per_ring + 1);
}

int csta_ring_seconds(const str& ring_count)
{
    int64_t count = leading_number(ring_count);
    if (count < 0) count = 0;
    if (count > max_ring_count) count = max_ring_count;
    return int(count * seconds_per_ring);
}

void csta_get_mwi(csta_request& request)
{
    const csta_fields fields(request.body);
    const int account = readable_device(request, fields.value("device"));
    if (account == 0) {
        request.answer_error(csta::invalid_device_id);
        return;
    }
    const bool waiting = leading_number(get_extension_value(account, extensions_col::vm_indicator).field(0, '/')) != 0;
    request.answer_xml(str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetMessageWaitingIndicatorResponse "
                                    "xmlns=\"%S\"><messageWaitingOn>%S</messageWaitingOn>"
                                    "</GetMessageWaitingIndicatorResponse>",
                                    str::make_arg(csta::ns_ed3), str::make_arg(flag(waiting))));
}

void csta_set_mwi(csta_request& request)
{
    const csta_fields fields(request.body);
    const str device = fields.value("device");
    const int account = writable_device(request, device);
    if (account == 0) {
        log_web(5, 0, str::sprintf("csta_set_mwi: invalid device id %s", str::make_arg(device)));
        request.answer_error(csta::invalid_device_id);
        return;
    }
    if (fields.value("messagewaitingon") == "false") set_extension_value(account, extensions_col::vm_indicator, str());
    send_mwi(account, 0);
    send_xml_mwi(account, 0);
    request.answer_xml(csta_positive_response("SetMessageWaitingIndicatorResponse"));
}

void csta_get_dnd(csta_request& request)
{
    const csta_fields fields(request.body);
    const int account = readable_device(request, fields.value("device"));
    if (account == 0) {
        request.answer_error(csta::invalid_device_id);
        return;
    }
    request.answer_xml(str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetDoNotDisturbResponse xmlns=\"%S\">"
                                    "<doNotDisturbOn>%S</doNotDisturbOn></GetDoNotDisturbResponse>",
                                    str::make_arg(csta::ns_ed3),
                                    str::make_arg(flag(get_extension_value(account, extensions_col::dnd) == "true"))));
}

void csta_set_dnd(csta_request& request)
{
    const csta_fields fields(request.body);
    const str device = fields.value("device");
    const int account = writable_device(request, device);
    if (account == 0) {
        log_web(5, 0, str::sprintf("csta_set_dnd: invalid device id %s", str::make_arg(device)));
        request.answer_error(csta::invalid_device_id);
        return;
    }
    const str value = fields.value("donotdisturbon");
    // The answer is built before the change: the change's events may end
    // this very connection (a client that reads nothing).
    request.answer_xml(csta_positive_response("SetDoNotDisturbResponse"));
    add_extlog(account, requester_of(request), str::sprintf("DND set to %s", str::make_arg(value)));
    set_extension_value(account, extensions_col::dnd, value);
}

void csta_get_forwarding(csta_request& request)
{
    const csta_fields fields(request.body);
    const int account = readable_device(request, fields.value("device"));
    if (account == 0) {
        request.answer_error(csta::invalid_device_id);
        return;
    }
    const str always = get_extension_value(account, extensions_col::cfa);
    const str redirect = get_extension_value(account, extensions_col::cfr);
    const str busy = get_extension_value(account, extensions_col::cfb);
    const str no_answer = get_extension_value(account, extensions_col::cfn);
    str items;
    if (!always.empty() || !redirect.empty()) {
        items = forward_item(csta::forward_immediate, redirect.empty() ? always : redirect);
    } else {
        if (!busy.empty()) items += forward_item(csta::forward_busy, busy);
        if (!no_answer.empty()) {
            items += str::sprintf("<forwardListItem><forwardingType>%S</forwardingType><forwardStatus>true"
                                  "</forwardStatus><forwardDN>%m</forwardDN><ringCount>%d</ringCount>"
                                  "</forwardListItem>",
                                  str::make_arg(csta::forward_no_answer), str::make_arg(no_answer),
                                  str::make_arg(csta_ring_count(get_extension_value(account, extensions_col::cfn_timeout))));
        }
    }
    if (items.empty()) items = str("<forwardListItem><forwardStatus>false</forwardStatus></forwardListItem>");
    request.answer_xml(str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetForwardingResponse xmlns=\"%S\">"
                                    "<forwardingList>%s</forwardingList></GetForwardingResponse>",
                                    str::make_arg(csta::ns_ed3), str::make_arg(items)));
}

void csta_set_forwarding(csta_request& request)
{
    const csta_fields fields(request.body);
    const int account = writable_device(request, fields.value("device"));
    if (account == 0) {
        request.answer_error(csta::invalid_device_id);
        return;
    }
    const str type = fields.value("forwardingtype");
    const bool on = fields.value("activateforward") == "true";
    const str target = fields.value("forwarddn");
    const account_requester requester = requester_of(request);
    if (!csta_forwarding_type(type)) {
        request.answer_error(csta::invalid_forwarding_type);
        return;
    }
    // The answer goes first: the change's events follow it.
    request.answer_xml(csta_positive_response("SetForwardingResponse"));
    csta_apply_forwarding(account, requester, type, on, target, fields.value("ringcount"));
}

bool csta_forwarding_type(const str& type)
{
    return type == csta::forward_immediate || type == csta::forward_busy || type == csta::forward_no_answer;
}

void csta_apply_forwarding(int account, const account_requester& who, const str& type, bool on, const str& target,
                           const str& ring_count)
{
    if (type == csta::forward_immediate) {
        add_extlog(account, who,
                   on ? str::sprintf("Call forward set to %s", str::make_arg(target)) : str("Call forward cleared"));
        set_extension_value(account, extensions_col::cfa, on ? target : str());
    } else if (type == csta::forward_busy) {
        add_extlog(account, who,
                   on ? str::sprintf("Call forward on busy set to %s", str::make_arg(target))
                      : str("Call forward on busy cleared"));
        set_extension_value(account, extensions_col::cfb, on ? target : str());
    } else if (type == csta::forward_no_answer) {
        if (on) {
            const int seconds = csta_ring_seconds(ring_count);
            add_extlog(account, who,
                       str::sprintf("Call forward on timeout set to %s after %d seconds", str::make_arg(target),
                                    str::make_arg(seconds)));
            // cfn first: its event carries the old time, the time's change
            // then sends the new one.
            set_extension_value(account, extensions_col::cfn, target);
            set_extension_value(account, extensions_col::cfn_timeout, str(seconds, 1));
        } else {
            add_extlog(account, who, str("Call forward on timeout cleared"));
            set_extension_value(account, extensions_col::cfn, str());
        }
    }
}
