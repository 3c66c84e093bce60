// The ring-tone table and its loader: the lenient XML reading of the tones
// and their vendor rules, applied in one step.
#include "prov/ring_tones.h"

#include <utility>
#include <vector>

#include "core/xml/xml_tree.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"

std::map<str, ringtone_entry>& ringtones = *new std::map<str, ringtone_entry>;

int ringtone_entries_size()
{
    mutex_guard guard(srv_run_mutex);
    return int(ringtones.size());
}
str& ringtone_intercom = *new str;
str& ringtone_internal = *new str;
str& ringtone_external = *new str;

namespace {

ringtone_entry::kind_type header_kind(const str& type)
{
    const str lower = type.to_lower();
    if (lower == "answer-mode") return ringtone_entry::answer_mode;
    if (lower == "call-info") return ringtone_entry::call_info;
    return ringtone_entry::alert_info;
}

struct read_tone {
    str name;
    str type;
    ringtone_entry entry;
};

}  // namespace

void load_ring_description(const str& text)
{
    const xml_tree root(text, true);
    if (root.get_name() != "ringtones") return;
    std::vector<read_tone> tones;
    str rest = root.get_body();
    xml_tree element(false);
    while (xml_next_child(rest, element)) {
        if (element.get_name() != "tone") continue;
        read_tone tone;
        tone.name = element.get_attribute(str("name"));
        tone.type = element.get_attribute(str("type"));
        tone.entry.intercom = tone.type == "intercom";
        str rules = element.get_body();
        xml_tree child(false);
        while (xml_next_child(rules, child)) {
            if (child.get_name() != "vendor") continue;
            ringtone_entry::vendor rule;
            rule.kind = header_kind(child.get_attribute(str("type")));
            rule.user_agent_pattern = child.get_attribute(str("ua"));
            rule.header = child.get_value();
            tone.entry.vendors.push_back(std::move(rule));
        }
        if (!tone.name.empty()) tones.push_back(std::move(tone));
    }
    // The engine reads the table under its own mutex: the new table is built
    // aside and swapped in at once, together with the intercom tone.
    std::map<str, ringtone_entry> table;
    str intercom;
    {
        mutex_guard guard(srv_run_mutex);
        table = ringtones;
        intercom = ringtone_intercom;
    }
    for (const read_tone& tone : tones) {
        table[tone.name] = tone.entry;
        if (tone.entry.intercom) intercom = tone.name;
        else if (tone.type == "internal") ringtone_internal = tone.name;
        else if (tone.type == "external") ringtone_external = tone.name;
    }
    mutex_guard guard(srv_run_mutex);
    ringtones.swap(table);
    ringtone_intercom = intercom;
}

std::map<str, pnp_dialplan>& pnp_dialplans = *new std::map<str, pnp_dialplan>;
str& pnp_default_dialplan = *new str;

namespace {

// Never reset, so a plan loaded again moves behind the plans loaded before.
int dialplan_counter = 1;

}  // namespace

void load_dialplan_description(const str& text)
{
    const xml_tree root(text, true);
    if (root.get_name() != "dialplans") return;
    pnp_default_dialplan = root.get_attribute(str("default"));
    str rest = root.get_body();
    xml_tree element(false);
    while (xml_next_child(rest, element)) {
        if (element.get_name() != "plan") continue;
        const str name = element.get_attribute(str("name")).to_lower();
        if (name.empty()) continue;
        pnp_dialplan& plan = pnp_dialplans[name];
        plan.patterns.clear();
        plan.order = dialplan_counter++;
        const str style = element.get_attribute(str("style")).to_lower();
        if (style == "nanpa") plan.style = 1;
        else if (style == "row") plan.style = 2;
        str vendors = element.get_body();
        xml_tree child(false);
        while (xml_next_child(vendors, child)) {
            if (child.get_name() != "vendor") continue;
            plan.patterns.push_back({child.get_attribute(str("pattern")), child.get_value()});
        }
    }
}

str get_dialplan(const str& plan_name, const str& vendor)
{
    auto found = pnp_dialplans.find(plan_name);
    if (found == pnp_dialplans.end()) found = pnp_dialplans.find(pnp_default_dialplan);
    if (found == pnp_dialplans.end()) return str();
    const str wanted = vendor.to_lower();
    for (const pnp_dialplan::vendor_pattern& pattern : found->second.patterns) {
        if (pattern.pattern.to_lower() != wanted) continue;
        if (log_enabled(log_category::GENERAL, 8))
            log_add_message(log_category::GENERAL, 8, 0,
                            str::sprintf("get_dialplan: Vendor %s, plan name %s, string %s", str::make_arg(vendor),
                                         str::make_arg(plan_name), str::make_arg(pattern.plan)),
                            empty_str);
        return pattern.plan;
    }
    if (log_enabled(log_category::PROV, 7))
        log_add_message(log_category::PROV, 7, 0,
                        str::sprintf("Could not find a dial plan for vendor %s", str::make_arg(vendor)), empty_str);
    return str();
}
