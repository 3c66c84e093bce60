// Account state members: built from "users", "legs", "registrations" and
// "cobjs".
#include "pbx/presence/account_state.h"

#include <algorithm>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/attendant/attendant.h"
#include "pbx/cdr/record_text.h"

namespace {

// Leg states in the order one outweighs the next on a lamp.
const char* const call_codes[] = {"alerting", "connected", "holding", "onhold", "ringback"};
constexpr int no_call_code = 5;

int call_code_rank(const str& state)
{
    for (int rank = 0; rank < no_call_code; rank++)
        if (state == call_codes[rank]) return rank;
    return no_call_code;
}

str extension_state(int account, bool json) REQUIRES(ctrl_run_mutex)
{
    const str id(account, 1);
    int rank = no_call_code;
    for (int leg : legs.select(legs_col::ext, id)) rank = std::min(rank, call_code_rank(legs.get(leg, legs_col::state)));
    const bool registered = registrations.find(registrations_col::tuser, id, registrations_col::event, str()) != 0;
    const char* const registered_text = registered ? "true" : "false";
    const char* const dnd_text = is_dnd(account, 0) ? "true" : "false";
    str members;
    if (json) {
        if (rank < no_call_code) members += str::sprintf(",\"code\":\"%S\"", str::make_arg(call_codes[rank]));
        members += str::sprintf(",\"registered\":%S,\"dnd\":%S", str::make_arg(registered_text),
                                str::make_arg(dnd_text));
    } else {
        if (rank < no_call_code) members += str::sprintf("<code>%S</code>\r\n", str::make_arg(call_codes[rank]));
        members += str::sprintf("<registered>%S</registered>\r\n<dnd>%S</dnd>\r\n", str::make_arg(registered_text),
                                str::make_arg(dnd_text));
    }
    return members;
}

bool is_feature_type(const str& type)
{
    for (const char* each : {"hunts", "hoots", "srvflags", "acds", "attendants", "conferences", "orbits"})
        if (type == each) return true;
    return false;
}

}  // namespace

str account_state(int account, bool json)
{
    const str type = users.get(account, users_col::type);
    if (type == "extensions") return extension_state(account, json);
    if (is_feature_type(type)) return account_calls_state(account, type, json);
    return str();
}

str account_calls_state(int account, const str& type, bool json)
{
    const std::set<int> calls = cobjs.select(cobjs_col::iu, str(account, 1));
    if (calls.empty()) return str();
    str list = json ? str(",\"calls\":[") : str();
    bool first = true;
    for (int call : calls) {
        const str state = cobjs.get(call, cobjs_col::state);
        if (state.empty()) continue;
        const str inner_state = cobjs.get(call, cobjs_col::is);
        bool pickup = false;
        if (type == "acds") {
            if (inner_state.empty()) continue;
            pickup = inner_state == "ringing" || inner_state == "next";
        } else if (type == "hunts") {
            if (inner_state.empty()) continue;
            pickup = inner_state != "connected";
        }
        str pickup_member;
        if (pickup) {
            const str code = domains.get(cobjs.get(call, cobjs_col::domain).to_int(), domains_col::code_connect);
            const int leg = cobjs.get(call, cobjs_col::leg).to_int();
            // Escaped like every other value, though the code is the
            // administrator's: a quote or "<" in it must not end the member.
            if (!code.empty())
                pickup_member = str::sprintf(json ? ",\"pickup\":%j" : "<pickup>%m</pickup>\r\n",
                                             str::make_arg(code + str(leg, 1)));
        }
        const str from = cobjs.get(call, cobjs_col::from);
        const str to = cobjs.get(call, cobjs_col::to);
        if (json) {
            if (!first) list += ",";
            list += str::sprintf("{\"from\":%j,\"to\":%j,\"state\":%j", str::make_arg(from), str::make_arg(to),
                                 str::make_arg(state)) +
                    pickup_member + "}";
        } else {
            // Escaping keeps control bytes, which XML 1.0 forbids; a caller's
            // percent-decoded name can hold one.
            list += str::sprintf("<call>\r\n<from>%m</from>\r\n<to>%m</to>\r\n<state>%m</state>\r\n",
                                 str::make_arg(without_control_bytes(from)), str::make_arg(without_control_bytes(to)),
                                 str::make_arg(state)) +
                    pickup_member + "</call>\r\n";
        }
        first = false;
    }
    if (json) list += "]";
    return list;
}

str account_state_element(int account)
{
    return str::sprintf("<account-state name=\"%m\">\r\n%s</account-state>\r\n", str::make_arg(account_name(account)),
                        str::make_arg(account_state(account, false)));
}
