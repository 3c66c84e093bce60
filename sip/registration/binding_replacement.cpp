// The decision whether a new contact takes an older binding's place, and its
// application to the answered bindings of one address of record.
#include "sip/registration/binding_replacement.h"

#include <vector>

#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/message/from_to_spec.h"
#include "sip/registration/reg_in.h"

namespace {

// An instance as devices write it, "<urn:uuid:...>" in quotes; the URN is
// compared without its quotes and, as UUIDs are hex, ignoring case.
str plain_instance(const str& value)
{
    str text = value.trim(str(" \t"));
    if (text.length() >= 2 && text[0] == '"' && text[text.length() - 1] == '"')
        text = text.midstr(1, text.length() - 2);
    return text.trim(str(" \t"));
}

bool names_flow(const bound_contact& contact)
{
    return !contact.instance.empty() && !contact.reg_id.empty();
}

// Requests reach both contacts the same way: both at their URI, or both
// over flows from one transport, address and port.
bool reached_alike(const bound_contact& a, const bound_contact& b)
{
    if (a.flow != b.flow) return false;
    return !a.flow || a.source == b.source;
}

}  // namespace

bool replaces_binding(const bound_contact& arriving, const bound_contact& kept)
{
    if (names_flow(arriving)) {
        return names_flow(kept) && plain_instance(arriving.instance).equals_nocase(plain_instance(kept.instance)) &&
               arriving.reg_id.trim(str(" \t")) == kept.reg_id.trim(str(" \t"));
    }
    if (names_flow(kept)) return false;
    return arriving.uri == kept.uri && reached_alike(arriving, kept);
}

bool registers_own_address(const from_to_spec& from, const from_to_spec& to)
{
    const sip_uri& from_address = from.addr_spec();
    const sip_uri& to_address = to.addr_spec();
    return !from_address.get_user().empty() && from_address.get_user() == to_address.get_user() &&
           from_address.get_host() == to_address.get_host();
}

bound_contact bound_contact_of(const reg_in& binding, const from_to_spec& contact)
{
    bound_contact made;
    made.uri = contact.addr_spec();
    made.instance = contact.get_parameter(str("+sip.instance"));
    made.reg_id = contact.get_parameter(str("reg-id"));
    made.flow = binding.flow;
    made.source = binding_source_text(binding.transport, binding.source);
    return made;
}

bound_contact bound_contact_of(const reg_in& binding)
{
    if (binding.route_set.empty()) return bound_contact();
    return bound_contact_of(binding, binding.route_set.back().value());
}

int end_replaced_bindings(const reg_in& binding, const from_to_spec& contact)
{
    srv_run_mutex.must_own();
    const bound_contact arriving = bound_contact_of(binding, contact);
    // Ending a binding changes the index: the keys are collected first.
    std::vector<str> replaced;
    const auto range = aor_bindings.equal_range(aor_index_key(binding));
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second == binding.key) continue;
        const auto found = reg_ins.find(entry->second);
        if (found == reg_ins.end()) continue;
        const reg_in& kept = found->second;
        if (!kept.event.empty() || kept.route_set.empty()) continue;
        // The index groups addresses of record ignoring case; the user part
        // is compared as written.
        if (sip_uri(kept.aor) != sip_uri(binding.aor)) continue;
        if (replaces_binding(arriving, bound_contact_of(kept))) replaced.push_back(kept.key);
    }
    for (const str& key : replaced) {
        if (binding_log_wanted(binding, log_category::REGISTER, 5)) {
            binding_log(binding, log_category::REGISTER, 5,
                        str::sprintf("Registration %s takes the place of %s at the same contact",
                                     str::make_arg(binding.key), str::make_arg(key)));
        }
        reg_in_expired(key);
    }
    return int(replaced.size());
}
