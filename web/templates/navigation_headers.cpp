// The navigation headers; see navigation_headers.h.
#include "web/templates/navigation_headers.h"

#include <set>

#include "core/string/file_helpers.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/string_list.h"
#include "pbx/accounts/accounts.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/page_conditions.h"
#include "web/templates/page_texts.h"
#include "web/templates/ssi_frame.h"

str& external_application_file = *new str("pelkarin-external-application.txt");

namespace {

const str& blank()
{
    static const str set(" ");
    return set;
}

// One (ITEM, HREF) pair: LABEL and CONDITION are ITEM's fields at "/".
struct tab_item {
    str item;
    str href;
    str label() const { return item.field(0, '/'); }
    str condition() const { return item.field(1, '/'); }
};

// A pair whose condition is set and false is skipped without a trace.
bool hidden(const http_request& request, const tab_item& tab) REQUIRES(ctrl_run_mutex)
{
    const str condition = tab.condition();
    return !condition.empty() && !page_condition(request, condition, str());
}

// The tab is current when the variable is present and its page name equals
// the label. The variable the pages name ("filename") is the request's
// target, query included: a page opened with parameters, or a link with a
// fragment, is still the page of its tab.
str page_name_of(const str& target)
{
    for (int i = 0; i < target.length(); i++)
        if (target[i] == '?' || target[i] == '#') return target.leftstr(i);
    return target;
}

// The variable may name several, separated by ",": the first one that holds
// a page decides. A sub-page (a trunk's form, a record list) names the main
// tab it belongs to in one of them, ahead of its own file name.
bool is_current(session& web_session, const str& variable, const str& label)
{
    for (int at = 0;; at++) {
        const str name = variable.field(at, ',');
        if (name.empty()) return false;
        const auto found = web_session.variables.find(name);
        if (found == web_session.variables.end() || found->second.empty()) continue;
        return page_name_of(found->second) == label;
    }
}

const str& menu_file()
{
    static const str menu("menu");
    return menu;
}

// A tab's text, for the tab's markup.
str menu_text(http_request& request, const str& label) REQUIRES(ctrl_run_mutex)
{
    return page_dictionary_html(request, menu_file(), label);
}

// The classic row's edge images, background and class, by whether the
// previous written tab and this one are current.
struct classic_style {
    const char* left_selected;     // previous not current, this one current
    const char* right_of_selected; // previous current, this one not
    const char* left_plain;
    const char* slice_selected;
    const char* slice_plain;
    const char* class_selected;
    const char* class_plain;
};

const classic_style main_style{"img/main_sel1.gif", "img/main_sel2.gif", "img/main_sel0.gif", "img/main_slice2.gif",
                               "img/main_slice1.gif", "menuText2", "menuText1"};
const classic_style sub_style{"img/sub_sel1.gif", "img/sub_sel2.gif", "img/sub_sel0.gif", "img/sub_slice2.gif",
                              "img/sub_slice1.gif", "submenuText2", "submenuText1"};

void write_classic_tab(http_request& request, const classic_style& style, bool& previous_current, bool current,
                       const str& href, const str& text)
{
    const char* left = !previous_current && current   ? style.left_selected
                       : previous_current && !current ? style.right_of_selected
                                                      : style.left_plain;
    request.page_parts.push_back(str::sprintf(
        "<td><img src=\"%S\"></td><td background=\"%S\"><a href=\"%s\"><span class=\"%S\"><nobr>%s</nobr></span></a></td>",
        str::make_arg(left), str::make_arg(current ? style.slice_selected : style.slice_plain), str::make_arg(href),
        str::make_arg(current ? style.class_selected : style.class_plain), str::make_arg(text)));
    previous_current = current;
}

void close_classic_row(http_request& request, const classic_style& style, bool previous_current)
{
    if (previous_current)
        request.page_parts.push_back(str::sprintf("<td><img src=\"%S\"></td>", str::make_arg(style.right_of_selected)));
}

// The template's pairs of "header1" and "header1_v4": words 2k and 2k+1.
template <typename write_tab>
void walk_fixed_pairs(http_request& request, const str& include_text, write_tab write) REQUIRES(ctrl_run_mutex)
{
    for (int k = 1;; k++) {
        const tab_item tab{include_word(include_text, 2 * k), include_word(include_text, 2 * k + 1)};
        if (hidden(request, tab)) continue;
        if (tab.item.empty() || tab.href.empty()) return;
        write(tab);
    }
}

// The pairs of "header2" and "header2_v4": the rest of the include as a list
// that expansions may append to, so their tabs come after the template's.
template <typename handle_tab>
void walk_growing_list(http_request& request, const str& include_text, handle_tab handle) REQUIRES(ctrl_run_mutex)
{
    str list = include_rest(include_text, 2);
    for (;;) {
        const tab_item tab{list.word(0, blank()), list.word(1, blank())};
        list = list.words_from(2, blank());
        if (tab.item.empty() || tab.href.empty()) return;
        if (hidden(request, tab)) continue;
        handle(tab, list);
    }
}

// " #Q HREF?sq=Q" for each distinct queue the extension watches, in byte
// order.
void expand_queues(session& web_session, const str& href, str& list) REQUIRES(ctrl_run_mutex)
{
    const int account = web_session.variables[str("id")].to_int();
    if (account == 0 || !is_extension(account)) return;
    for (const str& queue : split_set(get_extension_value(account, extensions_col::showacd), ' '))
        list += str::sprintf(" #%s %s?sq=%s", str::make_arg(queue), str::make_arg(href), str::make_arg(url_encode(queue)));
}

// The "vendor" and "url" lines of the external-application file, the first
// line at which both are known ending the reading.
bool read_external_application(str& vendor, str& url)
{
    static const str trimmed(" \t\r\n");
    str text = read_whole_file(external_application_file, true);
    while (!text.empty() && (vendor.empty() || url.empty())) {
        const str line = text.cut_line();
        const str key = line.word(0, blank()).trim(trimmed);
        const str value = line.word(1, blank()).trim(trimmed);
        if (key == "vendor") vendor = value;
        if (key == "url") url = value;
    }
    return !vendor.empty() && !url.empty();
}

}  // namespace

