// See button_keywords.h.
#include "web/templates/button_keywords.h"

#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "pbx/presence/buttons/button_lists.h"
#include "web/pages/button_profile_pages.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

void write(http_request& request, const str& text)
{
    if (!text.empty()) request.page_parts.push_back(text);
}

str request_arg(const http_request& request, const char* name)
{
    const auto found = request.args.find(str(name));
    return found == request.args.end() ? str() : found->second;
}

int session_account(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return get_session(request.session_id).variable("id").to_int();
}

}  // namespace

std::list<str> key_type_lines(http_request& request, const str& include_text, key_type_form form)
{
    const str page = include_word(include_text, 1);
    const bool shows_extra = form == key_type_form::show || form == key_type_form::show_decoded;
    const bool decoded = form != key_type_form::show && form != key_type_form::user;
    std::list<str> lines;
    for (int word = 2;; word++) {
        const str definition = include_word(include_text, word);
        if (definition.empty()) break;
        const str type = definition.field(0, '=');
        const str given = definition.field(1, '=');
        str label;
        if (given.empty())
            label = form == key_type_form::user_marked
                        ? str("#") + page + " " + type
                        : translate_for_session(request.session_id, page, type);
        else
            label = decoded ? form_to_lines(given) : translate_for_session(request.session_id, page, given);
        str line = type + " " + label;
        if (shows_extra) line += str(" ") + definition.field(2, '=');
        lines.push_back(line);
    }
    return lines;
}

template <key_type_form form>
int ssi_button_keys(http_request& request, const str& include_text, const str&)
{
    const bool chosen_by_page = form == key_type_form::show || form == key_type_form::show_decoded;
    const str profile = chosen_by_page ? request_arg(request, "button")
                                       : str(get_account_button_list(session_account(request), str()), 1);
    write(request, button_profile_page(request.domain, profile, key_type_lines(request, include_text, form)));
    return 0;
}

template int ssi_button_keys<key_type_form::show>(http_request&, const str&, const str&);
template int ssi_button_keys<key_type_form::show_decoded>(http_request&, const str&, const str&);
template int ssi_button_keys<key_type_form::user>(http_request&, const str&, const str&);
template int ssi_button_keys<key_type_form::user_decoded>(http_request&, const str&, const str&);
template int ssi_button_keys<key_type_form::user_marked>(http_request&, const str&, const str&);

int ssi_button_profile_name(http_request& request, const str&, const str&)
{
    const int account = session_account(request);
    str text;
    if (button_lists.count(button_lists_col::user, str(account, 1)) > 0) {
        text = str("#dom_extb.htm custprofile");
    } else {
        const int profile = get_extension_value(account, extensions_col::profile).to_int();
        // A profile's name is typed by an administrator: shown as text.
        text = profile != 0 ? text_to_html(button_list_shown_name(button_lists.get(profile, button_lists_col::name),
                                                                  get_session(request.session_id).variable("lang")))
                            : str("#dom_extb.htm noprofile");
    }
    write(request, text);
    return 0;
}

int ssi_button_list(http_request& request, const str& include_text, const str&)
{
    write(request, button_list_rows_html(get_session(request.session_id).variables, include_word(include_text, 1)));
    return 0;
}

int ssi_button_profile_txt(http_request& request, const str&, const str&)
{
    if (request.domain == 0) return 0;
    write(request, button_profile_csv(request.domain, request_arg(request, "button")));
    return 0;
}
