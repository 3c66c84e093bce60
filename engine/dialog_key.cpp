// The CallID rule of the engine's commands.
#include "engine/dialog_key.h"

#include <cstdint>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/transaction/leg_slot.h"

dialog_key_duties dialog_key_hooks;
VANTREL_BOUNDARY(dialog_key_hooks, slot_of_call_id)

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Optional blanks, an optional "-", at least one digit, optional blanks and
// nothing else. A value beyond the int range is kept at its edge, which is
// out of range as a slot all the same.
bool read_decimal(const str& text, int& value)
{
    const int n = text.length();
    int i = 0;
    while (i < n && is_blank(text[i])) i++;
    bool negative = false;
    if (i < n && text[i] == '-') {
        negative = true;
        i++;
    }
    const int digits_start = i;
    int64_t magnitude = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (text[i] - '0');
        i++;
    }
    if (i == digits_start) return false;
    while (i < n && is_blank(text[i])) i++;
    if (i != n) return false;
    if (magnitude > INT32_MAX) magnitude = negative ? int64_t(INT32_MAX) + 1 : INT32_MAX;
    value = int(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

int lookup_index(const str& call_id)
{
    srv_run_mutex.must_own("lookup_index", 0);
    int slot = -1;
    read_decimal(call_id, slot);
    if (dialog_key_hooks.slot_of_call_id) {
        const int by_call_id = dialog_key_hooks.slot_of_call_id(call_id);
        if (by_call_id >= 0) slot = by_call_id;
    }
    if (slot >= 0 && slot < call_leg_slots) return slot;
    if (log_enabled(log_category::SIP, 3))
        log_add_message(log_category::SIP, 3, 0,
                        str::sprintf("lookup_index error: Call port index is %d", str::make_arg(slot)), empty_str);
    return -1;
}

int lookup_proven_index(const str& call_id, const str& proof, bool* taken)
{
    if (taken != nullptr) *taken = false;
    if (proof.empty()) return lookup_index(call_id);
    srv_run_mutex.must_own("lookup_proven_index", 0);
    int slot = -1;
    if (read_decimal(call_id, slot) && slot_holds_call(slot, proof)) return slot;
    if (dialog_key_hooks.slot_of_call_id) {
        const int by_call_id = dialog_key_hooks.slot_of_call_id(call_id);
        if (by_call_id >= 0 && slot_holds_call(by_call_id, proof)) return by_call_id;
    }
    const int named = lookup_index(call_id);
    if (taken != nullptr) *taken = slot_holds_a_leg(named);
    if (log_enabled(log_category::SIP, 5))
        log_add_message(log_category::SIP, 5, 0,
                        str::sprintf("Call port %s no longer holds call %s: command ignored", str::make_arg(call_id),
                                     str::make_arg(proof)),
                        empty_str);
    return -1;
}
