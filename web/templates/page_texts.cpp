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

str page_dictionary_text(http_request& request, const str& file, const str& entry)
{
    static const str blank(" ");
    static const str trimmed(" \t\r\n");
    const str language = session_language(request);
    if (entry.word(1, blank).empty()) return translate_logged(file, entry, language);
    // The variables the entry names, escaped for the page.
    std::map<str, str> escaped;
    if (session_exists(request.session_id)) {
        session& web_session = get_session(request.session_id);
        for (int i = 1;; i++) {
            const str name = entry.word(i, blank).trim(trimmed);
            if (name.empty()) break;
            const auto found = web_session.variables.find(name);
            if (found != web_session.variables.end()) escaped[name] = html_escape(found->second);
        }
    }
    return substitute_session_args(file, entry, language, escaped);
}
