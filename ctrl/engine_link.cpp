// Command builders of the control half and the dispatch of engine messages.
#include "ctrl/engine_link.h"

#include <cstring>
#include <map>
#include <vector>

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
    message_entry<soap_rru>("RRU"),
    message_entry<soap_register_request>("RegisterRequest"),
    message_entry<soap_get_register_policy>("GetRegisterPolicy"),
    message_entry<soap_register_expires>("RegisterExpires"),
    message_entry<soap_cseq_set>("CSeqSet"),
    message_entry<soap_cseq_delete>("CSeqDelete"),
    message_entry<soap_message_receipt>("MessageReceipt"),
    message_entry<soap_sip_response>("SipResponse"),
    message_entry<soap_sip_request>("SipRequest"),
    message_entry<soap_dtls_input>("DtlsInput"),
    message_entry<soap_blacklist_adr>("BlackListAdr"),
    message_entry<soap_get_dialog_policy>("GetDialogPolicy"),
    message_entry<soap_get_dialog_state>("GetDialogState"),
    message_entry<soap_leg_message<&dialog_event_duties::on_dialog_response>>("DialogResponse"),
    message_entry<soap_leg_message<&dialog_event_duties::on_dialog_hangup>>("DialogHangup"),
    message_entry<soap_leg_message<&dialog_event_duties::on_dialog_eof>>("DialogEOF"),
    message_entry<soap_leg_message<&dialog_event_duties::on_dialog_dtmf>>("DialogDTMF"),
    message_entry<soap_dialog_end>("DialogEND"),
    message_entry<soap_leg_message<&dialog_event_duties::on_dialog_hold>>("DialogHold"),
    message_entry<soap_dialog_rec>("DialogRec"),
    message_entry<soap_cmc>("CMC"),
    message_entry<soap_leg_message<&dialog_event_duties::on_dialog_refer>>("DialogRefer"),
    message_entry<soap_trunk_status>("TrunkStatus"),
    message_entry<soap_admin_email>("AdminEmail"),
    message_entry<soap_update_cid>("UpdateCID"),
    message_entry<soap_file_written>("FileWritten"),
    message_entry<soap_message>("Message"),
    message_entry<soap_dns_response>("DNSResponse"),
    message_entry<soap_request_password>("RequestPassword"),
    message_entry<soap_report_rejected_certificate>("ReportRejectedCertificate"),
    message_entry<soap_leg_message<&dialog_event_duties::on_rtp_send_codec>>("RtpSendCodec"),
};

namespace {

// The place of each name in the table, built once.
const std::map<str, int>& message_places()
{
    static const std::map<str, int>& places = name_places(engine_messages, engine_message_count);
    return places;
}

// The place in the table of each kind's element, -1 for an element the
// table does not name.
const std::vector<int>& kind_places()
{
    static const std::vector<int>& places = *new std::vector<int>([] {
        std::vector<int> by_kind(link_kind_count, -1);
        const std::map<str, int>& named = message_places();
        for (int kind = 0; kind < link_kind_count; kind++) {
            const auto found = named.find(str(link_kind_elements[kind]));
            if (found != named.end()) by_kind[size_t(kind)] = found->second;
        }
        return by_kind;
    }());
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

void vantrel_message_dispatch(const posted_message& message)
{
    ctrl_run_mutex.must_own("vantrel_message_dispatch", 0);
    const int place = kind_places()[size_t(message.kind())];
    if (place < 0) return;
    const engine_message_kind& entry = engine_messages[place];
    if (entry.take) entry.take(message);
    else if (entry.handler) entry.handler(message.inner());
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
