// The fax stand-in drives the engine only through the control half's
// builders, as the mailbox will, so that a test sees the real link at work.
#include "tests/support/fax_mailbox_stand_in.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/media_file_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"

namespace {

void stand_in_log(const str& text)
{
    log_add_message(log_category::GENERAL, 0, 0, str("Stand-in: ") + text, empty_str);
}

void start_fax(int call_object) REQUIRES(ctrl_run_mutex)
{
    const int leg = cobj_primary_leg(call_object);
    const str key = legs.get(leg, str("id"));
    dialog_state_request answer;
    answer.code = 200;
    answer.reason = str("Ok");
    send_set_dialog_state(leg, key, answer);
    send_fax_detection(key, true);
    stand_in_log(str::sprintf("fax call %d answered", str::make_arg(call_object)));
}

void fax_digit(int call_object, int leg, const str& digits) REQUIRES(ctrl_run_mutex)
{
    if (digits != "G") return;
    stand_in_log(str::sprintf("T.38 offer taken on call %d", str::make_arg(call_object)));
    send_start_t38(legs.get(leg, str("id")), str("mailbox-fax.pdf"));
}

void file_written(const str& message, const str& file)
{
    stand_in_log(str::sprintf("file %s written (%s)", str::make_arg(file), str::make_arg(message)));
}

}  // namespace

void install_fax_mailbox_stand_in()
{
    routing_hooks.mailbox_start_fax = start_fax;
    call_type_hooks(str("mailbox"))->dtmf = fax_digit;
    written_file_hooks.handle_written_file = file_written;
}
