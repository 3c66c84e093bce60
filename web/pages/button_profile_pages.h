// The button profile pages: a domain's shared key layouts as a table with
// edit, copy and delete links, a select box for choosing one, one layout as
// CSV for the page's export box, and the editable key table whose field
// names ("a", "b", "c", "l", "p", "d" followed by the key's row id) the
// profile save reads back. Called by the template engine's includes.
// Control half, under ctrl_run_mutex.
#pragma once
#include <list>
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A profile named after a phone model with a fixed key layout (byte-exact).
bool is_model_profile(const str& name);

// The name a profile is shown by: a profile made from a shipped key
// template keeps the template's name ("attendant_console"), by which later
// starts know it is there, and the pages show the words the dictionary
// gives for it (dom_extb.htm, "profile_" and the name); any other name as
// it is.
str button_list_shown_name(const str& name, const str& language) REQUIRES(ctrl_run_mutex);
// The rows of the domain's shared profiles (session variable "domain"),
// by name, with the edit link to edit_page and the copy ("bc") and delete
// ("bd") controls labelled in the session's language ("lang"), which post with the session's token ("token") to the page
// the session is showing ("filename"). Without "domain" or "filename":
// empty, with a log line.
str button_list_rows_html(const std::map<str, str>& session_variables, const str& edit_page) REQUIRES(ctrl_run_mutex);
// A select element named name offering the automatic choice (value 0,
// shown with automatic_text) and the domain's profiles, private lists
// included; an unnamed one only when it is the selected one, shown with
// unnamed_text. empty_text, when given, adds an option of empty value at the
// top. The texts are the page's, in its language.
str button_list_select_html(const str& domain, const str& selected, const str& name, const str& empty_text,
                            const str& unnamed_text, const str& automatic_text, const str& language)
    REQUIRES(ctrl_run_mutex);
// The keys of the profile as "number;type;parameter;label\n" lines by key
// number, escaped with js_quote_escape for the page's script string. Empty
// for a profile of another domain.
str button_profile_csv(int domain, const str& profile) REQUIRES(ctrl_run_mutex);
// The key table of the profile: one row per key by number (up to five
// digits in numeric order), the new-key row unless it is a model profile
// with keys, then the hidden "linecount" and "hidenumber" rows. Every key's
// account and line are brought up to date on the way (a key whose account
// was created, renamed or deleted since its save). A profile of another
// domain shows like one that does not exist. key_types: "type label" lines
// the type select offers, in order.
str button_profile_page(int domain, const str& profile, const std::list<str>& key_types) REQUIRES(ctrl_run_mutex);
// The six cells of one key (key id 0 for the new-key row).
str button_key_cells(const str& model_flag, int key, const str& number, const str& type, const str& parameter,
                     const str& label, const str& prefix, const std::list<str>& key_types);
