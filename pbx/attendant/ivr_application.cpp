// The IVR node's outside application and action items; see ivr_application.h.
#include "pbx/attendant/ivr_application.h"

#include <map>

#include "clients/action_url.h"
#include "clients/http_text.h"
#include "core/pattern/regex.h"
#include "core/string/xml_escape.h"
#include "core/text/string_list.h"
#include "core/xml/soap_envelope.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/attendant/ivr_node.h"
#include "pbx/attendant/ivr_rules.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/message/from_to_spec.h"

namespace {

void app_log(int domain, int level, const str& text)
{
    call_log(log_category::APP, level, domain, text);
}

str context_of(const ivrnode& view)
{
    return str::sprintf("%d %d", str::make_arg(view.call_object), str::make_arg(view.account));
}

// The call object of an answer's context while it is still at the node that
// asked (an answer that comes after the call moved on changes nothing); 0
// otherwise.
int call_at_node(const str& context) REQUIRES(ctrl_run_mutex)
{
    const int call_object = context.field(0, ' ').to_int();
    const int account = context.field(1, ' ').to_int();
    if (call_object == 0 || !cobjs.exists(call_object) || !is_ivrnode(account)) return 0;
    const call_object_at row(call_object);
    if (row.type() != "ivrnode" || row.iu().to_int() != account) return 0;
    return call_object;
}

// The extension that placed the call: the only account whose settings the
// caller's keys may change.
int caller_extension(int call_object) REQUIRES(ctrl_run_mutex)
{
    const int primary = call_object_at(call_object).leg();
    const int extension = call_leg_at(primary).ext().to_int();
    return is_extension(extension) ? extension : 0;
}

// Passwords, PINs and their histories are never set from a caller's keys.
bool secret_column(const str& column) REQUIRES(ctrl_run_mutex)
{
    const auto c = extensions.column_named(column);
    return (c && extensions.is_encrypted(*c)) || column.rightstr(5) == "_hist";
}

// The account an account-changing item may act on, 0 (logged) when none.
int permitted_target(const ivrnode& view, int call_object, const str& input) REQUIRES(ctrl_run_mutex)
{
    const int target = find_account(view.domain, input);
    if (target == 0) {
        app_log(view.domain, 3, str::sprintf("IVR Node: User %s not found", str::make_arg(input)));
        return 0;
    }
    if (target != caller_extension(call_object)) {
        app_log(view.domain, 3,
                str::sprintf("IVR Node: User %s is not the caller, not changed", str::make_arg(input)));
        return 0;
    }
    return target;
}

str parameter(const ivr_action_item& action, const char* name, const std::map<str, str>& variables)
{
    const auto found = action.parameters.find(str(name));
    return found == action.parameters.end() ? str() : ivrnode_expand(found->second, variables);
}

void send_action_url_request(ivrnode& view, const str& input) REQUIRES(ctrl_run_mutex)
{
    const str settings = ivrnode_setting(view, ivrnodes_col::acturl_settings);
    if (settings.empty() || view.call_object == 0) return;
    const call_object_at row(view.call_object);
    const from_to_spec from(row.from());
    std::map<str, str> variables;
    variables[str("cnam")] = from.display_name();
    variables[str("from")] = from.addr_spec().get_user();
    variables[str("to")] = from_to_spec(row.to()).addr_spec().get_user();
    variables[str("account")] = account_name(view.account);
    variables[str("input")] = input;
    send_action_request(view.domain, settings, variables, ivrnode_action_answer, context_of(view),
                        ivrnode_setting(view, ivrnodes_col::acturl_username), ivrnode_setting(view, ivrnodes_col::acturl_password));
}

// call_object: the call the list runs for, also once a goto let go of it,
// since items that change accounts still take effect then.
void run_action(ivrnode& view, int call_object, const ivr_action_item& action, const str& input)
    REQUIRES(ctrl_run_mutex)
{
    std::map<str, str> variables;
    variables[str("input")] = input;
    const str& name = action.name;
    if (name == "dialplan") {
        const int target = permitted_target(view, call_object, input);
        if (target == 0) return;
        const str plan_name = parameter(action, "plan", variables);
        const int plan = dial_plan.find(dial_plan_col::name, plan_name, dial_plan_col::domain, str(view.domain, 1));
        if (plan == 0) {
            app_log(view.domain, 3, str::sprintf("IVR Node: Dial plan %s not found", str::make_arg(plan_name)));
            return;
        }
        app_log(view.domain, 8,
                str::sprintf("IVR Node: Set dial plan for u %s to %s", str::make_arg(input), str::make_arg(plan_name)));
        users.set(target, users_col::dial_plan, str(plan, 1), true);
    } else if (name == "set") {
        const str column = parameter(action, "name", variables);
        const str value = parameter(action, "value", variables);
        const int target = permitted_target(view, call_object, input);
        if (target == 0) return;
        if (column.empty()) {
            app_log(view.domain, 3, str("IVR Node: Parameter not set"));
            return;
        }
        if (secret_column(column)) {
            app_log(view.domain, 3, str::sprintf("IVR Node: Parameter %s cannot be set", str::make_arg(column)));
            return;
        }
        add_extlog(view.account, account_requester(),
                   str::sprintf("IVR node %s set parameter %s to %s", str::make_arg(account_name(view.account)),
                                str::make_arg(column), str::make_arg(value)));
        set_extension_value(target, column, value);
    } else if (name == "cmc") {
        if (view.call_object != 0) cobj_set_cmc(view.call_object, parameter(action, "value", variables));
    } else if (name == "lang") {
        const str language = parameter(action, "value", variables);
        app_log(view.domain, 7, str::sprintf("IVR Node: Set language to %s", str::make_arg(language)));
        if (view.call_object != 0) call_object_at(view.call_object).set_lang(language, true);
    } else if (name == "goto") {
        const str destination = parameter(action, "dest", variables);
        if (destination.empty()) {
            app_log(view.domain, 3, str("IVR Node: Destination missing for goto"));
            return;
        }
        if (view.call_object != 0) ivrnode_handle_input(view, destination, false);
    } else if (name == "bye") {
        if (view.call_object != 0) ivrnode_hangup(view);
    } else if (name == "url") {
        send_action_url_request(view, input);
    } else {
        app_log(view.domain, 3, str::sprintf("IVR Node: Unknown action %s", str::make_arg(name)));
    }
}

}  // namespace

