// The dial plan pages: a domain's plans as a list or through a link pattern,
// one plan's entries as the editable table whose field names ("dpz", "dpa"
// ... "dph" followed by the row index) the dial plan save reads back, and
// one plan as CSV for the page's export box (the columns the import reads).
// The template engine calls them for its includes; they only read tables.
// Control half, under ctrl_run_mutex.
#pragma once
#include <map>
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The list rows: a check box "dialplan_"id and a link to link_target with
// "?dialplan="id per plan of the domain (domain id as text), by name in
// byte order; a later plan of the same name replaces an earlier one.
str dial_plan_rows_html(const str& domain, const str& link_target) REQUIRES(ctrl_run_mutex);
// The same plans, each row the pattern with $1 the plan's id and $2 its
// name, HTML-escaped: the pattern may place it in an element or an
// attribute.
str dial_plan_links(const str& domain, const str& pattern) REQUIRES(ctrl_run_mutex);
// "$1" and "$2" replaced by first and second, "$$" by one "$"; a "$"
// before any other byte, or at the end, vanishes with that byte.
str replace_dollar_args(const str& text, const str& first, const str& second);

// The texts the entry table shows for the three marks and for a trunk or
// service flag that is not among the choices (from the page's dictionary),
// and the column headings, which name each row's fields for a screen
// reader (a table cell's heading is no label of the field in it).
struct dial_plan_labels {
    str not_allowed;  // "-"
    str extension;    // "+"
    str loopback;     // "*"
    str none;
    str preference;
    str trunk;
    str client_code;
    str pin;
    str pattern;
    str replacement;
    str service_flag;
    str state;
};

// One stored (or the blank) entry as the row builder takes it.
struct dial_plan_entry_fields {
    str row;    // the entry's row id, "0" for the blank row
    str index;  // N of the field names
    str preference;
    str trunk;
    str pattern;
    str replacement;
    str cmc;
    str dis;
    str sf;
};

// The editable table of the plan: one row per entry by preference (equal
// preferences in row order), the blank row for a new entry among those of
// preference 0, its trunk the domain's first (a global one when the domain
// has none of its own). Only a plan of the domain or a global one shows its
// entries: another domain's plan names that domain's trunks and numbers.
// Trunk and service flag choices are always the domain's own. page empty
// leaves out the delete buttons, which post "dialentrydel" to page through
// the page script (they sit inside the plan's save form).
str dial_plan_entries_html(int domain, const str& plan, const dial_plan_labels& labels, const str& page)
    REQUIRES(ctrl_run_mutex);
// The nine cells of one entry row; the "enabled" and "disabled" texts in
// the domain's web language.
str dial_plan_entry_row_html(int domain, const dial_plan_entry_fields& entry, const dial_plan_labels& labels,
                             const std::map<int, str>& trunk_choices, const std::map<int, str>& service_flag_choices,
                             const str& page) REQUIRES(ctrl_run_mutex);
// The enabled trunks of the domain and every enabled global trunk.
void domain_trunk_ids(int domain, std::set<int>& ids) REQUIRES(ctrl_run_mutex);
// The plan as CSV lines "preference;trunk;cmc;pattern;replacement;sf;dis\n"
// by preference, the trunk by its name, escaped with js_quote_escape for the
// page's single-quoted script string. Empty for a plan the domain may not
// see (as dial_plan_entries_html).
str dial_plan_csv(int domain, const str& plan) REQUIRES(ctrl_run_mutex);

// A text input; the value HTML-escaped, a width above 0 as its style, a
// label given as its accessible name.
str html_input(const str& name, const str& value, int width, const str& label = str());
// An option line, selected when value equals current.
str html_option(const str& value, const str& label, const str& current);
// For a single-quoted script string: CR dropped, a backslash before "'",
// the backslash and LF (written as "n"), and "<" as "\x3c" so that the text
// cannot close the script element around it.
str js_quote_escape(const str& text);
