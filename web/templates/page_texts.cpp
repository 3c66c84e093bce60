// Dictionary texts of pages; see page_texts.h.
#include "web/templates/page_texts.h"

#include "core/string/html_text.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"

namespace {

str lookup(const str& file, const str& entry, const str& language)
{
    str text = translate(file, entry, language);
    if (!text.empty()) return text;
    const str other_entry = entry.field(1, '#');
    if (!other_entry.empty()) text = translate(entry.field(0, '#'), other_entry, language);
    return text;
}

}  // namespace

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
    const str key = entry.word(0, blank).trim(trimmed);
    str text = lookup(file, key, language);
    if (text.empty() && language != "en") text = lookup(file, key, str("en"));
    if (entry.word(1, blank).empty()) return text;

    session& web_session = get_session(request.session_id);
    for (int i = 0;; i++) {
        const str name = entry.word(i + 1, blank).trim(trimmed);
        if (name.empty()) break;
        const str placeholder = str::sprintf("{%d}", str::make_arg(i));
        const int at = text.find(placeholder);
        if (at < 0) break;
        const str value = html_escape(web_session.variables[name]);
        text = text.leftstr(at) + value + text.midstr(at + placeholder.length());
    }
    return text;
}
