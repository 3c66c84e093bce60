// Dictionary texts of pages; see page_texts.h.
#include "web/templates/page_texts.h"

#include <map>

#include "core/string/html_text.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"

str session_language(http_request& request)
{
    if (!session_exists(request.session_id)) return str("en");
    const str language = get_session(request.session_id).variable("lang");
    return language.empty() ? str("en") : language;
}

namespace {

const str& blank()
{
    static const str text(" ");
    return text;
}

// The variables an entry of several words names, escaped for the page.
std::map<str, str> escaped_variables(http_request& request, const str& entry) REQUIRES(ctrl_run_mutex)
{
    static const str trimmed(" \t\r\n");
    std::map<str, str> escaped;
    if (!session_exists(request.session_id)) return escaped;
    session& web_session = get_session(request.session_id);
    for (int i = 1;; i++) {
        const str name = entry.word(i, blank()).trim(trimmed);
        if (name.empty()) break;
        const auto found = web_session.variables.find(name);
        if (found != web_session.variables.end()) escaped[name] = html_escape(found->second);
    }
    return escaped;
}

}  // namespace

str page_dictionary_text(http_request& request, const str& file, const str& entry)
{
    const str language = session_language(request);
    if (entry.word(1, blank()).empty()) return translate_logged(file, entry, language);
    return substitute_session_args(file, entry, language, escaped_variables(request, entry));
}

str page_dictionary_html(http_request& request, const str& file, const str& entry)
{
    const str language = session_language(request);
    if (entry.word(1, blank()).empty()) return html_escape(translate_logged(file, entry, language));
    // The text is escaped before the (escaped) variables go in, so that
    // each character is escaped once.
    const str text = html_escape(translate_logged(file, entry.word(0, blank()).trim(str(" \t\r\n")), language));
    return fill_session_args(text, entry, escaped_variables(request, entry));
}
