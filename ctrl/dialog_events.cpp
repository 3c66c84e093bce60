// Reading the engine's dialog messages and handing them to the call logic;
// the handling of DialogEND, CMC and UpdateCID on the "legs" rows.
#include "ctrl/dialog_events.h"

#include "core/xml/link_fields.h"
#include "ctrl/dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"

dialog_event_duties dialog_event_hooks;

namespace {

// Without call logic installed, nothing can take a new call: refused at
// once, so the caller hears an answer instead of waiting for its timer.
constexpr int no_call_logic_code = 480;
const char* const no_call_logic_reason = "Temporarily Unavailable";

void log_line(int category, int level, int domain, const str& text)
{
    if (log_enabled(category, level)) log_add_message(category, level, 0, text, empty_str);
    if (domain > 0 && log_enabled_for_domain(category, level, domain))
        log_add_message(category, level, domain, text, empty_str);
}

// A message about a leg while no call logic is installed: no leg can exist.
void no_call_logic(const char* message, const str& call_id)
{
    log_line(log_category::SIP, 8, 0,
             str::sprintf("%S: no call logic for call %s, message dropped", str::make_arg(message),
                          str::make_arg(call_id)));
}

bool exact_true(const str& value)
{
    return value == "true";
}

void read_dialog_state_input(const str& inner_text, get_dialog_state_input& input)
{
    const link_fields fields(inner_text);
    input.call_id = fields.text("Call-ID");
    input.sip_id = fields.text("SIP-ID");
    input.uri = fields.text("URI");
    input.from = fields.text("From");
    input.to = fields.text("To");
    input.trunk = fields.text("Trunk");
    input.replaces = fields.text("Replaces");
    input.codec = fields.text("Codec");
    input.identity = fields.text("Identity");
    input.pai = fields.text("PAI");
    input.rpi = fields.text("RPI");
    input.registration_id = fields.text("Id");
    input.transport = fields.text("Transport");
    input.privacy = exact_true(fields.text("Privacy"));
    input.alert_info = fields.text("Alert-Info");
}

}  // namespace

int find_leg_by_key(const str& key)
{
    return legs_find(leg_column::id, key);
}

void hang_up_call_legs(int call_object, int code, const str& reason)
{
    if (call_object == 0) return;
    for (int leg : legs_select(leg_column::ref, str(call_object, 1))) {
        const call_leg_at row(leg);
        if (row.state() == "terminated") continue;
        dialog_state_request request;
        request.code = code;
        request.reason = reason;
        send_set_dialog_state(leg, row.id(), request);
        row.set_state(str("terminated"), true);
    }
}

void soap_get_dialog_policy(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_get_dialog_policy", 0);
    get_dialog_state_input input;
    read_dialog_state_input(inner_text, input);
    if (dialog_event_hooks.on_dialog_policy) return dialog_event_hooks.on_dialog_policy(&input);
    // Every question is answered: unknown callers are not admitted.
    log_line(log_category::SIP, 5, 0,
             str::sprintf("Policy: no call logic, call %s refused", str::make_arg(input.call_id)));
    send_set_dialog_policy(false, false, 0, input.call_id, str(), str(), str(), str());
}

void soap_get_dialog_state(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_get_dialog_state", 0);
    get_dialog_state_input input;
    read_dialog_state_input(inner_text, input);
    if (dialog_event_hooks.on_incoming_call) return dialog_event_hooks.on_incoming_call(&input);
    log_line(log_category::SIP, 5, 0,
             str::sprintf("Incoming call %s: no call logic, refused", str::make_arg(input.call_id)));
    dialog_state_request request;
    request.code = no_call_logic_code;
    request.reason = str(no_call_logic_reason);
    send_set_dialog_state(0, input.call_id, request);
}

void soap_dialog_response(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_dialog_response", 0);
    const link_fields fields(inner_text);
    dialog_response_input input;
    input.call_id = fields.text("Call-ID");
    input.code = fields.signed_number("Code", 0);
    input.explanation = fields.text("Explanation");
    input.cseq = fields.unsigned_number("CSeq");
    input.method = fields.text("Method");
    input.direction = fields.text("State");
    input.redirect = fields.text("Redirect");
    input.has_sdp = exact_true(fields.text("HasSdp"));
    if (!dialog_event_hooks.on_dialog_response) return no_call_logic("DialogResponse", input.call_id);
    dialog_event_hooks.on_dialog_response(&input);
}

