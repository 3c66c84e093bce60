// The session variable and choice marker keywords; see session_variable_keywords.h.
#include "web/templates/session_variable_keywords.h"

#include "core/string/html_text.h"
#include "core/string/json_escape.h"
#include "core/string/xml_escape.h"
#include "pbx/accounts/account_naming.h"
#include "runtime/settings/setting_owners.h"
#include "web/server/dictionary.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/server/session_language.h"
#include "web/templates/ssi_frame.h"
#include "web/templates/web_file_store.h"

namespace {

// What a failed marker returns: the engine drops the attribute it stood in.
constexpr int drop_attribute = 1;

void write(http_request& request, const str& piece)
{
    if (!piece.empty()) request.page_parts.push_back(piece);
}

session& request_session(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return get_session(request.session_id);
}

// Reading a variable leaves it in the session, empty when it was not there:
// a page that shows a field once has it for the form handler too.
const str& variable_of(http_request& request, const str& include_text) REQUIRES(ctrl_run_mutex)
{
    return request_session(request).variables[include_word(include_text, 1)];
}

// The variable's text when present; markers tell absent from empty.
const str* present_variable(http_request& request, const str& name) REQUIRES(ctrl_run_mutex)
{
    const auto& variables = request_session(request).variables;
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : &found->second;
}

int marker(http_request& request, bool holds, const char* word)
{
    if (!holds) return drop_attribute;
    request.page_parts.push_back(str(word));
    return 0;
}

// The first word of a text split as the words of an include.
str first_word(const str& text)
{
    return include_word(text, 0);
}

}  // namespace

int ssi_var(http_request& request, const str& include_text, const str&)
{
    write(request, variable_of(request, include_text));
    return 0;
}

int ssi_varh(http_request& request, const str& include_text, const str&)
{
    write(request, text_to_html(variable_of(request, include_text)));
    return 0;
}

int ssi_varv(http_request& request, const str& include_text, const str&)
{
    write(request, html_escape(variable_of(request, include_text)));
    return 0;
}

int ssi_varx(http_request& request, const str& include_text, const str&)
{
    write(request, xml_escape(variable_of(request, include_text)));
    return 0;
}

int ssi_varj(http_request& request, const str& include_text, const str&)
{
    write(request, json_escape(variable_of(request, include_text)));
    return 0;
}

int ssi_edit(http_request& request, const str& include_text, const str&)
{
    if (const str* value = present_variable(request, include_word(include_text, 1))) write(request, *value);
    return 0;
}

int ssi_arg(http_request& request, const str& include_text, const str&)
{
    const auto& params = request_session(request).params;
    const auto found = params.find(include_word(include_text, 1));
    if (found != params.end()) write(request, html_escape(found->second));
    return 0;
}

int ssi_rvar(http_request& request, const str& include_text, const str&)
{
    if (!session::is_admin(request_session(request).type)) return ssi_fell_through;
    const int number = registry_index(include_word(include_text, 1));
    if (number == registry_count) return 0;
    if (secret_setting(number)) return ssi_fell_through;
    write(request, html_escape(ctrl_read_registry(static_cast<setting>(number))));
    return 0;
}

namespace {

// The setting the include names when it is one the session's administrator
// sees but may not change; none for the super administrator, for a setting
// he lets others change and for a name of no setting.
std::optional<setting> locked_setting(http_request& request, const str& include_text) REQUIRES(ctrl_run_mutex)
{
    if (request_session(request).type != session::system_admin) return std::nullopt;
    const std::optional<setting> which = setting_named(include_word(include_text, 1));
    if (!which || !super_administrator_setting(*which)) return std::nullopt;
    return which;
}

}  // namespace

int ssi_rlock(http_request& request, const str& include_text, const str&)
{
    const std::optional<setting> which = locked_setting(request, include_text);
    if (!which) return drop_attribute;
    write(request, str::sprintf("disabled aria-describedby=\"%s_owner\"", str::make_arg(registry_name(*which))));
    return 0;
}

int ssi_rwhy(http_request& request, const str& include_text, const str& page_name)
{
    const std::optional<setting> which = locked_setting(request, include_text);
    if (!which) return 0;
    // A dictionary older than the note (an installation's own copy) still
    // leaves the field with its reason.
    str why = translate(page_name, str("super_owned"), request_session(request).variable("lang"));
    if (why.empty())
        why = str("Only the super administrator changes this setting: it says where the server sends data, whom it "
                  "trusts or who gets in.");
    write(request, str::sprintf("<p class=\"hint owner_note\" id=\"%s_owner\">%s</p>",
                                str::make_arg(registry_name(*which)), str::make_arg(html_escape(why))));
    return 0;
}

int ssi_pname(http_request& request, const str& include_text, const str&)
{
    const int account = variable_of(request, include_text).to_int();
    write(request, backslash_escape(account_alias_displays(account, include_word(include_text, 2) == "true")));
    return 0;
}

int ssi_templc(http_request& request, const str& include_text, const str&)
{
    str stamp;
    write(request, html_escape(get_web_file(include_word(include_text, 1), stamp, 0, 0)));
    return 0;
}

int ssi_lang(http_request&, const str&, const str&)
{
    return 0;
}

int ssi_check(http_request& request, const str& include_text, const str&)
{
    const str* value = present_variable(request, include_word(include_text, 1));
    return marker(request, value && *value == include_word(include_text, 2), "checked");
}

int ssi_checkn(http_request& request, const str& include_text, const str&)
{
    const str* value = present_variable(request, include_word(include_text, 1));
    return marker(request, !value || *value != include_word(include_text, 2), "checked");
}

int ssi_sel(http_request& request, const str& include_text, const str&)
{
    const str* value = present_variable(request, include_word(include_text, 1));
    return marker(request, value && *value == include_word(include_text, 2), "selected");
}

int ssi_ssel(http_request& request, const str& include_text, const str&)
{
    const str* value = present_variable(request, include_word(include_text, 1));
    return marker(request, value && first_word(*value) == include_word(include_text, 2), "selected");
}

int ssi_dbsel(http_request& request, const str& include_text, const str&)
{
    const str value = get_session_field(request_session(request), include_word(include_text, 1));
    return marker(request, value == include_word(include_text, 2), "selected");
}

int ssi_rsel(http_request& request, const str& include_text, const str&)
{
    const int number = registry_index(include_word(include_text, 1));
    if (number == registry_count || secret_setting(number)) return drop_attribute;
    return marker(request, ctrl_read_registry(static_cast<setting>(number)) == include_word(include_text, 2),
                  "selected");
}
