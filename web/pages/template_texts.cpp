// The template and dictionary editors' texts; see template_texts.h.
#include "web/pages/template_texts.h"

#include <vector>

#include "core/string/html_text.h"
#include "core/string/xml_escape.h"
#include "core/text/csv_fields.h"
#include "db/schema.h"
#include "db/table.h"
#include "prov/pnp_paths.h"
#include "runtime/log/log.h"
#include "web/pages/table_rows.h"
#include "web/server/dictionary.h"
#include "web/server/page_serving.h"
#include "web/server/session.h"

namespace {

str editor_answer(const str& text)
{
    str answer("<?xml version=\"1.0\"?>\r\n<resultSet>");
    if (!text.empty()) answer += str("<content>") + xml_escape(text) + "</content>";
    answer += "</resultSet>\r\n";
    return answer;
}

bool is_admin_type(int session_type)
{
    return session_type == session::super_admin || session_type == session::system_admin;
}

str store_file(const str& name, int domain, int account) REQUIRES(ctrl_run_mutex)
{
    if (!web_file_hooks.get_web_file) return str();
    str stamp;
    return web_file_hooks.get_web_file(name, stamp, domain, account);
}

str store_default_file(const str& name, int domain) REQUIRES(ctrl_run_mutex)
{
    return web_file_hooks.get_domain_web_file ? web_file_hooks.get_domain_web_file(name, domain) : str();
}

// The fields of a dictionary record, quotes taken off.
std::vector<str> record_fields(const str& record)
{
    return csv_read_fields(record, '\t');
}

}  // namespace

str ajax_load_template(int domain, int account, const str& page, bool use_default, int session_type, bool remove)
{
    const bool allowed = domain != 0 ? is_admin_type(session_type) || session_type == session::domain_admin
                                     : is_admin_type(session_type);
    // The name also reaches the disk below the web folders: one that could
    // leave them reads and removes nothing.
    if (!allowed || !is_safe_file_name(page)) return str();
    str text;
    if (use_default) {
        // The installation's own copy goes only by the super administrator's
        // hand, as it is stored only by his.
        const bool may_remove = domain != 0 || session_type == session::super_admin;
        if (remove && may_remove && web_file_hooks.delete_file) web_file_hooks.delete_file(page, domain, account);
        text = store_default_file(page, domain);
    } else {
        text = store_file(page, domain, domain == 0 ? 0 : account);
    }
    return editor_answer(text);
}

str ajax_load_translation(const str& page, bool use_default, const str& language, int session_type)
{
    if (!is_admin_type(session_type)) return str();
    const str name("translation.txt");
    str text = use_default ? store_default_file(name, 0) : store_file(name, 0, 0);
    const std::vector<str> header = record_fields(csv_read_line(text, '\t'));
    int column = -1;
    for (std::size_t i = 2; i < header.size(); i++) {
        if (header[i] == language) {
            column = int(i);
            break;
        }
    }
    if (column < 0) {
        if (log_wanted_with_domain(log_category::WEBSERVER, 5, 0))
            log_add_with_domain(log_category::WEBSERVER, 5, 0,
                                str::sprintf("Language %s not found in dictionary", str::make_arg(language)));
        return str();
    }
    str lines;
    str file;
    while (!text.empty()) {
        const std::vector<str> fields = record_fields(csv_read_line(text, '\t'));
        if (fields.empty()) continue;
        // Records without a file name belong to the file named above them.
        if (!fields[0].empty()) file = fields[0];
        if (file != page || fields.size() < 2 || fields[1].empty()) continue;
        const str content = std::size_t(column) < fields.size() ? fields[std::size_t(column)] : str();
        lines += fields[1] + ": " + content + "\r\n";
    }
    return editor_answer(lines);
}

str web_page_rows_html(bool by_domain, bool by_account, int domain, int account, const str& language)
{
    std::set<int> rows;
    if (by_account)
        rows = webpages.select(webpages_col::domain, str(domain, 1), webpages_col::user, str(account, 1));
    else if (by_domain)
        rows = webpages.select(webpages_col::domain, str(domain, 1), webpages_col::user, str());
    else
        rows = webpages.select(webpages_col::domain, str());
    row_map map;
    for (int row : rows) {
        const str name = webpages.get(row, webpages_col::name);
        // The name is written into a script string inside a double-quoted
        // attribute: the octal escapes leave neither quote nor markup.
        const str script_name = js_octal_escape(name);
        map[name + str(row, 1)] = str::sprintf(
            "<td>%s</td><td>%s</td>                                  "
            "<td><img src=\"img/edit.gif\" onclick=\"return modify_template('%s');\"></td>"
            "                                  "
            "<td><img src=\"img/revert.gif\" onclick=\"return revert_to_default('%s');\"></td>",
            str::make_arg(html_escape(name)), str::make_arg(html_escape(webpages.get(row, webpages_col::timestamp))),
            str::make_arg(script_name), str::make_arg(script_name));
    }
    if (map.empty()) {
        map[str("none")] = str::sprintf("<td>%s</td><td></td><td></td><td></td>",
                                        str::make_arg(html_escape(translate(str(), str("no_change"), language))));
    }
    return html_table_rows(map, true, false);
}