void soap_dialog_hangup(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_dialog_hangup", 0);
    const link_fields fields(inner_text);
    dialog_hangup_input input;
    input.call_id = fields.text("Call-ID");
    input.reason = fields.text("Reason");
    input.report = fields.text("Report");
    if (!dialog_event_hooks.on_dialog_hangup) return no_call_logic("DialogHangup", input.call_id);
    dialog_event_hooks.on_dialog_hangup(&input);
}

void soap_dialog_eof(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_dialog_eof", 0);
    const link_fields fields(inner_text);
    dialog_eof_input input;
    input.call_id = fields.text("Call-ID");
    input.file = fields.text("File");
    if (!dialog_event_hooks.on_dialog_eof) return no_call_logic("DialogEOF", input.call_id);
    dialog_event_hooks.on_dialog_eof(&input);
}

void soap_dialog_dtmf(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_dialog_dtmf", 0);
    const link_fields fields(inner_text);
    dialog_dtmf_input input;
    input.call_id = fields.text("Call-ID");
    input.dtmf = fields.text("DTMF");
    if (!dialog_event_hooks.on_dialog_dtmf) return no_call_logic("DialogDTMF", input.call_id);
    dialog_event_hooks.on_dialog_dtmf(&input);
}

void soap_dialog_hold(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_dialog_hold", 0);
    const link_fields fields(inner_text);
    dialog_hold_input input;
    input.call_id = fields.text("Call-ID");
    input.direction = fields.text("State");
    if (!dialog_event_hooks.on_dialog_hold) return no_call_logic("DialogHold", input.call_id);
    dialog_event_hooks.on_dialog_hold(&input);
}

void soap_dialog_refer(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_dialog_refer", 0);
    const link_fields fields(inner_text);
    dialog_refer_input input;
    input.call_id = fields.text("Call-ID");
    input.refer_to = fields.text("ReferTo");
    input.referred_by = fields.text("ReferredBy");
    input.user_agent = fields.text("UserAgent");
    input.cseq = fields.unsigned_number("CSeq");
    if (!dialog_event_hooks.on_dialog_refer) return no_call_logic("DialogRefer", input.call_id);
    dialog_event_hooks.on_dialog_refer(&input);
}

void soap_rtp_send_codec(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_rtp_send_codec", 0);
    const link_fields fields(inner_text);
    dialog_codec_input input;
    input.call_id = fields.text("Call-ID");
    input.codec = fields.text("Codec");
    if (!dialog_event_hooks.on_rtp_send_codec) return no_call_logic("RtpSendCodec", input.call_id);
    dialog_event_hooks.on_rtp_send_codec(&input);
}

void soap_dialog_rec(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_dialog_rec", 0);
    const link_fields fields(inner_text);
    const str call_id = fields.text("Call-ID");
    const str state = fields.text("State");
    if (log_enabled(log_category::SOAP, 6))
        log_add_message(log_category::SOAP, 6, 0, str::sprintf("Turn recording %s", str::make_arg(state)),
                        empty_str);
    if (!dialog_event_hooks.on_dialog_rec) return no_call_logic("DialogRec", call_id);
    dialog_event_hooks.on_dialog_rec(call_id, state);
}

void soap_dialog_end(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_dialog_end", 0);
    const link_fields fields(inner_text);
    const str call_id = fields.text("Call-ID");
    const int leg = find_leg_by_key(call_id);
    if (leg == 0) return;
    // A leg the control half hung up itself is already on its way out.
    if (call_leg_at(leg).state() == "terminated") return;
    const int call_object = call_leg_at(leg).ref();
    if (call_object == 0) return;
    log_line(log_category::SIP, 5, call_object_at(call_object).domain(),
             str::sprintf("Terminating call %s", str::make_arg(call_id)));
    const str reason("Busy Here");
    if (dialog_event_hooks.cobj_hangup) return dialog_event_hooks.cobj_hangup(call_object, 486, reason);
    hang_up_call_legs(call_object, 486, reason);
}

void soap_cmc(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_cmc", 0);
    const link_fields fields(inner_text);
    const int leg = find_leg_by_key(fields.text("Call-ID"));
    const int call_object = leg == 0 ? 0 : call_leg_at(leg).ref();
    if (call_object == 0) return;
    if (!dialog_event_hooks.cobj_set_cmc) return no_call_logic("CMC", fields.text("Call-ID"));
    dialog_event_hooks.cobj_set_cmc(call_object, fields.text("Cmc"));
}

void soap_update_cid(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_update_cid", 0);
    const link_fields fields(inner_text);
    const int leg = legs_find(leg_column::cid, fields.text("Old"));
    if (leg == 0) return;
    call_leg_at(leg).set_id(fields.text("New"), true);
}
