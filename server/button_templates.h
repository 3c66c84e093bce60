// Button key templates: "buttons.xml" names, per phone model, a list of
// programmable keys. Every domain gets each template it lacks as a button
// list of the same name (rows of "button_lists" and "buttons"): a new domain
// when it is created, every domain at each configuration load.
// ctrl_run_mutex held throughout.
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// One key of a template, copied into the "buttons" columns of the same names.
struct key_template {
    str number;
    str type;
    str parameter;
    str label;
};

// Template name to its keys in file order, ascending by name.
using key_template_map = std::map<str, std::vector<key_template>>;

// Where "buttons.xml" is read from: the web file store once it is linked in.
// By default the file is read from the web directory on disk (http_dir).
extern str (*buttons_file_reader)(const str& name);

// Adds each named "device" of the file's text to the map, a later device of
// the same name replacing the earlier one. A document element other than
// "buttons" adds nothing.
void read_buttons_xml(const str& text, key_template_map& templates);
// Whether the domain has a button list of exactly that name.
bool has_button_list(int domain, const str& name) REQUIRES(ctrl_run_mutex);
// Copies every template whose name the domain has no list of. False when a
// row could not be written (the rest is still tried).
bool add_button_templates(int domain, const key_template_map& templates) REQUIRES(ctrl_run_mutex);
// A new domain: the templates of the current file.
bool create_domain_buttons(int domain) REQUIRES(ctrl_run_mutex);
// Every domain in ascending row id, the file read once.
bool add_all_button_templates() REQUIRES(ctrl_run_mutex);
