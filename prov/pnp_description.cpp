// Loading of the plug-and-play description: the lenient XML reading of the
// root and its file elements, applied to pnp_entries in one step.
#include "prov/pnp_description.h"

#include <utility>
#include <vector>

#include "core/xml/xml_tree.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

std::map<str, pnp_entry>& pnp_entries = *new std::map<str, pnp_entry>;

int pnp_entries_size()
{
    mutex_guard guard(srv_run_mutex);
    return int(pnp_entries.size());
}

namespace {

// The child elements of a body, each with its name in lower case. Text
// between elements, comments and processing instructions name nothing.
template <typename visit>
void for_each_child(const str& body, visit&& each)
{
    str rest = body;
    while (!rest.empty()) {
        const int before = rest.length();
        const str element = xml_cut_element(rest);
        const xml_tree child(element.trim(whitespace_str), false);
        const str name = child.get_name();
        if (!name.empty() && name[0] != '!' && name[0] != '?') each(name.to_lower(), child);
        if (rest.length() >= before) break;
    }
}

pnp_entry read_file_element(const xml_tree& file)
{
    pnp_entry entry;
    for_each_child(file.get_body(), [&entry](const str& name, const xml_tree& child) {
        // The text as written, entities replaced and not trimmed; a later
        // element of the same name wins.
        if (name == "pnp-vendor") entry.pnp_vendor = child.get_value();
        else if (name == "pnp-model") entry.pnp_model = child.get_value();
        else if (name == "pnp-version") entry.pnp_version = child.get_value();
        else if (name == "pnp-url") entry.pnp_url = child.get_value();
        else if (name == "pnp-content-type") entry.pnp_content_type = child.get_value();
    });
    return entry;
}

}  // namespace

void load_pnp_description(const str& text)
{
    const xml_tree root(text, true);
    if (root.get_name() != "plug-and-play") return;
    std::vector<std::pair<str, pnp_entry>> files;
    for_each_child(root.get_body(), [&files](const str& name, const xml_tree& child) {
        if (name == "file") files.emplace_back(child.get_attribute(str("name")), read_file_element(child));
    });
    mutex_guard guard(srv_run_mutex);
    for (auto& [name, entry] : files) pnp_entries[name] = entry;
}
