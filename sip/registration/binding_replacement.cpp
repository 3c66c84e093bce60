// The decision whether a new contact takes an older binding's place, and its
// application to the answered bindings of one address of record.
#include "sip/registration/binding_replacement.h"

#include <optional>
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

// The text holds the pattern (lower case), letters compared ignoring case.
bool holds_ignoring_case(const str& text, const str& pattern)
{
    const int n = text.length();
    const int m = pattern.length();
    const unsigned char* t = text.peek_bytes();
    const unsigned char* p = pattern.peek_bytes();
    for (int at = 0; at + m <= n; at++) {
        int i = 0;
        while (i < m && (t[at + i] | (t[at + i] >= 'A' && t[at + i] <= 'Z' ? 0x20 : 0)) == p[i]) i++;
        if (i == m) return true;
    }
    return false;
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

// The index groups addresses of record ignoring case; the user part is
// compared as written, so a text that differs is parsed (once for this
// binding's own address, kept in own_aor).
bool same_address_of_record(const reg_in& kept, const reg_in& binding, std::optional<sip_uri>& own_aor)
{
    if (kept.aor == binding.aor) return true;
    if (!own_aor) own_aor.emplace(binding.aor);
    return sip_uri(kept.aor) == *own_aor;
}

// Ends the bindings of those keys, each with its line in the binding's log
// (format names the arriving binding, then the one that ends).
void end_bindings(const reg_in& binding, const std::vector<str>& keys, const char* format) REQUIRES(srv_run_mutex)
{
    for (const str& key : keys) {
        if (binding_log_wanted(binding, log_category::REGISTER, 5))
            binding_log(binding, log_category::REGISTER, 5,
                        str::sprintf(format, str::make_arg(binding.key), str::make_arg(key)));
        reg_in_expired(key);
    }
}

// Runs visit for each other REGISTER binding of the binding's address of
// record that holds a contact (the answered ones, which aor_bindings keeps).
template <typename visitor>
void for_each_other_contact_binding(const reg_in& binding, visitor&& visit) REQUIRES(srv_run_mutex)
{
    const auto range = aor_bindings.equal_range(aor_index_key(binding));
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second == binding.key) continue;
        const auto found = reg_ins.find(entry->second);
        if (found == reg_ins.end()) continue;
        const reg_in& kept = found->second;
        if (!kept.event.empty() || kept.route_set.empty()) continue;
        visit(kept);
    }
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
    // Ending a binding changes the index: the keys are collected first.
    std::vector<str> replaced;
    // Built at the first binding that could be replaced: an address of
    // record holding only this binding costs no parse at all.
    std::optional<bound_contact> arriving;
    str arriving_host_port;
    // The user (decoded), host and port as an equal URI writes them unless
    // its text escapes something: phones behind one border controller share
    // host and port and differ by user alone.
    str arriving_user_host;
    std::optional<sip_uri> own_aor;
    for_each_other_contact_binding(binding, [&](const reg_in& kept) {
        if (!arriving) {
            arriving = bound_contact_of(binding, contact);
            arriving_host_port = arriving->uri.get_host_port();
            const str user = arriving->uri.get_user();
            if (!user.empty())
                arriving_user_host = user.to_lower() + str("@") + arriving_host_port;
        }
        // The cheapest facts first, each one the decision needs: how
        // requests reach both contacts, then the text of the kept contact,
        // which must hold the arriving URI's host and port (an equal URI
        // spells them alike but for case) or, for an outbound flow, a reg-id.
        // Only a binding that passes them all is parsed.
        const str& kept_text = kept.route_set.back().value_text();
        if (!names_flow(*arriving)) {
            if (kept.flow != binding.flow) return;
            if (binding.flow && !(kept.source == binding.source && kept.transport == binding.transport)) return;
            const bool plain = !arriving_user_host.empty() && !kept_text.contains('%');
            if (!holds_ignoring_case(kept_text, plain ? arriving_user_host : arriving_host_port)) return;
        } else if (!holds_ignoring_case(kept_text, str("reg-id"))) {
            return;
        }
        if (!same_address_of_record(kept, binding, own_aor)) return;
        if (replaces_binding(*arriving, bound_contact_of(kept))) replaced.push_back(kept.key);
    });
    end_bindings(binding, replaced, "Registration %s takes the place of %s at the same contact");
    return int(replaced.size());
}

int end_address_bindings(const reg_in& binding)
{
    srv_run_mutex.must_own();
    std::vector<str> ended;
    std::optional<sip_uri> own_aor;
    for_each_other_contact_binding(binding, [&](const reg_in& kept) {
        if (!same_address_of_record(kept, binding, own_aor)) return;
        ended.push_back(kept.key);
    });
    end_bindings(binding, ended, "Registration %s ends %s with all the contacts of its address");
    return int(ended.size());
}
