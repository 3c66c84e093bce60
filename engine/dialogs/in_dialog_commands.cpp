// Handlers of the in-dialog request commands: REFER out and the answer to a
// REFER in, NOTIFY to bindings and inside dialogs, INFO with advice of
// charge, listeners and the hand-over of playback between ports.
#include "engine/dialogs/in_dialog_commands.h"

#include <map>

#include "core/string/str.h"
#include "core/text/random.h"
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

void soap_send_refer(const send_refer_command& command)
{
    srv_run_mutex.must_own("soap_send_refer", 0);
    if (port_of(command.call_id) == nullptr) return;
    auto binding = reg_ins.find(command.registration);
    if (binding == reg_ins.end()) return;
    const str& from = command.from;
    const std::map<str, str> headers{{str("Refer-To"), command.to}};
    binding->second.send_request(str("REFER"), from, from, random_string(refer_call_id_length) + "@pbx", str(), str(),
                                 headers);
}

void soap_refer_response(const refer_response_command& command)
{
    srv_run_mutex.must_own("soap_refer_response", 0);
    call_port* port = port_of(command.call_id);
    if (port == nullptr) {
        if (log_enabled(log_category::SOAP, 7))
            log_add_message(log_category::SOAP, 7, 0,
                            str::sprintf("ReferResponse: Can't find Call-ID %s", str::make_arg(command.call_id)),
                            empty_str);
        return;
    }
    port->answer_refer(command.code, command.cseq, command.explanation);
}

void soap_set_listener(const set_listener_command& command)
{
    srv_run_mutex.must_own("soap_set_listener", 0);
    call_port* port = port_of(command.call_id);
    if (port == nullptr) return;
    // Every Add before every Sub, whatever their order in the text.
    for (const str& added : command.add) port->add_listener(slot_number(added));
    for (const str& removed : command.sub) port->remove_listener(slot_number(removed));
}

void soap_send_notify(const send_notify_command& command)
{
    srv_run_mutex.must_own("soap_send_notify", 0);
    auto binding = reg_ins.find(command.call_id);
    if (binding == reg_ins.end()) {
        if (log_enabled(log_category::GENERAL, 8))
            log_add_message(log_category::GENERAL, 8, 0,
                            str::sprintf("Did not find call-id %s", str::make_arg(command.call_id)), empty_str);
        return;
    }
    binding->second.send_notify(command.event, command.type, command.body);
}

void soap_send_notify_talk(const send_notify_talk_command& command)
{
    srv_run_mutex.must_own("soap_send_notify_talk", 0);
    if (call_port* port = port_of(command.call_id)) port->notify_talk(command.event);
}

void soap_send_notify_dialog(const send_notify_dialog_command& command)
{
    srv_run_mutex.must_own("soap_send_notify_dialog", 0);
    if (call_port* port = port_of(command.call_id))
        port->notify_dialog(command.event, command.type, command.body, command.subscription);
}

void soap_move_ivr(const move_ivr_command& command)
{
    srv_run_mutex.must_own("soap_move_ivr", 0);
    const int from = slot_number(command.from);
    const int to = slot_number(command.to);
    if (!valid_port_slot(from) || !valid_port_slot(to)) return;
    call_port& taker = call_ports()[to];
    taker.move_ivr_from(call_ports()[from]);
    determine_pt_mode(taker);
}

void soap_send_aoc(const send_aoc_command& command)
{
    srv_run_mutex.must_own("soap_send_aoc", 0);
    if (call_port* port = port_of(command.call_id)) port->send_info_aoc(command.document);
}
