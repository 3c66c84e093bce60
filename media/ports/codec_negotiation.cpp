// Which codecs a port offers or answers with: the available list (codecs)
// built from the port's preference, what the partner leg's peer listed and
// what this leg's peer accepts, and the preference the commands set.
// srv_run_mutex held.
#include <set>

#include "core/text/string_constants.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/log/log.h"

namespace {

const str s_blank(" ");
const str s_trim_set(" \t\r\n");

// In offer states 0 (nothing exchanged) and 3 (our offer unanswered) the
// peer's payload map does not say what it accepts.
bool peer_listed(int offer_state) { return offer_state != 0 && offer_state != 3; }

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
