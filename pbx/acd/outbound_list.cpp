// The outbound calling list of a queue.
#include "pbx/acd/outbound_list.h"

#include "db/schema.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/agent_selection.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/clock/timestamp.h"

namespace {

str account_text(int account) REQUIRES(ctrl_run_mutex)
{
    return account_from(account, str());
}

// The agent hears why the run ends; its leg is hung up at the prompt's end.
void close_run(acd& view, const char* prompt) REQUIRES(ctrl_run_mutex)
{
    acd_play(view, str(prompt), false);
    acd_set_state(view, str(acd_state::rejecting));
}

void own_call(acd& view, int queue, int agent) REQUIRES(ctrl_run_mutex)
{
    set_call_owner(view.call_object, queue, str("acd"), 0);
    cobjs.set(view.call_object, cobjs_col::ia, str(agent, 1), false);
    view.account = queue;
}

}  // namespace

int acd_outbound_first_row(int queue)
{
    return outbounds.first_where(outbounds_col::user, str(queue, 1));
}

int acd_outbound_pending_row(int row)
{
    while (row != 0 && outbounds.exists(row) && outbounds.get(row, outbounds_col::status) == "Ok")
        row = outbounds.next_where(row, outbounds_col::user);
    return outbounds.exists(row) ? row : 0;
}

void acd_outbound_mark(int row, bool answered)
{
    if (row == 0 || !outbounds.exists(row)) return;
    outbounds.set(row, outbounds_col::time, atimestamp::now().get_string(), false);
    outbounds.set(row, outbounds_col::status, str(answered ? "Ok" : "Error"), false);
    // A failure is logged and the record kept for the retry timer; the call
    // goes on.
    static_cast<void>(outbounds.write_row(row, true));
}

void acd_outbound_call(acd& view, int queue, int agent, bool first)
{
    cobj_set_stage(view.call_object, str());
    own_call(view, queue, agent);
    if (!agent_logged_in(agent, queue)) {
        acd_log(view, 5,
                str::sprintf("Caller %s is not logged into the agent group %s", str::make_arg(account_text(agent)),
                             str::make_arg(account_text(queue))));
        close_run(view, "$a/ex_permission.wav");
        return;
    }
    const int top = acd_outbound_first_row(queue);
    if (top == 0) {
        acd_log(view, 5,
                str::sprintf("No numbers found in the outbound list for user %s", str::make_arg(account_text(queue))));
        close_run(view, "$a/pb_ob_empty.wav");
        return;
    }
    if (first) view.i5 = top;
    // A row deleted since the last attempt ends the walk as if the list had
    // run out; a row of another queue is never dialled for this one.
    if (view.i5 != 0 && outbounds.get(view.i5, outbounds_col::user).to_int() != queue) view.i5 = 0;
    view.i5 = acd_outbound_pending_row(view.i5);
    if (view.i5 != 0) {
        const str number = normalize_phone_number(view.domain, outbounds.get(view.i5, outbounds_col::number));
        acd_log(view, 5,
                str::sprintf("Starting the outbound call to %s, agent %s", str::make_arg(number),
                             str::make_arg(account_text(agent))));
        route_call(agent, account_dial_plan(agent), view.call_object, number);
        // Routing may have made another account the call's owner.
        own_call(view, queue, agent);
        acd_set_state(view, str(acd_state::outbound_dialling));
        return;
    }
    if (first) {
        acd_log(view, 5,
                str::sprintf("Looks like all the outbound numbers are already called successfully for user %s",
                             str::make_arg(account_text(queue))));
        close_run(view, "$a/pb_ob_no_pending.wav");
    } else {
        acd_log(view, 5, str::sprintf("Completed the outbound list for user %s", str::make_arg(account_text(queue))));
        close_run(view, "$a/pb_ob_all_completed.wav");
    }
}
