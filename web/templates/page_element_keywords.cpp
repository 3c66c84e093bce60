// The page element keywords; see page_element_keywords.h.
#include "web/templates/page_element_keywords.h"

#include "core/string/html_text.h"
#include "core/string/xml_escape.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/extension_fields.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

const char* const account_kinds[] = {"extensions", "acds", "attendants", "hunts",
                                     "hoots",      "conferences", "orbits", "ivrnodes"};

void write(http_request& request, const str& piece)
{
    if (!piece.empty()) request.page_parts.push_back(piece);
}

str session_variable(http_request& request, const char* name) REQUIRES(ctrl_run_mutex)
{
    return get_session(request.session_id).variable(name);
}

bool account_kind(const str& name)
{
    for (const char* kind : account_kinds) {
        if (name == kind) return true;
    }
    return false;
}

str page_address(http_request& request, const str& include_text) REQUIRES(ctrl_run_mutex)
{
    str path = include_word(include_text, 1);
    if (path.empty()) path = session_variable(request, "filename");
    return str::sprintf("%s%s/%s?auth=basic%s", str::make_arg(session_variable(request, "scheme")),
                        str::make_arg(session_variable(request, "host")), str::make_arg(path),
                        str::make_arg(include_word(include_text, 2)));
}

}  // namespace

int ssi_list_tables(http_request& request, const str&, const str&)
{
    request.page_parts.push_back(str("<option value=\"\">Please select an account</option>\r\n"));
    for (const char* kind : account_kinds) {
        request.page_parts.push_back(
            str::sprintf("<option value=%S>%S</option>\r\n", str::make_arg(kind), str::make_arg(kind)));
    }
    return 0;
}

int ssi_list_columns(http_request& request, const str& include_text, const str&)
{
    const str name = include_word(include_text, 1);
    if (!account_kind(name)) return 0;
    str box("<select id=\"col_names\" name=\"col_names\" class=\"cCombo\">\r\n"
            "<option value=\"\">Please select the setting</option>\r\n");
    for (const str& column : find_table(name).get_columns()) {
        box += str::sprintf("<option value=\"%s\">%s</option>\r\n", str::make_arg(column), str::make_arg(column));
    }
    box += "</select>";
    request.page_parts.push_back(js_octal_escape(box));
    return 0;
}

int ssi_button(http_request& request, const str& include_text, const str&)
{
    const str name = include_word(include_text, 2);
    const str tab_index = include_word(include_text, 3);
    const str on_click = include_word(include_text, 4);
    str element = str::sprintf("<input type=\"submit\" class=\"cSubmit\" value=\"%s\" name=\"%s\" id=\"%s\"",
                               // The label is a text of the dictionary: text, never markup.
                               str::make_arg(html_escape(translate(str("button"), include_word(include_text, 1),
                                                                   session_variable(request, "lang")))),
                               str::make_arg(name), str::make_arg(name));
    if (!tab_index.empty()) element += str::sprintf(" tabindex=\"%s\"", str::make_arg(tab_index));
    if (!on_click.empty()) {
        // A complete call is used as it stands, a bare name gets its parentheses.
        const bool called = on_click[on_click.length() - 1] == ')';
        element += str::sprintf(called ? " onclick=\"return %s;\"" : " onclick=\"return %s();\"",
                                str::make_arg(on_click));
    }
    element += " />";
    write(request, element);
    return 0;
}

int ssi_userphoto(http_request& request, const str&, const str&)
{
    const int account = session_variable(request, "id").to_int();
    if (account == 0) return 0;
    const str own_server = session_variable(request, "scheme") + session_variable(request, "host");
    const str address = account_picture_url(own_server, account);
    if (address.empty()) {
        write(request, str("<img class=\"thumbnail\" src=\"img/nophoto.png\">"));
        return 0;
    }
    write(request, str::sprintf("<img class=\"thumbnail\" src=\"%s\">", str::make_arg(html_escape(address))));
    return 0;
}

int ssi_link(http_request& request, const str& include_text, const str&)
{
    write(request, page_address(request, include_text));
    return 0;
}

int ssi_xml_link(http_request& request, const str& include_text, const str&)
{
    write(request, xml_escape(page_address(request, include_text)));
    return 0;
}

int ssi_web_width(http_request& request, const str& include_text, const str&)
{
    write(request, str(984 - include_word(include_text, 1).to_int(), 1));
    return 0;
}
