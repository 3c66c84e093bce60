// The mailbox stand-in drives the engine and the message store only through
// the control half's own functions, so that what follows a stored message
// (the recount and the NOTIFYs) is the real thing.
#include "tests/support/voicemail_stand_in.h"

#include "core/string/file_helpers.h"
#include "ctrl/dialog_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"

namespace {

void stand_in_log(const str& text)
{
    log_add_message(log_category::GENERAL, 0, 0, str("Stand-in: ") + text, empty_str);
}

void start_mailbox(int call_object, bool, int) REQUIRES(ctrl_run_mutex)
{
    const int leg = cobj_primary_leg(call_object);
    dialog_state_request answer;
    answer.code = 200;
    answer.reason = str("Ok");
    send_set_dialog_state(leg, legs.get(leg, legs_col::id), answer);
    stand_in_log(str::sprintf("mailbox call %d answered", str::make_arg(call_object)));
}

void caller_hung_up(int call_object, int, int) REQUIRES(ctrl_run_mutex)
{
    const int owner = cobjs.get(call_object, cobjs_col::iu).to_int();
    const int row = messages.add(false);
    if (owner != 0 && row != 0) {
        const str file = str::sprintf("recordings/msg%d.wav", str::make_arg(row));
        if (!write_whole_file(str("RIFF"), file)) {
            // A message without its sound would be listed and never play.
            stand_in_log(str::sprintf("message file %s not written", str::make_arg(file)));
            messages.remove(row);
            return;
        }
        messages.set(row, messages_col::user, str(owner, 1), false);
        messages.set(row, messages_col::from, cobjs.get(call_object, cobjs_col::from), false);
        messages.set(row, messages_col::start, atimestamp::now().get_string(), false);
        messages.set(row, messages_col::new_, str("true"), false);
        messages.set(row, messages_col::filename, file, false);
        messages.set(row, messages_col::type, str("vmail"), true);
        stand_in_log(str::sprintf("message %d stored for account %d", str::make_arg(row), str::make_arg(owner)));
        if (account_hooks.update_mwi) account_hooks.update_mwi(owner);
    }
    cobj_hangup(call_object, 486, str("Busy Here"));
}

}  // namespace

void install_voicemail_stand_in()
{
    routing_hooks.mailbox_start = start_mailbox;
    call_type_hooks(str("mailbox"))->hangup = caller_hung_up;
}
