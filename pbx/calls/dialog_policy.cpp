// Classifying a new dialog's source and answering its policy question.
#include "pbx/calls/dialog_policy.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/passwords.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"

namespace {

void trunk_source(int trunk, const get_dialog_state_input& input, call_source& source) REQUIRES(ctrl_run_mutex)
{
    source.trunk = trunk;
    if (call_object_hooks.trunk_caller_id)
        call_object_hooks.trunk_caller_id(trunk, input, source.domain, source.account, source.caller);
}

}  // namespace

call_source identify_call_source(const get_dialog_state_input& input)
{
    call_source source;
    if (input.trunk == "lo") {
        const str to_user = input.to.addr_spec().get_user();
        if (to_user.leftstr(1) == "+") {
            const account_index found = find_account_index(to_user, false);
            source.domain = found.account_id == 0 ? 0 : account_domain(found.account_id);
            source.loopback = true;
            source.caller = input.from.name_addr();
            return source;
        }
        source.domain = find_domain(input.uri.get_host());
        if (source.domain != 0) {
            source.loopback = true;
            source.caller = input.from.name_addr();
        }
        return source;
    }
    const int trunk = input.trunk.to_int();
    if (trunk > 0 && !trunks.get(trunk, trunks_col::aadr).empty()) {
        trunk_source(trunk, input, source);
        return source;
    }
    // The identity the peer asserted, else its From.
    const from_to_spec identity = input.identity.empty() ? input.from : from_to_spec(input.identity);
    const int domain = find_domain(identity.addr_spec().get_host());
    const int account = domain == 0 ? 0 : find_account(domain, identity.addr_spec().get_user());
    if (account != 0 && is_extension(account)) {
        source.domain = domain;
        source.account = account;
        source.caller = identity.name_addr();
        return source;
    }
    if (!input.trunk.empty()) trunk_source(trunk, input, source);
    return source;
}

void on_dialog_policy(const get_dialog_state_input* input)
{
    const call_source source = identify_call_source(*input);
    if (source.loopback) {
        call_log(log_category::APP, 7, source.domain,
                 str("No authentication of call because call comes from loopback trunk"));
        send_set_dialog_policy(true, true, 0, input->call_id, str(), str(), str(), str());
        return;
    }
    if (source.trunk != 0) {
        call_log(log_category::APP, 7, source.domain, str("No authentication of call because call comes from trunk"));
        send_set_dialog_policy(true, true, source.domain, input->call_id, str(), str(), str(), str());
        return;
    }
    if (source.account != 0) {
        const str use = get_extension_value(source.account, extensions_col::euse);
        if (use == "mailbox" || use == "noreg") {
            call_log(log_category::APP, 5, source.domain,
                     str::sprintf("User %s is not allowed to place an outbound call",
                                  str::make_arg(account_name(source.account))));
            send_set_dialog_policy(false, false, 0, input->call_id, str(), str(), str(), str());
            return;
        }
        const from_to_spec caller(source.caller);
        send_set_dialog_policy(true, false, source.domain, input->call_id,
                               get_extension_value(source.account, extensions_col::auth_adr), caller.addr_spec().get_host(),
                               caller.addr_spec().get_user(), extension_sip_password(source.account));
        return;
    }
    call_log(log_category::GENERAL, 5, source.domain,
             str("Received incoming call without trunk information and user has not been found"));
    send_set_dialog_policy(false, false, 0, input->call_id, str(), str(), str(), str());
}
