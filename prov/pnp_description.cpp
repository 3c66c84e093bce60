// Loading of the plug-and-play description: the lenient XML reading of the
// root and its file elements, the parameter rows, and the entries swapped in
// as one new map.
#include "prov/pnp_description.h"

#include <utility>
#include <vector>

#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "prov/pnp_paths.h"
#include "runtime/log/log.h"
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
void for_each_child(const str& body, visit&& each) REQUIRES(ctrl_run_mutex)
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

void read_protocols(const str& list, pnp_entry& entry)
{
    entry.tftp = entry.http = entry.https = false;
    int start = 0;
    for (int i = 0; i <= list.length(); i++) {
        if (i < list.length() && list[i] != ',') continue;
        const str name = list.midstr(start, i - start).trim(str(" \t\r\n")).to_lower();
        start = i + 1;
        if (name == "tftp") entry.tftp = true;
        else if (name == "http") entry.http = true;
        else if (name == "https") entry.https = true;
    }
}

// A parameter of a file: an existing row is only marked active again, so the
// values an administrator edited survive a reload; a new one needs a display
// text and a vendor named before it in its file.
void read_parameter(const xml_tree& parameter, const str& vendor) REQUIRES(ctrl_run_mutex)
{
    const str name = parameter.get_attribute(str("name"));
    if (name.empty()) return;
    int row = pnp_parms.find(pnp_parms_col::name, name);
    if (row <= 0) {
        str value;
        str display;
        for_each_child(parameter.get_body(), [&](const str& child_name, const xml_tree& child) {
            if (child_name == "value") value = child.get_value();
            else if (child_name == "display") display = child.get_value();
        });
        if (display.empty()) return;
        if (vendor.empty()) {
            if (log_enabled(log_category::GENERAL, 2))
                log_add_message(log_category::GENERAL, 2, 0,
                                str::sprintf("No vendor specified for parameter %s", str::make_arg(display)), empty_str);
            return;
        }
        row = pnp_parms.add(false);
        pnp_parms.set(row, pnp_parms_col::name, name, false);
        pnp_parms.set(row, pnp_parms_col::value, value, false);
        pnp_parms.set(row, pnp_parms_col::display, display, false);
        pnp_parms.set(row, pnp_parms_col::vendor, vendor, false);
    }
    pnp_parms.set(row, pnp_parms_col::active, str("true"), true);
}

pnp_entry read_file_element(const xml_tree& file, bool& prefix) REQUIRES(ctrl_run_mutex)
{
    pnp_entry entry;
    entry.encoding = file.get_attribute(str("encoding"));
    entry.resolution = file.get_attribute(str("resolution"));
    entry.category = file.get_attribute(str("category"));
    prefix = false;
    for_each_child(file.get_body(), [&](const str& name, const xml_tree& child) REQUIRES(ctrl_run_mutex) {
        // Texts as written, entities replaced and not trimmed; a later
        // element of the same name wins.
        if (name == "pattern") {
            const str pattern = child.get_value();
            const str mac = child.get_attribute(str("mac"));
            if (!pattern.empty()) entry.patterns[pattern] = mac.empty() ? -1 : mac.to_int();
        } else if (name == "vendor") entry.vendor = child.get_value();
        else if (name == "user-agent") entry.user_agent = child.get_value();
        else if (name == "pnp-vendor") entry.pnp_vendor = child.get_value();
        else if (name == "pnp-model") entry.pnp_model = child.get_value();
        else if (name == "pnp-version") entry.pnp_version = child.get_value();
        else if (name == "pnp-url") entry.pnp_url = child.get_value();
        else if (name == "pnp-content-type") entry.pnp_content_type = child.get_value();
        else if (name == "prefix") prefix = child.get_value().to_lower() == "true";
        else if (name == "uamac") entry.uamac = child.get_value().to_int();
        else if (name == "macpos") {
            const int position = child.get_value().to_int();
            for (auto& [pattern, mac] : entry.patterns) mac = position;
        } else if (name == "log") entry.log = child.get_value().to_lower() == "true";
        else if (name == "anonymous") entry.anonymous = child.get_value().to_lower() == "true";
        else if (name == "protocol") read_protocols(child.get_value(), entry);
        else if (name == "parameter") read_parameter(child, entry.vendor);
    });
    return entry;
}

}  // namespace

void load_pnp_description(const str& text)
{
    const xml_tree root(text, true);
    if (root.get_name() != "plug-and-play") return;
    pnp_file_prefixes.clear();
    pnp_user_agents.clear();
    for (int row : pnp_parms.select()) pnp_parms.set(row, pnp_parms_col::active, str("false"), true);
    // The engine reads the entries under its own mutex: the new map is built
    // aside and swapped in at once.
    std::map<str, pnp_entry> entries;
    {
        mutex_guard guard(srv_run_mutex);
        entries = pnp_entries;
    }
    for_each_child(root.get_body(), [&entries](const str& name, const xml_tree& child) REQUIRES(ctrl_run_mutex) {
        if (name == "prefix-user-agent") {
            pnp_user_agents.insert(child.get_value());
        } else if (name == "file") {
            bool prefix = false;
            pnp_entry entry = read_file_element(child, prefix);
            if (prefix)
                for (const auto& [pattern, mac] : entry.patterns) pnp_file_prefixes.emplace(pattern.length(), pattern);
            entries[child.get_attribute(str("name"))] = std::move(entry);
        }
    });
    mutex_guard guard(srv_run_mutex);
    pnp_entries.swap(entries);
}
