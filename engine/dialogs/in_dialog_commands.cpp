// Handlers of the in-dialog request commands: REFER out and the answer to a
// REFER in, NOTIFY to bindings and inside dialogs, INFO with advice of
// charge, listeners and the hand-over of playback between ports.
#include "engine/dialogs/in_dialog_commands.h"

#include <map>

#include "core/string/str.h"
#include "core/text/random.h"
#include "core/xml/link_fields.h"
#include "engine/dialog_key.h"
#include "engine/dialogs/media_path_commands.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/rtp_destinations.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/registration/reg_in.h"

namespace {

// A REFER outside a dialog starts a dialog of its own (its implicit
// subscription): a Call-ID shared with another REFER, or with whatever call
// holds the same slot, would let the phone take it for a request of that
// other dialog.
constexpr int refer_call_id_length = 8;

// The port of a key, whether or not it holds a call: these commands act on
// the slot the control half names.
call_port* port_of(const str& key) REQUIRES(srv_run_mutex)
{
    const int slot = lookup_index(key);
    return valid_port_slot(slot) ? &call_ports()[slot] : nullptr;
}

// A slot number written by the control half: decimal, not a Call-ID.
int slot_number(const str& text)
{
    return text.to_int();
}

}  // namespace

void soap_send_refer(const str& inner_text)
{
    srv_run_mutex.must_own("soap_send_refer", 0);
    const link_fields fields(inner_text);
    if (port_of(fields.text("CallID")) == nullptr) return;
    auto binding = reg_ins.find(fields.text("Registration"));
    if (binding == reg_ins.end()) return;
    const str from = fields.text("From");
    const std::map<str, str> headers{{str("Refer-To"), fields.text("To")}};
    binding->second.send_request(str("REFER"), from, from, random_string(refer_call_id_length) + "@pbx", str(), str(),
                                 headers);
}

void soap_refer_response(const str& inner_text)
{
    srv_run_mutex.must_own("soap_refer_response", 0);
    const link_fields fields(inner_text);
    const str key = fields.text("CallID");
    call_port* port = port_of(key);
    if (port == nullptr) {
        if (log_enabled(log_category::SOAP, 7))
            log_add_message(log_category::SOAP, 7, 0,
                            str::sprintf("ReferResponse: Can't find Call-ID %s", str::make_arg(key)), empty_str);
        return;
    }
    port->answer_refer(fields.signed_number("Code", 200), fields.unsigned_number("CSeq"), fields.text("Explanation"));
}

void soap_set_listener(const str& inner_text)
{
    srv_run_mutex.must_own("soap_set_listener", 0);
    const link_fields fields(inner_text);
    call_port* port = port_of(fields.text("CallID"));
    if (port == nullptr) return;
    // Every Add before every Sub, whatever their order in the text.
    for (const str& added : all_values(inner_text, "Add")) port->add_listener(slot_number(added));
    for (const str& removed : all_values(inner_text, "Sub")) port->remove_listener(slot_number(removed));
}

void soap_send_notify(const str& inner_text)
{
    srv_run_mutex.must_own("soap_send_notify", 0);
    const link_fields fields(inner_text);
    const str key = fields.text("CallID");
    auto binding = reg_ins.find(key);
    if (binding == reg_ins.end()) {
        if (log_enabled(log_category::GENERAL, 8))
            log_add_message(log_category::GENERAL, 8, 0, str::sprintf("Did not find call-id %s", str::make_arg(key)),
                            empty_str);
        return;
    }
    binding->second.send_notify(fields.text("Event"), fields.text("Type"), fields.text("Body"));
}

void soap_send_notify_talk(const str& inner_text)
{
    srv_run_mutex.must_own("soap_send_notify_talk", 0);
    const link_fields fields(inner_text);
    if (call_port* port = port_of(fields.text("CallID"))) port->notify_talk(fields.text("Event"));
}

void soap_send_notify_dialog(const str& inner_text)
{
    srv_run_mutex.must_own("soap_send_notify_dialog", 0);
    const link_fields fields(inner_text);
    if (call_port* port = port_of(fields.text("CallID")))
        port->notify_dialog(fields.text("Event"), fields.text("Type"), fields.text("Body"), fields.text("Subscription"));
}

void soap_move_ivr(const str& inner_text)
{
    srv_run_mutex.must_own("soap_move_ivr", 0);
    const link_fields fields(inner_text);
    const int from = slot_number(fields.text("From"));
    const int to = slot_number(fields.text("To"));
    if (!valid_port_slot(from) || !valid_port_slot(to)) return;
    call_port& taker = call_ports()[to];
    taker.move_ivr_from(call_ports()[from]);
    determine_pt_mode(taker);
}

void soap_send_aoc(const str& inner_text)
{
    srv_run_mutex.must_own("soap_send_aoc", 0);
    const link_fields fields(inner_text);
    if (call_port* port = port_of(fields.text("CallID"))) port->send_info_aoc(fields.text("AOC"));
}
