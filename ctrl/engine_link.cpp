// Command builders of the control half and the dispatch of engine messages.
#include "ctrl/engine_link.h"

#include <cstring>
#include <map>

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "ctrl/admin_reports.h"
#include "ctrl/browser_relay.h"
#include "ctrl/dialog_events.h"
#include "ctrl/dns_link.h"
#include "ctrl/dtls_relay.h"
#include "ctrl/media_file_commands.h"
#include "ctrl/message_commands.h"
#include "ctrl/registration_link.h"
#include "ctrl/trunk_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"
#include "server/message_link.h"

// One line per kind; a null handler is a kind whose control part is not
// built yet. ChallengeResponse has no line: the engine never sends it.
engine_message_kind engine_messages[engine_message_count] = {
    {"RRU", soap_rru},
    {"RegisterRequest", soap_register_request},
    {"GetRegisterPolicy", soap_get_register_policy},
    {"RegisterExpires", soap_register_expires},
    {"CSeqSet", soap_cseq_set},
    {"CSeqDelete", soap_cseq_delete},
    {"MessageReceipt", soap_message_receipt},
    {"SipResponse", soap_sip_response},
    {"SipRequest", soap_sip_request},
    {"DtlsInput", soap_dtls_input},
    {"BlackListAdr", soap_blacklist_adr},
    {"GetDialogPolicy", soap_get_dialog_policy},
    {"GetDialogState", soap_get_dialog_state},
    {"DialogResponse", soap_leg_message<&dialog_event_duties::on_dialog_response>},
    {"DialogHangup", soap_leg_message<&dialog_event_duties::on_dialog_hangup>},
    {"DialogEOF", soap_leg_message<&dialog_event_duties::on_dialog_eof>},
    {"DialogDTMF", soap_leg_message<&dialog_event_duties::on_dialog_dtmf>},
    {"DialogEND", soap_dialog_end},
    {"DialogHold", soap_leg_message<&dialog_event_duties::on_dialog_hold>},
    {"DialogRec", soap_dialog_rec},
    {"CMC", soap_cmc},
    {"DialogRefer", soap_leg_message<&dialog_event_duties::on_dialog_refer>},
    {"TrunkStatus", soap_trunk_status},
    {"AdminEmail", soap_admin_email},
    {"UpdateCID", soap_update_cid},
    {"FileWritten", soap_file_written},
    {"Message", soap_message},
    {"DNSResponse", soap_dns_response},
    {"RequestPassword", soap_request_password},
    {"ReportRejectedCertificate", soap_report_rejected_certificate},
    {"RtpSendCodec", soap_leg_message<&dialog_event_duties::on_rtp_send_codec>},
};

namespace {

// The place of each name in the table, built once.
const std::map<str, int>& message_places()
{
    static const std::map<str, int>& places = name_places(engine_messages, engine_message_count);
    return places;
}

void dispatch_message(const xml_tree& message) REQUIRES(ctrl_run_mutex)
{
    const std::map<str, int>& places = message_places();
    const auto found = places.find(strip_ns_prefix(message.get_name()));
    if (found == places.end()) return;
    const engine_message_handler handler = engine_messages[found->second].handler;
    if (handler) handler(message.get_body());
}

}  // namespace

void vantrel_soap_dispatch(const str& text)
{
    ctrl_run_mutex.must_own("vantrel_soap_dispatch", 0);
    const xml_tree envelope(text, true);
    if (strip_ns_prefix(envelope.get_name()) != "Envelope") {
        if (log_enabled(log_category::SOAP, 5))
            log_add_message(log_category::SOAP, 5, 0,
                            str::sprintf("SOAP: Unrecognized type %s, expect envelope",
                                         str::make_arg(envelope.get_name())),
                            empty_str);
        return;
    }
    str envelope_children = envelope.get_body();
    xml_tree body(false);
    while (xml_next_child(envelope_children, body)) {
        if (strip_ns_prefix(body.get_name()) != "Body") continue;
        str messages = body.get_body();
        xml_tree message(false);
        while (xml_next_child(messages, message)) dispatch_message(message);
    }
}

bool send_setting(const str& name, const str& value)
{
    return link_send(setting_command{.name = name, .value = value});
}

bool send_reset()
{
    return link_send(reset_command{});
}

bool send_replicate_domains()
{
    replicate_domains_command command;
    for (int id = domains.first(); id != 0; id = domains.next(id)) {
        domain_item& domain = command.domains.emplace_back();
        domain.id = id;
        // select gives the ids in ascending order.
        for (int alias : domain_alias.select(domain_alias_col::domain, str(id, 1)))
            domain.aliases.push_back(domain_alias.get(alias, domain_alias_col::name));
    }
    return link_send(command);
}
