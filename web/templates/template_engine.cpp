// The page template engine; see template_engine.h. The remaining text is a
// view into the template's buffer (substrings share it), so walking the
// template copies nothing; only the appended pieces are new texts.
#include "web/templates/template_engine.h"

#include "core/string/html_text.h"
#include "core/string/json_escape.h"
#include "core/string/xml_escape.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/page_texts.h"
#include "web/templates/ssi_frame.h"

namespace {

const str& include_marker()
{
    static const str marker("{ssi");
    return marker;
}
const str& text_marker()
{
    static const str marker("{lng");
    return marker;
}
const str& short_text_marker()
{
    static const str marker("[[");
    return marker;
}
const str& short_text_end()
{
    static const str marker("]]");
    return marker;
}
const str& loop_start_marker()
{
    static const str marker("{loop start");
    return marker;
}
const str& loop_end_marker()
{
    static const str marker("{loop end");
    return marker;
}
const str& trim_set()
{
    static const str set(" \t\r\n");
    return set;
}

bool starts_at(const str& text, int position, const str& marker)
{
    return text.length() - position >= marker.length() && text.midstr(position, marker.length()) == marker;
}

// Position of the first pattern at or after from; -1 when there is none.
int find_from(const str& text, int from, str_view pattern)
{
    if (from > text.length()) return -1;
    const int at = text.midstr(from).find(pattern);
    return at < 0 ? -1 : at + from;
}

// The text between from and to (exclusive); empty when to comes first.
str between(const str& text, int from, int to)
{
    return to > from ? text.midstr(from, to - from) : str();
}

void append(http_request& request, const str& piece)
{
    if (!piece.empty()) request.page_parts.push_back(piece);
}

// An include that stood for an HTML attribute: the output is cut back to
// the last blank, so the attribute's name, "=" and opening quote go.
void drop_attribute(http_request& request)
{
    while (!request.page_parts.empty()) {
        str& last = request.page_parts.back();
        const int blank = last.rfind(" ");
        if (blank >= 0) {
            last = last.leftstr(blank);
            if (last.empty()) request.page_parts.pop_back();
            return;
        }
        request.page_parts.pop_back();
    }
}

struct entry_marks {
    str entry;
    bool json = false;
    bool quoted = false;
};

// "*": the finished text is JSON-escaped (it stands in a script string) and
// counts as quoted; then "$": quoted.
entry_marks read_entry(const str& raw)
{
    entry_marks marks;
    marks.entry = raw.trim(trim_set());
    if (!marks.entry.empty() && marks.entry[0] == '*') {
        marks.json = true;
        marks.quoted = true;
        marks.entry = marks.entry.midstr(1);
    }
    if (!marks.entry.empty() && marks.entry[0] == '$') {
        marks.quoted = true;
        marks.entry = marks.entry.midstr(1);
    }
    return marks;
}

// Edit mode shows the dictionary's editing markup; only sessions that may
// edit the dictionary get it.
bool edit_mode(session& web_session, bool live)
{
    return live && session::is_admin(web_session.type) && web_session.variable("editmode") == "true";
}

// Fills "{name}" placeholders with session variables, HTML-escaped in either
// form (a "*" text is JSON-escaped afterwards as well). The search starts
// again after each replacement, so a value may itself hold placeholders; the
// count of replacements is bounded so that a value naming itself ends.
str fill_placeholders(session& web_session, const str& text)
{
    str result = text;
    for (int done = 0; done < max_placeholder_replacements; done++) {
        const int open = result.find("{");
        const int close = result.find("}");
        if (open < 0 || close < 0 || close < open) break;
        const str name = between(result, open + 1, close).trim(trim_set());
        result = result.leftstr(open) + xml_escape(web_session.variables[name]) + result.midstr(close + 1);
    }
    return result;
}

// A "*" text stands in a script or JSON string: JSON-escaped, and the
// characters that could end the script element or an HTML attribute around
// it written as \u escapes, which a script and a JSON reader both read as
// the character itself.
str script_string_text(const str& text)
{
    const str escaped = json_escape(text);
    str safe;
    for (int i = 0; i < escaped.length(); i++) {
        switch (escaped[i]) {
        case '<': safe += "\\u003c"; break;
        case '>': safe += "\\u003e"; break;
        case '&': safe += "\\u0026"; break;
        case '\'': safe += "\\u0027"; break;
        default: safe += escaped[i];
        }
    }
    return safe;
}

void record_quoted_item(session& web_session, const str& entry, const str& text, const str& page_name)
{
    str id = entry;
    str file = page_name;
    if (!entry.field(1, '#').empty()) {
        file = entry.field(0, '#');
        id = entry.field(1, '#');
    }
    str& items = web_session.variables[str("quoteditems")];
    if (!items.empty()) items += ',';
    items += str::sprintf("{\"id\":%j,\"text\":%j,\"file\":%j}", str::make_arg(id), str::make_arg(text),
                          str::make_arg(file));
}

void append_dictionary_text(http_request& request, const str& raw_entry, const str& page_name) REQUIRES(ctrl_run_mutex)
{
    const entry_marks marks = read_entry(raw_entry);
    const bool live = session_exists(request.session_id);
    session& web_session = get_session(request.session_id);
    // A dictionary text is text, never markup: escaped for its place before
    // the placeholders put their (escaped) values in, so that each character
    // is escaped once.
    const str text = fill_placeholders(web_session, marks.json ? page_dictionary_text(request, page_name, marks.entry)
                                                               : page_dictionary_html(request, page_name, marks.entry));
    const str shown = marks.json ? script_string_text(text) : text;
    if (!edit_mode(web_session, live)) {
        append(request, shown);
    } else if (marks.quoted) {
        append(request, str::sprintf("%s (%s)", str::make_arg(shown), str::make_arg(marks.entry)));
        record_quoted_item(web_session, marks.entry, text, page_name);
    } else {
        append(request, str::sprintf("<b style=\"font-weight:normal;\" id=\"lng-%s\">%s</b> <a href=\"javascript:void(0)\" "
                                     "style=\"font-size:xx-small; vertical-align:top; color:grey;\" "
                                     "onclick=\"jedit('lng-%s', '%s');\">Edit</a>",
                                     str::make_arg(marks.entry), str::make_arg(shown), str::make_arg(marks.entry),
                                     str::make_arg(page_name)));
    }
}

void append_short_text(http_request& request, const str& raw_entry, const str& page_name) REQUIRES(ctrl_run_mutex)
{
    const entry_marks marks = read_entry(raw_entry);
    const bool live = session_exists(request.session_id);
    session& web_session = get_session(request.session_id);
    // Text, never markup (see append_dictionary_text).
    str text = page_dictionary_text(request, page_name, marks.entry);
    const str shown = marks.json ? script_string_text(text) : html_escape(text);
    if (!edit_mode(web_session, live)) {
        append(request, shown);
    } else if (marks.quoted) {
        append(request, str::sprintf("%s:%s", str::make_arg(shown), str::make_arg(marks.entry)));
    } else {
        append(request, str::sprintf("<span class=\"translate\" trans-id=\"%s\">%s</span>", str::make_arg(marks.entry),
                                     str::make_arg(text.empty() ? str("new") : shown)));
    }
}

}  // namespace

