// Builders of the dialog commands. Every outside text is escaped for the
// envelope; the element order is the one the engine's readers expect.
#include "ctrl/dialog_commands.h"

#include "ctrl/dialog_events.h"
#include "ctrl/prompt_files.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "server/link_messages.h"

namespace {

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
        const str before = call_leg_at(leg).state();
        set_leg_state(leg, call_leg_at(leg).inbound() ? str("ringback") : str("alerting"));
        // Ringing back to a caller is set here only, below the call logic
        // whose own changes tell CTI monitors and busy lamps; the answer's
        // change to "connected" the call logic reports itself when it joins
        // the legs.
        if (call_leg_at(leg).state() != before && dialog_event_hooks.leg_state_changed)
            dialog_event_hooks.leg_state_changed(leg);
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

str leg_proof(const str& key)
{
    const int leg = find_leg_by_key(key);
    return leg == 0 ? str() : call_leg_at(leg).cid();
}

std::vector<str> leg_proofs(const std::vector<str>& keys)
{
    std::vector<str> proofs;
    bool any = false;
    for (const str& key : keys) {
        proofs.push_back(leg_proof(key));
        any = any || !proofs.back().empty();
    }
    if (!any) proofs.clear();
    return proofs;
}

int get_max_call_duration(int domain)
{
    if (domain > 0) {
        const int own = domains.get(domain, domains_col::max_call_duration).to_int();
        if (own > 0) return own;
    }
    return registry_value(setting::max_call_duration).to_int();
}

void send_set_dialog_policy(bool admitted, bool trunk, int domain, const str& call_id, const str& trusted,
                            const str& realm, const str& user, const str& password)
{
    if (!admitted) {
        // The engine then admits the request only where empty passwords are
        // allowed.
        link_send(dialog_policy_refusal_command{.call_id = call_id, .found = false});
        return;
    }
    link_send(set_dialog_policy_command{.call_id = call_id,
                                        .found = true,
                                        .trusted = trusted,
                                        .realm = realm,
                                        .user = user,
                                        .password = password,
                                        .trunk = trunk,
                                        .domain = domain,
                                        .duration = get_max_call_duration(domain)});
}

void send_set_dialog_credentials(const str& call_id, const str& user, const str& password)
{
    link_send(set_dialog_credentials_command{.call_id = call_id, .user = user, .password = password});
}

void send_start_dialog(const start_dialog_request& request)
{
    link_send(start_dialog_command{.call_id = request.call_id,
                                   .domain = request.domain,
                                   .trunk = request.trunk,
                                   .registration = request.registration,
                                   .other_side = request.other_side.empty() ? std::nullopt
                                                                            : std::optional<str>(request.other_side),
                                   .secure = request.secure,
                                   .user = request.user,
                                   .password = request.password,
                                   .uri = request.uri,
                                   .from = request.from,
                                   .to = request.to,
                                   .outbound_proxy = request.outbound_proxy,
                                   .ppi = request.ppi,
                                   .pai = request.pai,
                                   .rpi = request.rpi,
                                   .privacy = request.privacy,
                                   .pcv = request.pcv,
                                   .alert_info = request.alert_info,
                                   .picture = request.picture,
                                   .diversion = request.diversion,
                                   .accept_redirect = request.accept_redirect,
                                   .disa = request.disa,
                                   .codecs = request.codecs,
                                   .codec_lock = request.codec_lock,
                                   .dtmf_mode = request.dtmf_mode,
                                   .user_header = request.user_header,
                                   .max_forwards = request.max_forwards});
}

void send_start_dialog_media(int domain, const str& call_id, const str& media_destination,
                             const str& display_name, const str& codec)
{
    link_send(start_media_dialog_command{.call_id = call_id,
                                         .media_destination = media_destination,
                                         .to = display_name,
                                         .codecs = codec,
                                         .domain = domain,
                                         .duration = get_max_call_duration(domain)});
}

void send_set_codecs(const str& call_id, const str& codecs, bool codec_lock, const str& dtmf_mode)
{
    link_send(
        set_codecs_command{.call_id = call_id,
                           .codecs = codecs,
                           .codec_lock = codec_lock,
                           .dtmf_mode = dtmf_mode,
                           .proof = leg_proof(call_id)});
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
    link_send(set_dialog_state_command{.call_id = call_id,
                                       .duration = get_max_call_duration(domain),
                                       .play_file = prompts,
                                       .play_loop = request.loop,
                                       .play_alert = request.alert,
                                       .conference = request.conference,
                                       .cache = request.cache,
                                       .code = request.code,
                                       .ring_180 = str(request.code == 180   ? "true"
                                                       : request.code == 183 ? "false"
                                                                             : ""),
                                       .reason = request.reason,
                                       .picture = request.picture,
                                       .moderator = request.moderator,
                                       .proof = leg_proof(call_id)});
}

void send_set_dialog_cid(const str& call_id, const str& caller_id)
{
    link_send(set_dialog_cid_command{.call_id = call_id, .caller_id = caller_id, .proof = leg_proof(call_id)});
}
