// Handlers of the in-dialog request commands: REFER out and the answer to a
// REFER in, NOTIFY to bindings and inside dialogs, INFO with advice of
// charge, listeners and the hand-over of playback between ports.
#include "engine/dialogs/in_dialog_commands.h"

#include <map>
#include <vector>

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
#include "sip/transaction/leg_slot.h"

namespace {

// A REFER outside a dialog starts a dialog of its own (its implicit
// subscription): a Call-ID shared with another REFER, or with whatever call
// holds the same slot, would let the phone take it for a request of that
// other dialog.
constexpr int refer_call_id_length = 8;

// The port of a key, whether or not it holds a call: these commands act on
// the slot the control half names.
call_port* port_of(const str& key, const str& proof) REQUIRES(srv_run_mutex)
{
    const int slot = lookup_proven_index(key, proof);
    return valid_port_slot(slot) ? &call_ports()[slot] : nullptr;
}

// A slot number written by the control half: decimal, not a Call-ID.
int slot_number(const str& text)
{
    return text.to_int();
}

// The slot of a list's entry still holds the leg its proof (at the same
// place in the list of proofs) names; an entry without a proof asks none.
bool proven_slot_number(const str& text, const std::vector<str>& proofs, size_t at) REQUIRES(srv_run_mutex)
{
    return at >= proofs.size() || proofs[at].empty() || slot_holds_call(slot_number(text), proofs[at]);
}

}  // namespace

void soap_send_refer(const send_refer_command& command)
{
    srv_run_mutex.must_own("soap_send_refer", 0);
    if (port_of(command.call_id, command.proof) == nullptr) return;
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
    call_port* port = port_of(command.call_id, command.proof);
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
    call_port* port = port_of(command.call_id, command.proof);
    if (port == nullptr) return;
    // Every Add before every Sub, whatever their order in the text. A
    // listener that no longer holds its call is not added; taking one away
    // needs no proof.
    for (size_t i = 0; i < command.add.size(); i++)
        if (proven_slot_number(command.add[i], command.add_proofs, i))
            port->add_listener(slot_number(command.add[i]));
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
    if (call_port* port = port_of(command.call_id, command.proof)) port->notify_talk(command.event);
}

void soap_send_notify_dialog(const send_notify_dialog_command& command)
{
    srv_run_mutex.must_own("soap_send_notify_dialog", 0);
    if (call_port* port = port_of(command.call_id, command.proof))
        port->notify_dialog(command.event, command.type, command.body, command.subscription);
}

void soap_move_ivr(const move_ivr_command& command)
{
    srv_run_mutex.must_own("soap_move_ivr", 0);
    const int from = slot_number(command.from);
    const int to = slot_number(command.to);
    if (!valid_port_slot(from) || !valid_port_slot(to)) return;
    if (!command.from_proof.empty() && !slot_holds_call(from, command.from_proof)) return;
    if (!command.to_proof.empty() && !slot_holds_call(to, command.to_proof)) return;
    call_port& taker = call_ports()[to];
    taker.move_ivr_from(call_ports()[from]);
    determine_pt_mode(taker);
}

void soap_send_aoc(const send_aoc_command& command)
{
    srv_run_mutex.must_own("soap_send_aoc", 0);
    if (call_port* port = port_of(command.call_id, command.proof)) port->send_info_aoc(command.document);
}