void render_page(http_request& request, const str& text, const str& page_name)
{
    str rest = text;
    for (;;) {
        if (request.response_code != 200) return;
        const int brace = rest.find("{");
        const int bracket = rest.find("[");
        if (brace < 0 && bracket < 0) {
            append(request, rest);
            return;
        }
        const int at = brace < 0 ? bracket : bracket < 0 ? brace : (brace < bracket ? brace : bracket);

        if (starts_at(rest, at, include_marker())) {
            const int close = find_from(rest, at, "}");
            if (close < 0) {
                append(request, rest);
                return;
            }
            // An include wrapped in a comment ("<!-- {ssi ...} -->") takes
            // the comment with it.
            int start = at;
            int before = at;
            while (before > 0 && rest[before - 1] == ' ') before--;
            if (before >= 4 && rest.midstr(before - 4, 4) == "<!--") start = before - 4;
            if (request.skip_depth == 0) append(request, rest.leftstr(start));
            // The character after "{ssi" is the blank of a well-formed
            // include and is skipped unseen.
            const str include_text = between(rest, at + include_marker().length() + 1, close).trim(trim_set());
            int end = close + 1;
            if (include_handler(request, include_text, page_name) == 1) {
                drop_attribute(request);
                if (end < rest.length() && rest[end] == '"') end++;
            }
            int after = end;
            while (after < rest.length() && rest[after] == ' ') after++;
            if (starts_at(rest, after, str("-->"))) end = after + 3;
            rest = rest.midstr(end);
        } else if (starts_at(rest, at, text_marker())) {
            const int close = find_from(rest, at, "}");
            if (close < 0) {
                append(request, rest);
                return;
            }
            if (request.skip_depth == 0) {
                append(request, rest.leftstr(at));
                append_dictionary_text(request, between(rest, at + text_marker().length() + 1, close), page_name);
            }
            rest = rest.midstr(close + 1);
        } else if (starts_at(rest, at, short_text_marker())) {
            const int close = find_from(rest, at + short_text_marker().length(), short_text_end());
            if (close < 0) {
                append(request, rest);
                return;
            }
            if (request.skip_depth == 0) {
                append(request, rest.leftstr(at));
                append_short_text(request, between(rest, at + short_text_marker().length(), close), page_name);
            }
            rest = rest.midstr(close + short_text_end().length());
        } else if (starts_at(rest, at, loop_start_marker())) {
            const int close = find_from(rest, at, "}");
            const int end_marker = close < 0 ? -1 : find_from(rest, close + 1, loop_end_marker());
            const int end_close = end_marker < 0 ? -1 : find_from(rest, end_marker + loop_end_marker().length(), "}");
            if (end_close < 0) {
                append(request, rest);
                return;
            }
            if (request.skip_depth == 0) append(request, rest.leftstr(at));
            const str parameters = between(rest, at + loop_start_marker().length(), close).trim(trim_set());
            if (loop_renderer) loop_renderer(request, parameters, between(rest, close + 1, end_marker), page_name);
            rest = rest.midstr(end_close + 1);
        } else {
            if (request.skip_depth == 0) append(request, rest.leftstr(at + 1));
            rest = rest.midstr(at + 1);
        }
    }
}

int (*include_handler)(http_request& request, const str& include_text, const str& page_name) = handle_ssi;
void (*loop_renderer)(http_request& request, const str& parameters, const str& body,
                      const str& page_name) = render_loop;