void header1(http_request& request, const str& include_text)
{
    session& web_session = get_session(request.session_id);
    const str variable = include_word(include_text, 1);
    bool previous_current = false;
    walk_fixed_pairs(request, include_text, [&](const tab_item& tab) REQUIRES(ctrl_run_mutex) {
        const str label = tab.label();
        write_classic_tab(request, main_style, previous_current, is_current(web_session, variable, label), tab.href,
                          menu_text(request, label));
    });
    close_classic_row(request, main_style, previous_current);
}

void header1_v4(http_request& request, const str& include_text)
{
    static const str thirty_blanks(' ', 30);
    session& web_session = get_session(request.session_id);
    const str variable = include_word(include_text, 1);
    walk_fixed_pairs(request, include_text, [&](const tab_item& tab) REQUIRES(ctrl_run_mutex) {
        const str label = tab.label();
        str text = menu_text(request, label);
        if (text.empty()) text = label;
        const str base = tab.href.field(0, '.');
        const bool current = is_current(web_session, variable, label);
        const str image = str::sprintf(current ? "img/sel_%s.gif" : "img/%s.gif", str::make_arg(base));
        request.page_parts.push_back(str::sprintf(
            "<td class=\"%S\"><img border=\"0\" src=\"%s\" valign=\"bottom\" /></td>%s"
            "<td class=\"%S\"><a class=\"top_nav\" href=\"%s\"><nobr>%s</nobr></a></td>%s"
            "<td class=\"%S\"><img src=\"%S\" /></td>",
            str::make_arg(current ? "sel_tab_menu_start" : "tab_menu_start"), str::make_arg(image),
            str::make_arg(thirty_blanks), str::make_arg(current ? "sel_tab_menu_middle" : "tab_menu_middle"),
            str::make_arg(tab.href), str::make_arg(text), str::make_arg(thirty_blanks),
            str::make_arg(current ? "sel_tab_menu_end" : "tab_menu_end"),
            str::make_arg(current ? "img/sel_tab_end.gif" : "img/tab_end.gif")));
    });
}

