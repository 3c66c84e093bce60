// Reading "buttons.xml" into named key templates and copying the templates a
// domain lacks into its button lists. The test is by name only: a list that
// an administrator changed keeps the changes, and a deleted one comes back.
#include "server/button_templates.h"

#include "core/string/file_helpers.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "runtime/log/log.h"
#include "server/command_line.h"

namespace {

str read_from_web_directory(const str& name)
{
    str path = http_dir;
    if (!path.empty() && path[path.length() - 1] != '/') path += "/";
    return read_whole_file(path + name, true);
}

void log_general(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

// The complete child elements of a body, each with its name; text between
// them and pieces that are no element are skipped.
template <typename visitor>
void each_child(const str& body, visitor visit)
{
    str rest = body;
    while (!rest.empty()) {
        const str piece = xml_cut_element(rest).trim(whitespace_str);
        if (piece.empty() || piece[0] != '<') continue;
        const xml_tree child(piece, false);
        if (!child.get_name().empty()) visit(child);
    }
}

key_template read_key(const xml_tree& key)
{
    key_template result;
    key.get_child_values(str("n"), result.number, str("t"), result.type, str("p"), result.parameter, str("l"),
                         result.label);
    return result;
}

bool write_template(int domain, const str& name, const std::vector<key_template>& keys) REQUIRES(ctrl_run_mutex)
{
    const str domain_text = str::sprintf("%d", str::make_arg(domain));
    const int list = button_lists.add(false);
    if (list == 0) {
        log_general(2, str::sprintf("Could not add button list %s to domain %d", str::make_arg(name),
                                    str::make_arg(domain)));
        return false;
    }
    button_lists.set(list, button_lists_col::name, name, false);
    button_lists.set(list, button_lists_col::domain, domain_text, false);
    bool written = button_lists.write_row(list, true);
    const str list_text = str::sprintf("%d", str::make_arg(list));
    for (const key_template& key : keys) {
        const int button = buttons.add(false);
        if (button == 0) {
            written = false;
            break;
        }
        buttons.set(button, buttons_col::profile, list_text, false);
        buttons.set(button, buttons_col::number, key.number, false);
        buttons.set(button, buttons_col::type, key.type, false);
        buttons.set(button, buttons_col::label, key.label, false);
        buttons.set(button, buttons_col::parameter, key.parameter, false);
        if (!buttons.write_row(button, true)) written = false;
    }
    if (!written)
        log_general(2, str::sprintf("Could not write button list %s of domain %d", str::make_arg(name),
                                    str::make_arg(domain)));
    return written;
}

key_template_map read_buttons_file()
{
    key_template_map templates;
    if (buttons_file_reader) read_buttons_xml(buttons_file_reader(str("buttons.xml")), templates);
    return templates;
}

}  // namespace

str (*buttons_file_reader)(const str& name) = read_from_web_directory;

void read_buttons_xml(const str& text, key_template_map& templates)
{
    const xml_tree root(text, true);
    if (root.get_name() != "buttons") return;
    each_child(root.get_body(), [&templates](const xml_tree& device) {
        if (device.get_name() != "device") return;
        str name;
        std::vector<key_template> keys;
        each_child(device.get_body(), [&name, &keys](const xml_tree& child) {
            if (child.get_name() == "name") name = child.get_value();
            else if (child.get_name() == "key") keys.push_back(read_key(child));
        });
        if (!name.empty()) templates[name] = keys;
    });
}

bool has_button_list(int domain, const str& name)
{
    return button_lists.find(button_lists_col::domain, str::sprintf("%d", str::make_arg(domain)), button_lists_col::name, name) != 0;
}

bool add_button_templates(int domain, const key_template_map& templates)
{
    bool written = true;
    for (const auto& [name, keys] : templates) {
        if (has_button_list(domain, name)) continue;
        if (!write_template(domain, name, keys)) written = false;
    }
    return written;
}

bool create_domain_buttons(int domain)
{
    return add_button_templates(domain, read_buttons_file());
}

bool add_all_button_templates()
{
    const key_template_map templates = read_buttons_file();
    if (templates.empty()) return true;
    bool written = true;
    for (int domain = domains.first(); domain != 0; domain = domains.next(domain))
        if (!add_button_templates(domain, templates)) written = false;
    return written;
}
