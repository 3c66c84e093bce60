// Branches and tags drawn at random, and the records that give a repeated
// request, an ACK or a CANCEL the value its transaction already has.

#include "sip/transaction/branch_tag.h"

#include <deque>
#include <unordered_map>

#include "core/pattern/quoted_string.h"
#include "core/string/str.h"
#include "core/string/str_hash.h"
#include "core/text/random.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/settled_packet.h"

namespace {

const str branch_prefix(";branch=z9hG4bK-");

// The tags given to requests answered outside a dialog, by transaction key,
// with the order they were given in (which is also the order they expire
// in, since every one is kept equally long). Hashed: the keys of one phone's
// requests share their Call-ID and From tag, which an ordered map would
// compare byte by byte at every step down its thousands of keys.
struct answer_tags_store {
    struct kept {
        str tag;
        rtimestamp due;
    };
    using keys = std::unordered_map<str, kept, str_hash>;
    keys by_key;
    // Entries stay where they are while others come and go.
    std::deque<keys::value_type*> order;
};

answer_tags_store& answer_tags()
{
    static auto& store = *new answer_tags_store;
    return store;
}

void drop_oldest_answer_tags(answer_tags_store& store, const rtimestamp& now)
{
    while (!store.order.empty() &&
           (int(store.order.size()) >= answer_tag_limit || !(now < store.order.front()->second.due))) {
        // A copy: the entry's own key must not name what is being erased.
        const str key = store.order.front()->first;
        store.order.pop_front();
        store.by_key.erase(key);
    }
}

str transaction_key(const sip_message& request)
{
    str key = request.call_id;
    key += '\n';
    key += request.from.tag();
    key += '\n';
    if (!request.vias.empty()) key += request.vias.front();
    key += '\n';
    key += str(static_cast<unsigned int>(request.cseq), 1);
    key += request.method;
    return key;
}

// The branch of the newest INVITE we sent with this Call-ID, From tag and
// CSeq number that still has a record; empty when none has.
str kept_invite_branch(const sip_message& request) REQUIRES(srv_run_mutex)
{
    str branch;
    auto [first, last] = pending_packets_by_callid.equal_range(request.call_id);
    for (auto entry = first; entry != last; ++entry) {
        if (const pending_packet* full = find_pending_packet(entry->second)) {
            const sip_message& sent = full->message;
            if (sent.is_request && sent.method == "INVITE" && sent.cseq == request.cseq &&
                sent.from.tag() == request.from.tag() && !sent.branch.empty())
                branch = sent.branch;
        } else if (const settled_packet* settled = find_settled_packet(entry->second)) {
            if (settled->is_request && settled->method() == "INVITE" && settled->cseq == request.cseq &&
                settled->from_tag() == request.from.tag() && !settled->branch().empty())
                branch = settled->branch();
        }
    }
    return branch;
}

}  // namespace

str new_tag()
{
    return random_string(16);
}

str request_branch(const sip_message& request)
{
    if (request.invite_ack) {
        const str kept = kept_invite_branch(request);
        if (!kept.empty()) return kept;
    }
    return branch_prefix + random_string(32);
}

str answer_tag(const sip_message& request)
{
    srv_run_mutex.must_own("answer_tag", 0);
    answer_tags_store& store = answer_tags();
    const rtimestamp now = rtimestamp::now();
    const str key = transaction_key(request);
    auto found = store.by_key.find(key);
    if (found != store.by_key.end() && now < found->second.due) return found->second.tag;
    // Every entry is kept equally long, so an expired one found here is
    // among the oldest and goes with them.
    drop_oldest_answer_tags(store, now);
    rtimestamp due = now;
    due += rtimestamp::ms2ticks(answer_tag_keep_ms);
    const auto entry = store.by_key.emplace(key, answer_tags_store::kept{new_tag(), due}).first;
    store.order.push_back(&*entry);
    return entry->second.tag;
}

void tag_answer(sip_message& request)
{
    request.to.set_tag(answer_tag(request));
}

void clear_answer_tags()
{
    answer_tags_store& store = answer_tags();
    store.order.clear();
    store.by_key.clear();
}

str get_via_parameter(const str& via, const str& name)
{
    // The sent-by before the first ';' holds no parameters, and an IPv6
    // reference in it holds ':' but never ';'.
    const unsigned char* p = via.peek_bytes();
    const int length = via.length();
    int start = 0;
    while (start < length && p[start] != ';') start++;
    if (start == length) return str();
    // Empty items of a ";;" run never match a name, so they need no skipping.
    return get_list_parameter(via.midstr(start + 1), name, ';');
}
