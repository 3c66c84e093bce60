// The feature stand-in drives the engine only through the control half's
// builders, so that what a test sees is the real link and engine at work.
#include "tests/support/feature_stand_in.h"

#include <cstdlib>

#include "ctrl/dialog_events.h"
#include "ctrl/in_dialog_commands.h"
#include "ctrl/media_file_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"

namespace {

bool (*routing_answered)(int call_object, const dialog_response_input& input) = nullptr;

void stand_in_log(const str& text)
{
    log_add_message(log_category::GENERAL, 0, 0, str("Stand-in: ") + text, empty_str);
}

bool answered(int call_object, const dialog_response_input& input) REQUIRES(ctrl_run_mutex)
{
    if (routing_answered != nullptr && !routing_answered(call_object, input)) return false;
    const str caller = legs.get(cobj_primary_leg(call_object), legs_col::id);
    // A SIP recorder's address in VANTREL_STAND_IN_RECORDER takes the
    // recording instead of the file.
    const char* recorder = std::getenv("VANTREL_STAND_IN_RECORDER");
    const str target = recorder != nullptr ? str(recorder) : str("recordings/call.wav");
    send_set_recording(caller, str("tape"), target, false, false, str());
    return true;
}

void prompts_ended(int call_object) REQUIRES(ctrl_run_mutex)
{
    stand_in_log(str::sprintf("end of prompts for call %d", str::make_arg(call_object)));
}

void refer_received(const dialog_refer_input* input) REQUIRES(ctrl_run_mutex)
{
    stand_in_log(str::sprintf("REFER to %s, CSeq %d", str::make_arg(input->refer_to), str::make_arg(int(input->cseq))));
    send_refer_response(input->call_id, input->cseq, 202, str("Accepted"));
    // The answer of the call sets the leg's prompts anew, so the prompt
    // waits for a moment when the call is settled.
    send_set_playfile(input->call_id, str("prompt.wav"), false, false, str());
}

void file_written(const str& message, const str& file)
{
    stand_in_log(str::sprintf("file %s written (%s)", str::make_arg(file), str::make_arg(message)));
}

}  // namespace

void install_feature_stand_in()
{
    call_type_duties* attendant = call_type_hooks(str("attendant"));
    routing_answered = attendant->answered;
    attendant->answered = answered;
    attendant->eof = prompts_ended;
    dialog_event_hooks.on_dialog_refer = refer_received;
    written_file_hooks.handle_written_file = file_written;
}