void header2(http_request& request, const str& include_text)
{
    session& web_session = get_session(request.session_id);
    const str variable = include_word(include_text, 1);
    const int domain = web_session.variables[str("domain")].to_int();
    const int queue = web_session.variables[str("queue")].to_int();
    bool previous_current = false;
    walk_growing_list(request, include_text, [&](const tab_item& tab, str& list) REQUIRES(ctrl_run_mutex) {
        const str label = tab.label();
        if (label[0] == '$') {
            if (label.midstr(1) == "acds") expand_queues(web_session, tab.href, list);
            return;
        }
        bool current;
        str text;
        if (label[0] == '#') {
            // A literal tab names a queue or an outside application: its
            // text is shown, never taken as markup.
            text = text_to_html(label.midstr(1));
            const auto found = web_session.variables.find(variable);
            const bool no_named_tab = found == web_session.variables.end() || found->second.empty();
            current = no_named_tab && queue != 0 && queue == find_account(domain, text);
        } else {
            current = is_current(web_session, variable, label);
            text = menu_text(request, label);
            if (text.empty()) text = label;
        }
        write_classic_tab(request, sub_style, previous_current, current, tab.href, text);
    });
    close_classic_row(request, sub_style, previous_current);
}

void header2_v4(http_request& request, const str& include_text)
{
    session& web_session = get_session(request.session_id);
    const bool live = session_exists(request.session_id);
    // The dictionary editor's list of shown texts, for the sessions that
    // may edit the dictionary.
    const bool editing = live && session::is_admin(web_session.type) && web_session.variable("editmode") == "true";
    bool external = false;
    str external_url;
    walk_growing_list(request, include_text, [&](const tab_item& tab, str& list) REQUIRES(ctrl_run_mutex) {
        const str label = tab.label();
        if (label[0] == '$') {
            const str expansion = label.midstr(1);
            const int account = web_session.variables[str("id")].to_int();
            const str preference = get_extension_value(account, extensions_col::adrbook_pref);
            if (expansion == "acds") {
                expand_queues(web_session, tab.href, list);
            } else if (expansion == "adrbook2") {
                if (preference != "personal") list += str::sprintf(" adrbook2 %s", str::make_arg(tab.href));
            } else if (expansion == "adrbook") {
                if (preference != "domain") list += str::sprintf(" adrbook %s", str::make_arg(tab.href));
            } else if (expansion == "personal") {
                if (preference != "domain") list += str::sprintf(" personal %s", str::make_arg(tab.href));
            } else if (expansion == "pstngw") {
                str vendor;
                str url;
                if (read_external_application(vendor, url)) {
                    list += str::sprintf(" #%s %s", str::make_arg(vendor), str::make_arg(url));
                    external = true;
                    external_url = url;
                }
            }
            return;
        }
        str text;
        if (label[0] == '#') {
            // A literal tab names a queue or an outside application: its
            // text is shown, never taken as markup.
            text = text_to_html(label.midstr(1));
        } else {
            text = menu_text(request, label);
            if (editing) {
                str& items = web_session.variables[str("quoteditems")];
                if (!items.empty()) items += ',';
                // The editor takes the text as it is stored, not as the tab shows it.
                items += str::sprintf("{\"id\":%j,\"text\":%j,\"file\":%j}", str::make_arg(label),
                                      str::make_arg(page_dictionary_text(request, menu_file(), label)),
                                      str::make_arg(menu_file()));
            }
            if (text.empty()) text = label;
        }
        static const str pointer("img/pointer.png");
        if (!external)
            request.page_parts.push_back(
                str::sprintf("<a class=\"subnav\" href=\"%s\"><img src=\"%s\" height=\"8\" width=\"7\" />%s</a>",
                             str::make_arg(tab.href), str::make_arg(pointer), str::make_arg(text)));
        else
            request.page_parts.push_back(str::sprintf(
                "<a class=\"subnav\" href=\"%s\" target=\"_blank\"><img src=\"%s\" height=\"8\" width=\"7\" />%s</a>",
                str::make_arg(external_url), str::make_arg(pointer), str::make_arg(text)));
    });
}
