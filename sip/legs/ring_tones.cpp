// The ring-tone header of an outgoing INVITE, from the ring-tone table.
#include "sip/legs/ring_tones.h"

#include <map>

#include "core/pattern/regex.h"
#include "prov/ring_tones.h"
#include "prov/template_variables.h"
#include "runtime/log/log.h"
#include "sip/message/sip_message.h"

namespace {

const char* header_name(ringtone_entry::kind_type kind)
{
    switch (kind) {
    case ringtone_entry::call_info: return "Call-Info";
    case ringtone_entry::answer_mode: return "Answer-Mode";
    default: return "Alert-Info";
    }
}

// The pattern with each letter outside a class written as a class of both
// cases: the expression engine folds case only inside classes, and a make's
// User-Agent is matched without regard to case.
str case_blind(const str& pattern)
{
    str result;
    bool in_class = false;
    for (int i = 0; i < pattern.length(); i++) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.length()) {
            result += c;
            result += pattern[++i];
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            result += c;
            continue;
        }
        if (c == '[') {
            in_class = true;
            result += c;
            // A leading "]" (or "^]") belongs to the class.
            if (i + 1 < pattern.length() && pattern[i + 1] == '^') result += pattern[++i];
            if (i + 1 < pattern.length() && pattern[i + 1] == ']') result += pattern[++i];
            continue;
        }
        const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (lower >= 'a' && lower <= 'z') {
            result += '[';
            result += lower;
            result += char(lower - 'a' + 'A');
            result += ']';
        } else {
            result += c;
        }
    }
    return result;
}

}  // namespace

void add_ring_tone_header(sip_message& invite, const str& ring_tone, const str& user_agent)
{
    auto found = ringtones.find(ring_tone);
    if (found != ringtones.end()) {
        for (const ringtone_entry::vendor& entry : found->second.vendors) {
            // An empty match (a pattern such as "x*") says nothing about the
            // device.
            if (!entry.user_agent_pattern.empty() &&
                regex_search(user_agent, case_blind(entry.user_agent_pattern), true).empty())
                continue;
            if (entry.header.empty()) return;
            sip_uri from_uri = invite.from.addr_spec();
            sip_uri to_uri = invite.to.addr_spec();
            const std::map<str, str> variables = {
                {str("from-uri"), from_uri.serialize()},
                {str("to-uri"), to_uri.serialize()},
                {str("domain"), to_uri.get_host()},
            };
            invite.add_other_header(str(header_name(entry.kind)), expand_variables(entry.header, variables));
            return;
        }
    }
    if (log_enabled(log_category::SIP, 3)) {
        log_add_message(log_category::SIP, 3, 0,
                        str::sprintf("Could not find ringtone in ringtones.xml %s", str::make_arg(ring_tone)), str());
    }
}
