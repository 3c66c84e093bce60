// Which codecs a port offers or answers with: the available list (codecs)
// built from the port's preference, what the partner leg's peer listed and
// what this leg's peer accepts, and the preference the commands set.
// srv_run_mutex held.
#include <set>

#include "core/text/string_constants.h"
#include "core/text/text_utils.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/log/log.h"
#include "runtime/settings/engine_settings.h"

namespace {

const str s_blank(" ");
const str s_trim_set(" \t\r\n");

// In offer states 0 (nothing exchanged) and 3 (our offer unanswered) the
// peer's payload map does not say what it accepts.
bool peer_listed(int offer_state) { return offer_state != 0 && offer_state != 3; }

// Our answer went out (provisionally or finally): that leg's own offer/answer
// round is over, so it can take a new offer.
bool answered(int offer_state) { return offer_state == 4 || offer_state == 5; }

// The re-INVITE lines go to the system log and the domain log of the port
// the command named, whichever leg is re-offered.
void log_reinvite(const call_port& port, int level, const char* text)
{
    const str line(text);
    log_add_with_domain(log_category::SIP, level, port.domain, line);
}

// The available list being built: codecs appended in order, the codecs
// already decided, and telephone-event held back for the end.
struct codec_list_builder {
    call_port& port;
    std::set<int> handled;
    int telephone_event = -1;

    void take(int codec_number) REQUIRES(srv_run_mutex)
    {
        if (codec_number == codec_id::telephone_event) {
            telephone_event = codec_number;
        } else {
            port.codecs.push_back(codec_number);
            log_port(port, log_category::MEDIA, 9,
                     str::sprintf("Adding codec %s to available list", str::make_arg(codec_name(codec_number))));
        }
        handled.insert(codec_number);
    }
    bool done(int codec_number) const { return handled.count(codec_number) != 0; }
};

}  // namespace

void call_port::update_codec_list()
{
    codecs.clear();
    codec_list_builder list{*this, {}, -1};

    // The partner's peer comes first: a codec both peers share can be
    // relayed without transcoding.
    if (valid_port_slot(codec_hint)) {
        const call_port& partner = call_ports()[codec_hint];
        if (peer_listed(partner.offer_state)) {
            for (int codec_number : preferred_codecs) {
                if (partner.payload_map.get_payload_type(codec_number) == -1) continue;
                if (!list.done(codec_number)) list.take(codec_number);
            }
        }
    }
    for (int codec_number : preferred_codecs) {
        if (!peer_listed(offer_state) || payload_map.get_payload_type(codec_number) != -1) {
            if (!list.done(codec_number)) list.take(codec_number);
        } else {
            log_port(*this, log_category::MEDIA, 9,
                     str::sprintf("Connected device does not support codec %s",
                                  str::make_arg(codec_name(codec_number))));
        }
    }
    // Telephone-event alone is no way to talk.
    if (list.telephone_event >= 0 && !codecs.empty()) codecs.push_back(list.telephone_event);

    if (codecs.empty()) {
        log_port(*this, log_category::MEDIA, 3,
                 str::sprintf("Update codecs preference size %d, available codecs list is empty",
                              str::make_arg(int(preferred_codecs.size()))));
    } else {
        log_port(*this, log_category::MEDIA, 9,
                 str::sprintf("Update codecs preference size %d, available codecs size %d",
                              str::make_arg(int(preferred_codecs.size())), str::make_arg(int(codecs.size()))));
    }
}

void call_port::set_codec_preference(const str& names, bool lock, const str& mode)
{
    if (!names.empty()) {
        preferred_codecs.clear();
        str rest = names;
        while (!rest.empty()) {
            const int codec_number = codec_from_name(rest.field(0, ' '));
            if (codec_number >= 0) preferred_codecs.push_back(codec_number);
            const str next = rest.fields_from(1, ' ').trim(s_trim_set);
            // A line break ends a field without starting the next one; a
            // text that did not shrink would never end the loop.
            if (next.length() >= rest.length()) break;
            rest = next;
        }
        preferred_codecs.push_back(codec_id::telephone_event);
        log_port(*this, log_category::MEDIA, 7,
                 str::sprintf("Set codecs to %s preference count %d", str::make_arg(names),
                              str::make_arg(int(preferred_codecs.size()))));
    } else {
        preferred_codecs = codec_preference;
        log_port(*this, log_category::MEDIA, 7,
                 str::sprintf("Set codec preference count %d", str::make_arg(int(preferred_codecs.size()))));
    }
    codec_lock = lock;
    dtmf_mode = mode;
}

bool call_port::can_reinvite() const
{
    if (state_code < 200 || destinations.size() != 1) return false;
    const int other = *destinations.begin();
    return valid_port_slot(other) && call_ports()[other].get_state_code() >= 200;
}

void call_port::reinvite()
{
    if (destinations.size() != 1) {
        log_reinvite(*this, 5, "Re-INVITE is not possible because there is no other side");
        return;
    }
    const int other_slot = *destinations.begin();
    if (!valid_port_slot(other_slot)) {
        log_reinvite(*this, 5, "Cannot perform Re-INVITE");
        return;
    }
    call_port& other = call_ports()[other_slot];
    int target = -1;
    const bool this_trunk = !trunk_name.empty();
    const bool other_trunk = !other.trunk_name.empty();
    if (this_trunk && other_trunk) {
        log_reinvite(*this, 5, "Re-INVITE on trunk");
        if (srv_read_registry(setting::trunk_reinvite) == "true") target = index;
    } else if (this_trunk) {
        target = other_slot;
    } else if (other_trunk) {
        target = index;
    } else if (answered(offer_state)) {
        target = other_slot;
    } else if (answered(other.offer_state)) {
        target = index;
    }
    if (!valid_port_slot(target)) {
        log_reinvite(*this, 5, "Cannot perform Re-INVITE");
        return;
    }
    call_port& port = call_ports()[target];
    if (port.offer_state == 3 && !port.peer_supports[3]) {
        log_reinvite(*this, 5, "Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)");
        return;
    }
    log_reinvite(*this, 7, "Performing Re-INVITE");
    port.update_codec_list();
    port.local_sdp.session_version = increment_number(port.local_sdp.session_version);
    port.update_local_sdp();
    if (call_port_hooks.send_codec_update != nullptr) call_port_hooks.send_codec_update(target);
}
