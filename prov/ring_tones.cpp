// The ring-tone table and its loader: the lenient XML reading of the tones
// and their vendor rules, applied in one step.
#include "prov/ring_tones.h"

#include <utility>
#include <vector>

#include "core/xml/xml_tree.h"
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
    mutex_guard guard(srv_run_mutex);
    for (const read_tone& tone : tones) {
        ringtones[tone.name] = tone.entry;
        if (tone.entry.intercom) ringtone_intercom = tone.name;
        else if (tone.type == "internal") ringtone_internal = tone.name;
        else if (tone.type == "external") ringtone_external = tone.name;
    }
}
