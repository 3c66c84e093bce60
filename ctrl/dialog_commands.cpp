// Builders of the dialog commands. Every outside text is escaped for the
// envelope; the element order is the one the engine's readers expect.
#include "ctrl/dialog_commands.h"

#include "core/xml/link_fields.h"
#include "ctrl/prompt_files.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "server/message_link.h"

namespace {

str number_element(const char* name, int value)
{
    return str::sprintf("<%S>%d</%S>", str::make_arg(name), str::make_arg(value), str::make_arg(name));
}

str flag_element(const char* name, bool flag)
{
    return link_element(name, bool_text(flag));
}

// A flag the engine reads as absent unless it is set.
str true_only_element(const char* name, bool flag)
{
    return flag ? link_element(name, str("true")) : str();
}

// A leg that has ended keeps that state: its last report must not make it
// look alive again.
void set_leg_state(int leg, const str& state) REQUIRES(ctrl_run_mutex)
{
    const str current = call_leg_at(leg).state();
    if (current == "terminated" || current == state) return;
    call_leg_at(leg).set_state(state, true);
}

void bring_leg_in_step(int leg, int code) REQUIRES(ctrl_run_mutex)
{
    if (leg == 0 || !legs.exists(leg)) return;
    if (code >= 200 && code <= 299) {
        if (call_leg_at(leg).connect().empty()) call_leg_at(leg).set_connect(atimestamp::now().get_string(), true);
    }
    if (code >= 101 && code <= 199) {
        set_leg_state(leg, call_leg_at(leg).inbound() ? str("ringback") : str("alerting"));
    } else if (code >= 200 && code <= 299) {
        const str state = call_leg_at(leg).state();
        if (state.empty() || state == "alerting" || state == "ringback") set_leg_state(leg, str("connected"));
    }
}

}  // namespace

str bool_text(bool flag)
{
    return str(flag ? "true" : "false");
}

str state_code_text(int code)
{
    return str(code, 1);
}

int get_max_call_duration(int domain)
{
    if (domain > 0) {
        const int own = domains.get(domain, str("max_call_duration")).to_int();
        if (own > 0) return own;
    }
    return registry_value(setting::max_call_duration).to_int();
}

void send_set_dialog_policy(bool admitted, bool trunk, int domain, const str& call_id, const str& trusted,
                            const str& realm, const str& user, const str& password)
{
    str body("<sns:SetDialogPolicy>");
    body += link_element("CallID", call_id);
    if (admitted) {
        body += link_element("Found", str("true"));
        body += link_element("Trusted", trusted);
        body += link_element("Realm", realm);
        body += link_element("Username", user);
        body += link_element("Password", password);
        body += flag_element("Trunk", trunk);
        body += number_element("Domain", domain);
        body += number_element("Duration", get_max_call_duration(domain));
    } else {
        // The engine then admits the request only where empty passwords are
        // allowed.
        body += link_element("Found", str("false"));
    }
    body += "</sns:SetDialogPolicy>";
    send_to_morvek(body);
}

void send_set_dialog_credentials(const str& call_id, const str& user, const str& password)
{
    send_to_morvek(str("<sns:SetDialogCredentials>") + link_element("CallID", call_id) + link_element("Username", user) +
                   link_element("Password", password) + "</sns:SetDialogCredentials>");
}

void send_start_dialog(const start_dialog_request& request)
{
    str body("<sns:StartDialog>");
    body += link_element("CallID", request.call_id);
    body += number_element("Domain", request.domain);
    body += optional_link_element("Trunk", request.trunk);
    body += optional_link_element("Registration", request.registration);
    body += optional_link_element("OtherSide", request.other_side);
    body += true_only_element("Secure", request.secure);
    body += optional_link_element("Username", request.user);
    body += optional_link_element("Password", request.password);
    body += link_element("URI", request.uri);
    body += link_element("From", request.from);
    body += link_element("To", request.to);
    body += link_element("OutboundProxy", request.outbound_proxy);
    body += optional_link_element("PPI", request.ppi);
    body += optional_link_element("PAI", request.pai);
    body += optional_link_element("RPI", request.rpi);
    body += optional_link_element("Privacy", request.privacy);
    body += optional_link_element("PCV", request.pcv);
    body += optional_link_element("AlertInfo", request.alert_info);
    body += optional_link_element("Picture", request.picture);
    body += optional_link_element("Diversion", request.diversion);
    body += true_only_element("AcceptRedirect", request.accept_redirect);
    body += true_only_element("Disa", request.disa);
    body += optional_link_element("Codec", request.codecs);
    body += flag_element("CodecLock", request.codec_lock);
    body += optional_link_element("DtmfMode", request.dtmf_mode);
    body += optional_link_element("UserHdr", request.user_header);
    body += "</sns:StartDialog>";
    send_to_morvek(body);
}

void send_start_dialog_media(int domain, const str& call_id, const str& media_destination,
                             const str& display_name, const str& codec)
{
    send_to_morvek(str("<sns:StartDialog>") + link_element("CallID", call_id) +
                   link_element("MediaDestination", media_destination) + link_element("To", display_name) +
                   optional_link_element("Codec", codec) + number_element("Domain", domain) +
                   number_element("Duration", get_max_call_duration(domain)) + "</sns:StartDialog>");
}

void send_set_codecs(const str& call_id, const str& codecs, bool codec_lock, const str& dtmf_mode)
{
    str body("<sns:SetCodecs>");
    body += link_element("CallID", call_id);
    body += optional_link_element("Codec", codecs);
    body += flag_element("CodecLock", codec_lock);
    if (!dtmf_mode.empty()) body += str("<DtmfMode>") + dtmf_mode + "</DtmfMode>";
    body += "</sns:SetCodecs>";
    send_to_morvek(body);
}

void send_set_dialog_state(int leg, const str& call_id, const dialog_state_request& request)
{
    // The row first, so that it shows the new state even when the engine has
    // no port for the key.
    bring_leg_in_step(leg, request.code);
    const int call_object = leg == 0 ? 0 : call_leg_at(leg).ref();
    const int domain = call_object == 0 ? 0 : call_object_at(call_object).domain();
    const str prompts = resolve_audio_files(call_id, request.prompts);
    if (!prompts.empty() && log_enabled(log_category::APP, 8))
        log_add_message(log_category::APP, 8, 0,
                        str::sprintf("Play %s, caching %s", str::make_arg(prompts),
                                     str::make_arg(bool_text(request.cache))),
                        empty_str);
    str body("<sns:SetDialogState>");
    body += link_element("CallID", call_id);
    body += number_element("Duration", get_max_call_duration(domain));
    body += link_element("PlayFile", prompts);
    body += flag_element("PlayLoop", request.loop);
    body += flag_element("PlayAlert", request.alert);
    body += link_element("ConfDest", request.conference);
    body += flag_element("Cache", request.cache);
    body += link_element("StateCode", state_code_text(request.code));
    if (request.code == 180) body += link_element("Ring180", str("true"));
    if (request.code == 183) body += link_element("Ring180", str("false"));
    body += link_element("StateReason", request.reason);
    body += optional_link_element("Picture", request.picture);
    body += flag_element("Moderator", request.moderator);
    body += "</sns:SetDialogState>";
    send_to_morvek(body);
}

void send_set_dialog_cid(const str& call_id, const str& caller_id)
{
    send_to_morvek(str("<sns:SetDialogCID>") + link_element("CallID", call_id) + link_element("CallerId", caller_id) +
                   "</sns:SetDialogCID>");
}
