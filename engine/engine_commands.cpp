// Dispatch of the control half's commands by the name of their element, and
// the domain list the engine keeps for its SIP intake.
#include "engine/engine_commands.h"

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "engine/browser_commands.h"
#include "engine/dns_commands.h"
#include "engine/engine_reset.h"
#include "engine/message_commands.h"
#include "engine/registration_commands.h"
#include "engine/trunk_commands.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_intake.h"

namespace {

// The settings' own layer lies below the link's table: it takes the name and
// value read here.
void soap_setting(const setting_command& command) REQUIRES(srv_run_mutex)
{
    apply_setting_command(command.name, command.value);
}

}  // namespace

// One line per kind; a null handler is a kind whose engine part is not
// built yet. Each built handler takes its command read by the link's table.
engine_command engine_commands[engine_command_count] = {
    command_entry<soap_register_policy_set>("SetRegisterPolicy"),
    command_entry<soap_register_response>("RegisterResponse"),
    command_entry<soap_wrtc_invite_received>("Invite"),
    {"DtlsOutput", nullptr, nullptr},
    {"SetDialogPolicy", nullptr, nullptr},
    {"SetDialogState", nullptr, nullptr},
    {"StartDialog", nullptr, nullptr},
    {"SetPcap", nullptr, nullptr},
    {"SetCodecs", nullptr, nullptr},
    {"SendRefer", nullptr, nullptr},
    {"ReferResponse", nullptr, nullptr},
    {"SendReinvite", nullptr, nullptr},
    {"SetDialogCID", nullptr, nullptr},
    {"SetListener", nullptr, nullptr},
    command_entry<soap_cseq_load>("CSeqLoad"),
    command_entry<soap_restore_binding>("RestoreBinding"),
    command_entry<soap_setup_trunk>("SetupTrunk"),
    command_entry<soap_refresh_trunk_registration>("RefreshTrunkRegistration"),
    command_entry<soap_delete_trunk>("DeleteTrunk"),
    command_entry<soap_reregister_trunk>("ReregisterTrunk"),
    {"SetDialogCredentials", nullptr, nullptr},
    {"SendNotify", nullptr, nullptr},
    {"SendNotifyTalk", nullptr, nullptr},
    {"SendNotifyDialog", nullptr, nullptr},
    {"DeleteFile", nullptr, nullptr},
    {"DeleteCallPort", nullptr, nullptr},
    {"FaxDetection", nullptr, nullptr},
    {"CallMute", nullptr, nullptr},
    {"ConfMute", nullptr, nullptr},
    // Spelled so by the control half.
    {"PlayConferenceAnnoucement", nullptr, nullptr},
    {"StartT38", nullptr, nullptr},
    command_entry<soap_replicate_domains>("ReplicateDomains"),
    {"SetRecording", nullptr, nullptr},
    {"SetMuteRecording", nullptr, nullptr},
    {"ChangeRecordFilename", nullptr, nullptr},
    {"SetPlayfile", nullptr, nullptr},
    {"SetPlaybackSpeed", nullptr, nullptr},
    {"SetMohFile", nullptr, nullptr},
    {"ChangeRTPDest", nullptr, nullptr},
    {"ClearRTPDest", nullptr, nullptr},
    {"ConnectCalls", nullptr, nullptr},
    command_entry<soap_reset>("Reset"),
    command_entry<soap_send_message>("SendMessage"),
    command_entry<soap_message_response>("MessageResponse"),
    command_entry<soap_dns_request>("DNSRequest"),
    command_entry<soap_send_password>("SendPassword"),
    command_entry<soap_set_password>("SetPassword"),
    {"MoveIVR", nullptr, nullptr},
    {"SendAOC", nullptr, nullptr},
    command_entry<soap_lync_update>("LyncUpdate"),
    command_entry<soap_setting>("Setting"),
};

namespace {

// The place of each name in the table, built once: a command costs one
// look-up, not a walk over 49 names.
const std::map<str, int>& command_places()
{
    static const std::map<str, int>& places = name_places(engine_commands, engine_command_count);
    return places;
}

const int start_dialog_place = [] {
    for (int i = 0; i < engine_command_count; i++)
        if (std::strcmp(engine_commands[i].name, "StartDialog") == 0) return i;
    return -1;
}();

bool all_zero(const str& bytes)
{
    const unsigned char* p = bytes.peek_bytes();
    for (int i = 0; i < bytes.length(); i++)
        if (p[i] != 0) return false;
    return true;
}

// The place in the table of each kind's element, -1 for an element the
// table does not name.
const std::vector<int>& kind_places()
{
    static const std::vector<int>& places = *new std::vector<int>([] {
        std::vector<int> by_kind(link_kind_count, -1);
        const std::map<str, int>& named = command_places();
        for (int kind = 0; kind < link_kind_count; kind++) {
            const auto found = named.find(str(link_kind_elements[kind]));
            if (found != named.end()) by_kind[size_t(kind)] = found->second;
        }
        return by_kind;
    }());
    return places;
}

// True when the command was a StartDialog that its handler took.
bool dispatch_command(const xml_tree& command) REQUIRES(srv_run_mutex)
{
    const std::map<str, int>& places = command_places();
    const auto found = places.find(xml_local_name(command.get_name()));
    if (found == places.end()) return false;
    const engine_command_handler handler = engine_commands[found->second].handler;
    if (!handler) return false;
    handler(command.get_body());
    return found->second == start_dialog_place;
}

}  // namespace

bool morvek_soap_dispatch(const str& text)
{
    srv_run_mutex.must_own();
    if (text.empty()) return false;
    const xml_tree envelope(text, true);
    if (xml_local_name(envelope.get_name()) != "Envelope") {
        if (log_enabled(log_category::SOAP, 5))
            log_add_message(log_category::SOAP, 5, 0, str("SOAP: Unrecognized type, expect envelope"), text);
        return false;
    }
    bool started_dialog = false;
    str envelope_children = envelope.get_body();
    xml_tree body(false);
    while (xml_next_child(envelope_children, body)) {
        if (xml_local_name(body.get_name()) != "Body") continue;
        str commands = body.get_body();
        xml_tree command(false);
        while (xml_next_child(commands, command))
            if (dispatch_command(command)) started_dialog = true;
    }
    return started_dialog;
}

bool morvek_message_dispatch(const posted_message& command)
{
    srv_run_mutex.must_own();
    const int place = kind_places()[size_t(command.kind())];
    if (place < 0) return false;
    const engine_command& entry = engine_commands[place];
    if (entry.take) entry.take(command);
    else if (entry.handler) entry.handler(command.inner());
    else return false;
    return place == start_dialog_place;
}

void soap_replicate_domains(const replicate_domains_command& command)
{
    srv_run_mutex.must_own();
    srv_domain_aliases.clear();
    srv_domain_addresses.clear();
    for (const domain_item& domain : command.domains) {
        if (domain.id == 0) continue;
        std::set<str> names;
        std::set<str> addresses;
        for (const str& alias : domain.aliases) {
            // The intake looks request hosts up in lower case.
            names.insert(alias.to_lower());
            const str address = parse_ip_address(alias);
            if ((address.length() == 4 || address.length() == 16) && !all_zero(address)) addresses.insert(address);
        }
        srv_domain_addresses[domain.id] = addresses;
        for (const str& name : names) srv_domain_aliases[name] = domain.id;
    }
}
