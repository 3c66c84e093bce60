// The row and file name the message store will give a recording.
#include "tests/support/message_store_stand_in.h"

#include "ctrl/media_file_commands.h"
#include "db/schema.h"
#include "pbx/calls/call_hooks.h"
#include "runtime/log/log.h"

namespace {

int add_message(int call_object, int account, const str& type, const str& extension) REQUIRES(ctrl_run_mutex)
{
    const int row = messages.add(false);
    if (row == 0) return 0;
    messages.set(row, str("user"), str(account, 1), false);
    messages.set(row, str("from"), cobjs.get(call_object, str("from")), false);
    messages.set(row, str("to"), cobjs.get(call_object, str("to")), false);
    messages.set(row, str("new"), str("true"), false);
    messages.set(row, str("filename"), str::sprintf("recordings/msg%d.%s", str::make_arg(row), str::make_arg(extension)),
                 false);
    messages.set(row, str("type"), type, true);
    log_add_message(log_category::GENERAL, 0, 0, str::sprintf("Stand-in: message %d added", str::make_arg(row)),
                    empty_str);
    return row;
}

void file_written(const str& message, const str& file)
{
    log_add_message(log_category::GENERAL, 0, 0,
                    str::sprintf("Stand-in: file %s written (%s)", str::make_arg(file), str::make_arg(message)),
                    empty_str);
}

}  // namespace

void install_message_store_stand_in()
{
    call_object_hooks.add_message = add_message;
    written_file_hooks.handle_written_file = file_written;
}