str ivrnode_input_request_body(int call_object, const str& input)
{
    const call_object_at row(call_object);
    const call_leg_at primary(row.leg());
    return soap_envelope(str::sprintf("<sns:IVRInput><CallID>%s</CallID><Output>%s</Output><From>%s</From>"
                                      "<To>%s</To><IpAdr>%s</IpAdr></sns:IVRInput>",
                                      str::make_arg(xml_escape(primary.cid())), str::make_arg(xml_escape(input)),
                                      str::make_arg(xml_escape(row.from())), str::make_arg(xml_escape(row.to())),
                                      str::make_arg(xml_escape(primary.source()))));
}

void ivrnode_run_application(ivrnode& view, const str& list, const str& input)
{
    // Kept for the requests: a goto lets go of the view's call object.
    const int call_object = view.call_object;
    const str context = context_of(view);
    for (const str& item : split_list(list, ' ')) {
        ivr_action_item action;
        if (parse_ivr_action_item(item, action)) {
            run_action(view, call_object, action, input);
            continue;
        }
        // After a goto the request still goes; its answer finds the call gone
        // from the node and changes nothing.
        const str body = ivrnode_input_request_body(call_object, input);
        str scheme, address, path;
        split_url(item, scheme, address, path);
        send_web_request(view.domain, context, scheme, address, path, str("POST"), body,
                         str("SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n"), ivrnode_web_callback);
    }
}

void ivrnode_web_callback(const str& context, const str&, const str&, int status, const str& body,
                          const http_headers&)
{
    ctrl_run_mutex.must_own("web_callback", 0);
    const int call_object = call_at_node(context);
    if (call_object == 0) return;
    ivrnode view(call_object, 0);
    if (status < 200 || status > 299) {
        ivrnode_handle_input(view, str(), false);
        app_log(view.domain, 3, str::sprintf("IVR Node: Received http code %d", str::make_arg(status)));
        return;
    }
    ivr_output output;
    parse_ivr_output(body, output);
    if (output.wav_file.empty()) {
        app_log(view.domain, 8,
                str::sprintf("IVR Node: Received response code %d with destination %s", str::make_arg(status),
                             str::make_arg(output.destination)));
        ivrnode_handle_input(view, output.destination, false);
        return;
    }
    app_log(view.domain, 8,
            str::sprintf("IVR Node: Received response code %d with wav %s", str::make_arg(status),
                         str::make_arg(output.wav_file)));
    ivrnode_play_answer(view, output.wav_file, output.clear);
}

void ivrnode_action_answer(const str& context, const str&, const str&, int status, const str& body,
                           const http_headers&)
{
    if (status < 200 || status >= 300) return;
    const int call_object = call_at_node(context);
    if (call_object == 0) return;
    ivrnode view(call_object, 0);
    for (const str& rule : split_acturl_rules(ivrnode_setting(view, ivrnodes_col::acturl_regex))) {
        app_log(view.domain, 9,
                str::sprintf("IVR Node: Trying to match pattern %s against %s", str::make_arg(rule),
                             str::make_arg(body)));
        const str result = regex_substitute(body, rule);
        if (result.empty()) continue;
        app_log(view.domain, 8,
                str::sprintf("IVR Node: Received response code %d with destination %s", str::make_arg(status),
                             str::make_arg(result)));
        ivrnode_handle_input(view, result, false);
        return;
    }
    ivrnode_handle_input(view, str(), false);
    app_log(view.domain, 3, str::sprintf("IVR Node: Received http code %d", str::make_arg(status)));
}

void ivrnode_play_answer(ivrnode& view, const str& list, const str& clear)
{
    if (list.empty()) return;
    if (clear != "false") view.input = str();
    view.prompts = list;
    ivrnode_play_next(view);
}
