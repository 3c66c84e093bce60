// The dialog CSeq counters. NOTIFY numbers are mirrored to the control half,
// which hands them back after a restart (CSeqLoad), so a subscription keeps
// counting upwards; a peer would take a lower number for a stale request.

#include "sip/transaction/dialog_cseq.h"

#include <map>

#include "core/string/str.h"
#include "core/text/random.h"
#include "runtime/log/log.h"
#include "server/link_messages.h"

namespace {

std::map<str, dialog_cseq>& dialog_cseqs = *new std::map<str, dialog_cseq>;

str dialog_key(const str& call_id, const str& tag)
{
    if (tag.empty()) return call_id;
    str key = call_id;
    key += ' ';
    key += tag;
    return key;
}

bool reuses_invite_number(const str& method)
{
    return method == "ACK" || method == "CANCEL";
}

}  // namespace

void create_dialog_cseq(const str& call_id, const str& tag, bool no_mirror)
{
    auto [entry, created] = dialog_cseqs.try_emplace(dialog_key(call_id, tag));
    if (!created) return;
    // Low start values leave room below 2^31 for any realistic dialog.
    entry->second.next_number = random_range(0, 0x8000);
    entry->second.invite_number = 0;
    entry->second.no_mirror = no_mirror;
}

uint32_t next_cseq(const str& method, const str& call_id, const str& tag)
{
    auto entry = dialog_cseqs.find(dialog_key(call_id, tag));
    if (entry == dialog_cseqs.end()) {
        if (method == "NOTIFY" && log_enabled(log_category::SIP, 1)) {
            log_add_message(log_category::SIP, 1, 0,
                            str::sprintf("Unregistered subscription %s (tag=%s)", str::make_arg(call_id),
                                         str::make_arg(tag)),
                            empty_str);
        }
        // No counter is left behind: each request of such a dialog draws anew.
        return random_range(1, max_cseq_number + 1);
    }
    dialog_cseq& counter = entry->second;
    if (reuses_invite_number(method)) return counter.invite_number;
    const uint32_t number = counter.next_number;
    // At the limit the last valid number repeats rather than wrapping to 0,
    // which every peer would refuse as out of order.
    if (counter.next_number < max_cseq_number) counter.next_number++;
    if (method == "INVITE") counter.invite_number = number;
    if (method == "NOTIFY" && !counter.no_mirror) {
        link_post(cseq_set_message{.call_id = call_id, .tag = tag, .number = counter.next_number});
    }
    return number;
}

uint32_t get_dialog_cseq(const str& method, const str& call_id, const str& tag)
{
    auto entry = dialog_cseqs.find(dialog_key(call_id, tag));
    if (entry == dialog_cseqs.end()) return 0;
    return reuses_invite_number(method) ? entry->second.invite_number : entry->second.next_number;
}

bool load_dialog_cseq(const str& call_id, const str& tag, uint32_t number)
{
    if (number > max_cseq_number) {
        if (log_enabled(log_category::SIP, 1)) {
            log_add_message(log_category::SIP, 1, 0,
                            str::sprintf("CSeq %u for %s (tag=%s) out of range, not loaded",
                                         str::make_arg(static_cast<unsigned int>(number)), str::make_arg(call_id),
                                         str::make_arg(tag)),
                            empty_str);
        }
        return false;
    }
    dialog_cseq& counter = dialog_cseqs[dialog_key(call_id, tag)];
    counter.next_number = number;
    counter.invite_number = 0;
    return true;
}

void delete_dialog_cseq(const str& call_id, const str& tag)
{
    dialog_cseqs.erase(dialog_key(call_id, tag));
    link_post(cseq_delete_message{.call_id = call_id, .tag = tag});
}

int dialog_cseqs_size()
{
    return static_cast<int>(dialog_cseqs.size());
}
