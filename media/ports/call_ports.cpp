// The media port table and its index by Call-ID.
#include "media/ports/call_ports.h"

#include "core/string/str.h"
#include "engine/dialog_key.h"
#include "server/engine_messages.h"
#include "media/codecs/audio_thread.h"
#include "media/ports/port_setup.h"
#include "media/ports/rtp_destinations.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "sip/transaction/dialog_cseq.h"

std::multimap<str, int>& call_port_index = *new std::multimap<str, int>;
int next_call_port = 0;
call_port_functions call_port_hooks;
VANTREL_BOUNDARY(call_port_hooks, hangup, send_codec_update)

std::array<call_port, call_leg_slots>& call_ports()
{
    // Made on first use rather than at static initialisation: a record's
    // members (its SDP) use constants of other units.
    static auto& table = *new std::array<call_port, call_leg_slots>;
    return table;
}

namespace {

void log_media(int level, const str& text)
{
    log_add_message(log_category::MEDIA, level, 0, text, empty_str);
}

bool slot_indexed(int slot, str& call_id) REQUIRES(srv_run_mutex)
{
    for (const auto& [key, indexed] : call_port_index) {
        if (indexed != slot) continue;
        call_id = key;
        return true;
    }
    return false;
}

}  // namespace

int allocate_call_port(const str& call_id, const str& local_tag)
{
    srv_run_mutex.must_own("allocate_call_port", 0);
    for (int attempt = 0; attempt < call_leg_slots; attempt++) {
        const int candidate = next_call_port;
        if (++next_call_port >= call_leg_slots) next_call_port = 0;
        call_port& port = call_ports()[candidate];
        if (!port.empty()) continue;
        // A free slot that the index still names would give one Call-ID's
        // traffic to two legs; it is passed over until that entry goes.
        str stale;
        if (slot_indexed(candidate, stale)) {
            if (log_enabled(log_category::MEDIA, 0)) {
                log_media(0, str::sprintf("Port %d: Slot seems to be empty, but Call-ID %s ist still listed (%d ports "
                                          "active)",
                                          str::make_arg(candidate), str::make_arg(stale),
                                          str::make_arg(int(call_port_index.size()))));
            }
            continue;
        }
        call_port_index.emplace(call_id, candidate);
        port.index = candidate;
        create_dialog_cseq(call_id, local_tag, true);
        if (log_enabled(log_category::MEDIA, 6)) {
            log_media(6, str::sprintf("Port %d: Allocating port for SIP Call-ID %s", str::make_arg(candidate),
                                      str::make_arg(call_id)));
        }
        return candidate;
    }
    return -1;
}

int find_port(const str& call_id, const str& from_tag, const str& to_tag)
{
    srv_run_mutex.must_own("find_port", 0);
    auto [first, last] = call_port_index.equal_range(call_id);
    for (auto entry = first; entry != last; ++entry) {
        const int slot = entry->second;
        if (!valid_port_slot(slot)) continue;
        const call_port& port = call_ports()[slot];
        if (!from_tag.empty() && from_tag == port.from.tag()) return slot;
        if (!to_tag.empty() && to_tag == port.to.tag()) return slot;
    }
    return -1;
}

int find_dialog(const str& call_id, const str& local_tag, const str& remote_tag)
{
    srv_run_mutex.must_own("find_dialog", 0);
    if (local_tag.empty() || remote_tag.empty()) return -1;
    auto [first, last] = call_port_index.equal_range(call_id);
    for (auto entry = first; entry != last; ++entry) {
        const int slot = entry->second;
        if (!valid_port_slot(slot)) continue;
        const call_port& port = call_ports()[slot];
        if (port.from.tag() != local_tag) continue;
        if (port.to.tag() == remote_tag || port.route_sets.count(remote_tag) != 0) return slot;
    }
    return -1;
}

int first_port_of(const str& call_id)
{
    auto found = call_port_index.find(call_id);
    return found == call_port_index.end() ? -1 : found->second;
}

void register_call_id_keys()
{
    install_boundary(dialog_key_hooks, {.slot_of_call_id = first_port_of});
}

void erase_call_port(int slot)
{
    srv_run_mutex.must_own("erase_call_port", 0);
    if (!valid_port_slot(slot)) return;
    call_port& port = call_ports()[slot];
    const str call_id = port.call_id;
    const str from_tag = port.from.tag();

    // Those who monitor this call lose what they listen to.
    const std::set<int> listening = port.listeners;
    for (int listener : listening) {
        if (!valid_port_slot(listener)) continue;
        call_port& other = call_ports()[listener];
        log_port(other, log_category::MEDIA, 5, str("Monitored call ended"));
        port.listeners.erase(listener);
        other.detach_obuf(slot, obuf_kind::listen);
        if (call_port_hooks.hangup != nullptr) {
            call_port_hooks.hangup(listener, str("bye"));
        } else if (log_enabled(log_category::MEDIA, 1)) {
            log_media(1, str::sprintf("Port %d: No call legs to hang up the listener", str::make_arg(listener)));
        }
    }
    port.listeners.clear();

    for (int destination : port.destinations) {
        if (!valid_port_slot(destination)) continue;
        call_port& other = call_ports()[destination];
        other.detach_obuf(slot, obuf_kind::relay);
        other.destinations.erase(slot);
        other.destination_serials.erase(slot);
        determine_pt_mode(other);
    }
    port.destinations.clear();
    port.destination_serials.clear();

    // Other legs of the same Call-ID keep their entries.
    auto [first, last] = call_port_index.equal_range(call_id);
    for (auto entry = first; entry != last;) {
        if (entry->second == slot) entry = call_port_index.erase(entry);
        else ++entry;
    }

    port.clear();
    delete_dialog_cseq(call_id, from_tag);
    post_dialog_end(slot);
}

int call_port_map_size()
{
    srv_run_mutex.must_own("call_port_map_size", 0);
    return int(call_port_index.size());
}

int count_legs(int codec)
{
    srv_run_mutex.must_own("count_legs", 0);
    int count = 0;
    for (const auto& entry : call_port_index) {
        if (valid_port_slot(entry.second) && call_ports()[entry.second].send_codec == codec) count++;
    }
    return count;
}

call_port* port_in_use(int slot)
{
    if (!valid_port_slot(slot)) return nullptr;
    call_port& port = call_ports()[slot];
    return port.empty() ? nullptr : &port;
}

void call_port::move_ivr_from(const call_port& other)
{
    call_port& port = *this;
    port.play_list_text = other.play_list_text;
    port.play_list = other.play_list;
    // The copy goes on at the same place; it needs a cache reference of its
    // own, which the other port gives back when it closes its reader.
    port.player = other.player;
    if (port.player.is_open() && port.player.file != "space") read_open(port.player.file, port.play_cache);
    port.play_loop = other.play_loop;
    port.play_alert = other.play_alert;
    port.play_failed = other.play_failed;
    port.analyse_dtmf = other.analyse_dtmf;
    port.moh_vol_val = other.moh_vol_val;
    port.moh_vol_delta = other.moh_vol_delta;
    port.moh_vol_dst = other.moh_vol_dst;
    port.moh_name = other.moh_name;
    port.moh = other.moh;
    if (port.moh.type == moh_file::file_source && port.moh.reader.is_open()) read_open(port.moh.reader.file, true);
    for (int destination : port.destinations) {
        if (valid_port_slot(destination)) call_ports()[destination].detach_obuf(port.index, obuf_kind::relay);
    }
    port.destinations.clear();
    port.destination_serials.clear();
    port.set_conference(other.conference_id);
    port.ring_timer = other.ring_timer;
}
