// The select boxes of system lists; see system_select_keywords.h.
#include "web/templates/system_select_keywords.h"

#include <map>
#include <optional>

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/calls/prompt_index.h"
#include "prov/ring_tones.h"
#include "runtime/settings/settings.h"
#include "runtime/locale/language.h"
#include "web/pages/button_profile_pages.h"
#include "web/pages/timezone_options.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/server/session_language.h"
#include "web/templates/page_texts.h"
#include "web/templates/ssi_frame.h"

namespace {

session& request_session(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return get_session(request.session_id);
}

// The page's dictionary text of an include word; an absent word has none.
str page_text(http_request& request, const str& page_name, const str& entry) REQUIRES(ctrl_run_mutex)
{
    return entry.empty() ? str() : page_dictionary_text(request, page_name, entry);
}

// The session variable the include word names, empty when there is none.
str session_variable(http_request& request, const str& name) REQUIRES(ctrl_run_mutex)
{
    const auto& variables = request_session(request).variables;
    const auto found = variables.find(name);
    return found == variables.end() ? str() : found->second;
}

}  // namespace

str list_language(http_request& request)
{
    const str language = request_session(request).variable("lang");
    return language.empty() ? get_system_web_language() : language;
}

int ssi_list_timezones(http_request& request, const str& include_text, const str&)
{
    // The zone list looks the empty choice's entry up in its own dictionary.
    request.page_parts.push_back(get_timezone_options(request_session(request), include_word(include_text, 1),
                                                      include_word(include_text, 2), list_language(request)));
    return 0;
}

str ringtone_select(session& web_session, const str& source, const str& empty_entry, const str& language)
{
    const std::optional<setting> which = setting_named(source);
    const str current = which ? ctrl_read_registry(*which) : get_session_field(web_session, source);
    const str dictionary = ctrl_read_registry(setting::ring_description);
    str html = str::sprintf("<select id=\"%s\" name=\"%s\" class=\"cCombo\">", str::make_arg(html_escape(source)),
                            str::make_arg(html_escape(source)));
    if (!empty_entry.empty())
        html += str::sprintf("<option value=\"\">%s</option>\r\n",
                             str::make_arg(html_escape(translate_or_empty(dictionary, empty_entry, language))));
    // The tone table is replaced only with the control mutex held as well,
    // so the control half reads it under its own mutex.
    for (const auto& [name, tone] : ringtones) {
        if (tone.intercom) continue;
        const str label = translate_or_empty(dictionary, name, language);
        html += str::sprintf("<option value=\"%s\"%s>%s</option>\r\n", str::make_arg(html_escape(name)),
                             str::make_arg(str(name == current ? " selected=\"selected\"" : "")),
                             str::make_arg(html_escape(label.empty() ? name : label)));
    }
    return html + "</select>";
}

str dialplan_select(session& web_session, const str& field, const str& empty_entry, const str& language)
{
    const str current = get_session_field(web_session, field);
    const int colon = field.find(":");
    const str column = html_escape(colon < 0 ? str() : field.midstr(colon + 1));
    const str dictionary("dialplans.xml");
    str html = str::sprintf("<select id=\"%s\" name=\"%s\" class=\"cCombo\">", str::make_arg(column),
                            str::make_arg(column));
    if (!empty_entry.empty())
        html += str::sprintf("<option value=\"\">%s</option>\r\n",
                             str::make_arg(html_escape(translate_or_empty(dictionary, empty_entry, language))));
    std::multimap<int, const str*> by_order;
    for (const auto& [name, plan] : pnp_dialplans) by_order.emplace(plan.order, &name);
    for (const auto& [order, name] : by_order) {
        const str label = translate_or_empty(dictionary, *name, language);
        html += str::sprintf("<option value=\"%s\"%s>%s</option>\r\n", str::make_arg(html_escape(*name)),
                             str::make_arg(str(*name == current ? " selected=\"selected\"" : "")),
                             str::make_arg(html_escape(label.empty() ? *name : label)));
    }
    return html + "</select>";
}

int ssi_list_dialplans(http_request& request, const str& include_text, const str&)
{
    request.page_parts.push_back(dialplan_select(request_session(request), include_word(include_text, 1),
                                                 include_word(include_text, 2), list_language(request)));
    return 0;
}

int ssi_list_melodies(http_request& request, const str& include_text, const str&)
{
    request.page_parts.push_back(ringtone_select(request_session(request), include_word(include_text, 1),
                                                 include_word(include_text, 2), list_language(request)));
    return 0;
}

int ssi_list_profiles(http_request& request, const str& include_text, const str& page_name)
{
    const str selected = session_variable(request, include_word(include_text, 1));
    request.page_parts.push_back(button_list_select_html(
        str::sprintf("%d", str::make_arg(request.domain)), selected, include_word(include_text, 2),
        page_text(request, page_name, include_word(include_text, 3)),
        page_text(request, page_name, include_word(include_text, 4)),
        page_text(request, page_name, include_word(include_text, 5)), request_session(request).variable("lang")));
    return 0;
}

int ssi_list_avail_prompts(http_request& request, const str& include_text, const str& page_name)
{
    const str selected = session_variable(request, include_word(include_text, 1));
    const str language = list_language(request);
    str options;
    for (int n = 2;; n++) {
        const str prompt = include_word(include_text, n);
        if (prompt.empty()) break;
        if (!is_audio_file_installed(prompt, language)) continue;
        options += str::sprintf(prompt == selected ? "<option value=\"%s\" selected>%s</option>\r\n"
                                                   : "<option value=\"%s\">%s</option>\r\n",
                                str::make_arg(html_escape(prompt)), str::make_arg(page_dictionary_html(request, page_name, prompt)));
    }
    if (!options.empty()) request.page_parts.push_back(options);
    return 0;
}

int ssi_list_domains(http_request& request, const str& include_text, const str&)
{
    if (!session::is_admin(request_session(request).type)) return ssi_fell_through;
    const str variable = session_variable(request, include_word(include_text, 1));
    const int selected = variable.is_number() ? variable.to_int() : 0;
    str options;
    for (const int id : domain_reader(request_session(request).role()).domains()) {
        options += str::sprintf(id == selected ? "<option value=\"%d\" selected>%s</option>\r\n"
                                               : "<option value=\"%d\">%s</option>\r\n",
                                str::make_arg(id), str::make_arg(html_escape(domain_name(id))));
    }
    if (!options.empty()) request.page_parts.push_back(options);
    return 0;
}
