// The notice of a form's outcome: kept in the session between the POST and
// the page the browser fetches after the redirect, and written into that
// page's HTML. The page's own markup names each field: the notice finds the
// field by its form name and takes the label the page shows for it, so no
// column or setting key reaches the person reading it.
#include "web/server/form_notices.h"

#include <algorithm>
#include <string>

#include "core/string/html_text.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

// The session variables of a pending notice all begin so, and are dropped
// together once it is shown.
const char* const notice_prefix = "notice_";
const char* const notice_page = "notice_page";
const char* const notice_done = "notice_done";
const char* const notice_columns = "notice_refused_columns";
const char* const notice_reasons = "notice_refused_reasons";
// Followed by the column: the value typed into that refused field.
const char* const notice_typed = "notice_typed:";
// A value longer than any text field takes (an upload's file) is not kept
// to be shown again: the session would hold it for nothing.
constexpr int max_typed_bytes = 4096;

std::string plain(const str& text)
{
    return std::string(reinterpret_cast<const char*>(text.peek_bytes()), size_t(text.length()));
}

str from_plain(const std::string& text)
{
    return str(text.data(), int(text.size()));
}

std::vector<str> lines_of(const str& text)
{
    std::vector<str> lines;
    if (text.empty()) return lines;
    const std::string whole = plain(text);
    size_t begin = 0;
    for (;;) {
        const size_t end = whole.find('\n', begin);
        lines.push_back(from_plain(whole.substr(begin, end == std::string::npos ? std::string::npos : end - begin)));
        if (end == std::string::npos) return lines;
        begin = end + 1;
    }
}

// A form field stands for a column when it bears the column's name or, for
// the account forms' "table:column:variable" fields, names it second.
bool names_column(const std::string& field, const std::string& column)
{
    if (field == column) return true;
    const size_t first = field.find(':');
    if (first == std::string::npos) return false;
    const size_t second = field.find(':', first + 1);
    return field.compare(first + 1, second == std::string::npos ? std::string::npos : second - first - 1, column) == 0;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value of a double-quoted attribute of one tag; empty when absent.
std::string attribute(const std::string& tag, const std::string& name)
{
    const std::string opening = name + "=\"";
    for (size_t at = tag.find(opening); at != std::string::npos; at = tag.find(opening, at + 1)) {
        if (at == 0 || !is_blank(tag[at - 1])) continue;
        const size_t begin = at + opening.size();
        const size_t end = tag.find('"', begin);
        if (end == std::string::npos) return std::string();
        return tag.substr(begin, end - begin);
    }
    return std::string();
}

// The tag without the attribute (and the blank before it).
std::string without_attribute(const std::string& tag, const std::string& name)
{
    const std::string opening = name + "=\"";
    for (size_t at = tag.find(opening); at != std::string::npos; at = tag.find(opening, at + 1)) {
        if (at == 0 || !is_blank(tag[at - 1])) continue;
        const size_t end = tag.find('"', at + opening.size());
        if (end == std::string::npos) break;
        return tag.substr(0, at - 1) + tag.substr(end + 1);
    }
    return tag;
}

// The words of a piece of markup: tags dropped, blanks folded, a closing
// colon or asterisk of a label left off. Entities stay as the page wrote
// them, so the result is still safe markup.
std::string words_of(const std::string& markup)
{
    std::string words;
    bool in_tag = false;
    bool blank = false;
    for (char c : markup) {
        if (c == '<') {
            in_tag = true;
            blank = true;
        } else if (c == '>') {
            in_tag = false;
        } else if (!in_tag) {
            if (is_blank(c)) {
                blank = true;
            } else {
                if (blank && !words.empty()) words += ' ';
                blank = false;
                words += c;
            }
        }
    }
    while (!words.empty() && (words.back() == ':' || words.back() == '*' || words.back() == ' ')) words.pop_back();
    return words;
}

struct field_place {
    size_t tag_begin = 0;
    // Just after the opening tag's '>'.
    size_t tag_end = 0;
    // Just after the element: its closing tag for a list or a text box.
    size_t element_end = 0;
    std::string tag_name;
    std::string tag;
};

// The first visible field of the page that stands for the column.
bool find_field(const std::string& html, const std::string& column, field_place& place)
{
    const std::string opening = "name=\"";
    for (size_t at = html.find(opening); at != std::string::npos; at = html.find(opening, at + 1)) {
        if (at == 0 || !is_blank(html[at - 1])) continue;
        const size_t value_begin = at + opening.size();
        const size_t value_end = html.find('"', value_begin);
        if (value_end == std::string::npos) return false;
        if (!names_column(html.substr(value_begin, value_end - value_begin), column)) continue;
        const size_t tag_begin = html.rfind('<', at);
        const size_t tag_close = html.find('>', value_end);
        if (tag_begin == std::string::npos || tag_close == std::string::npos) continue;
        place.tag_begin = tag_begin;
        place.tag_end = tag_close + 1;
        place.tag = html.substr(tag_begin, place.tag_end - tag_begin);
        size_t name_end = 1;
        while (name_end < place.tag.size() && !is_blank(place.tag[name_end]) && place.tag[name_end] != '>') name_end++;
        place.tag_name = lower(place.tag.substr(1, name_end - 1));
        if (place.tag_name == "input") {
            const std::string type = lower(attribute(place.tag, "type"));
            if (type == "hidden" || type == "submit" || type == "button" || type == "image" || type == "reset")
                continue;
            place.element_end = place.tag_end;
            return true;
        }
        if (place.tag_name == "select" || place.tag_name == "textarea") {
            const size_t closing = html.find("</" + place.tag_name, place.tag_end);
            const size_t closing_end = closing == std::string::npos ? closing : html.find('>', closing);
            place.element_end = closing_end == std::string::npos ? place.tag_end : closing_end + 1;
            return true;
        }
    }
    return false;
}

// The words the page shows for the field: its <label for>, the label
// around it, its own accessible name, or the first cell of its table row.
std::string label_of(const std::string& html, const field_place& place)
{
    const std::string id = attribute(place.tag, "id");
    if (!id.empty()) {
        const std::string wanted = "for=\"" + id + "\"";
        for (size_t at = html.find(wanted); at != std::string::npos; at = html.find(wanted, at + 1)) {
            const size_t tag_begin = html.rfind('<', at);
            if (tag_begin == std::string::npos || lower(html.substr(tag_begin, 6)) != "<label") continue;
            const size_t text_begin = html.find('>', at);
            const size_t text_end = html.find("</label", at);
            if (text_begin == std::string::npos || text_end == std::string::npos) break;
            const std::string words = words_of(html.substr(text_begin + 1, text_end - text_begin - 1));
            if (!words.empty()) return words;
        }
    }
    const size_t label_open = html.rfind("<label", place.tag_begin);
    if (label_open != std::string::npos) {
        const size_t label_shut = html.find("</label", label_open);
        if (label_shut != std::string::npos && label_shut > place.tag_begin) {
            const size_t text_begin = html.find('>', label_open) + 1;
            std::string words = words_of(html.substr(text_begin, place.tag_begin - text_begin));
            if (words.empty() && label_shut > place.element_end)
                words = words_of(html.substr(place.element_end, label_shut - place.element_end));
            if (!words.empty()) return words;
        }
    }
    for (const char* own : {"aria-label", "title", "placeholder"}) {
        const std::string words = attribute(place.tag, own);
        if (!words.empty()) return words;
    }
    const size_t row = html.rfind("<tr", place.tag_begin);
    if (row != std::string::npos && html.find("</tr", row) > place.tag_begin) {
        size_t cell = html.find("<t", row + 3);
        while (cell != std::string::npos && cell < place.tag_begin) {
            const char kind = cell + 2 < html.size() ? char(html[cell + 2] | 0x20) : 0;
            if (kind == 'h' || kind == 'd') {
                const size_t text_begin = html.find('>', cell) + 1;
                const size_t text_end = html.find("</t", text_begin);
                if (text_end == std::string::npos || text_end > place.tag_begin) break;
                const std::string words = words_of(html.substr(text_begin, text_end - text_begin));
                if (!words.empty()) return words;
            }
            cell = html.find("<t", cell + 2);
        }
    }
    return std::string();
}

bool shows_typed_value(const field_place& place)
{
    if (place.tag_name != "input") return false;
    const std::string type = lower(attribute(place.tag, "type"));
    return type.empty() || type == "text" || type == "number" || type == "email" || type == "tel" ||
           type == "url" || type == "search";
}

// Where the notice goes: below the page's heading, else at the top of its
// main part or its body.
size_t notice_position(const std::string& html)
{
    const size_t main = html.find("<main");
    if (main != std::string::npos) {
        const size_t heading_end = html.find("</h1>", main);
        if (heading_end != std::string::npos) return heading_end + 5;
        const size_t main_end = html.find('>', main);
        if (main_end != std::string::npos) return main_end + 1;
    }
    const size_t body = html.find("<body");
    if (body != std::string::npos) {
        const size_t body_end = html.find('>', body);
        if (body_end != std::string::npos) return body_end + 1;
    }
    return 0;
}

void drop_pending_notice(std::map<str, str>& variables)
{
    const str prefix(notice_prefix);
    for (auto entry = variables.begin(); entry != variables.end();) {
        if (entry->first.leftstr(prefix.length()) == prefix)
            entry = variables.erase(entry);
        else
            ++entry;
    }
}

}  // namespace

void add_write_refusal(std::map<str, str>& variables, const str& column, const str& reason)
{
    str& columns = variables[str("write_refused_column")];
    str& reasons = variables[str("write_refused")];
    if (!reasons.empty()) {
        columns += '\n';
        reasons += '\n';
    }
    columns += column;
    reasons += reason;
}

void keep_form_notice(session& web_session, const str& page, const char* done_text, const std::map<str, str>& posted)
{
    auto& variables = web_session.variables;
    drop_pending_notice(variables);
    const std::vector<str> columns = lines_of(web_session.variable("write_refused_column"));
    const std::vector<str> given_reasons = lines_of(web_session.variable("write_refused"));
    str done = web_session.variable("write_done");
    variables.erase(str("write_refused_column"));
    variables.erase(str("write_refused"));
    variables.erase(str("write_done"));
    variables[str(notice_page)] = page;
    if (given_reasons.empty()) {
        if (done.empty() && done_text != nullptr) done = str(done_text);
        if (done.empty())
            variables.erase(str(notice_page));
        else
            variables[str(notice_done)] = done;
        return;
    }
    str kept_columns;
    str kept_reasons;
    const size_t count = std::max(columns.size(), given_reasons.size());
    for (size_t i = 0; i < count; i++) {
        const str column = i < columns.size() ? columns[i] : str();
        // A reason without one of its own repeats the last one given.
        str reason = given_reasons[std::min(i, given_reasons.size() - 1)];
        // Older refusals wrote their column in front of the reason; the
        // page names the field by its label instead.
        const str prefix = column + str(": ");
        if (!column.empty() && reason.leftstr(prefix.length()) == prefix) reason = reason.midstr(prefix.length());
        kept_columns += (i == 0 ? str() : str("\n")) + column;
        kept_reasons += (i == 0 ? str() : str("\n")) + reason;
        if (column.empty()) continue;
        for (const auto& [name, value] : posted) {
            if (!names_column(plain(name), plain(column)) || value.length() > max_typed_bytes) continue;
            variables[str(notice_typed) + column] = value;
            break;
        }
    }
    variables[str(notice_columns)] = kept_columns;
    variables[str(notice_reasons)] = kept_reasons;
}

void show_form_notice(http_request& connection, const str& page)
{
    if (!session_exists(connection.session_id)) return;
    session& web_session = get_session(connection.session_id);
    const str wanted_page = web_session.variable(notice_page);
    if (wanted_page.empty()) return;
    const str done = web_session.variable(notice_done);
    const std::vector<str> columns = lines_of(web_session.variable(notice_columns));
    const std::vector<str> reasons = lines_of(web_session.variable(notice_reasons));
    std::vector<field_refusal> refusals;
    for (size_t i = 0; i < reasons.size(); i++) {
        field_refusal refusal;
        refusal.column = i < columns.size() ? columns[i] : str();
        refusal.reason = reasons[i];
        const auto typed = web_session.variables.find(str(notice_typed) + refusal.column);
        if (!refusal.column.empty() && typed != web_session.variables.end()) {
            refusal.typed = typed->second;
            refusal.has_typed = true;
        }
        refusals.push_back(refusal);
    }
    drop_pending_notice(web_session.variables);
    if (wanted_page != page) return;
    str html;
    for (const str& part : connection.page_parts) html += part;
    connection.page_parts.clear();
    connection.page_parts.get().push_back(place_form_notices(html, done, refusals));
}

namespace {

// Each refusal of the notice on top is a sentence of its own: read as
// plain text (a screen reader, a copied notice), a line break alone would
// run one reason into the next one's label.
void add_sentence(std::string& summary, const std::string& text)
{
    if (!summary.empty()) summary += "<br>\n";
    summary += text;
    const char last = text.empty() ? '.' : text.back();
    if (last != '.' && last != '!' && last != '?') summary += '.';
}

}  // namespace

str place_form_notices(const str& html_text, const str& done, const std::vector<field_refusal>& refusals)
{
    std::string html = plain(html_text);
    std::string summary;
    for (const field_refusal& refusal : refusals) {
        const std::string reason = plain(html_escape(refusal.reason));
        field_place place;
        if (refusal.column.empty() || !find_field(html, plain(refusal.column), place)) {
            // A field the page does not show: the reason alone, never the
            // key of its column.
            add_sentence(summary, reason);
            continue;
        }
        const std::string label = label_of(html, place);
        const std::string told = label.empty() ? reason : label + ": " + reason;
        add_sentence(summary, told);
        const std::string note_id = "refused_" + plain(html_escape(refusal.column));
        std::string tag = place.tag;
        if (refusal.has_typed && shows_typed_value(place)) {
            tag = without_attribute(tag, "value");
            tag.insert(tag.size() - (tag.size() >= 2 && tag[tag.size() - 2] == '/' ? 2 : 1),
                       " value=\"" + plain(html_escape(refusal.typed)) + "\"");
        }
        tag = without_attribute(without_attribute(tag, "aria-invalid"), "aria-describedby");
        tag.insert(tag.size() - (tag.size() >= 2 && tag[tag.size() - 2] == '/' ? 2 : 1),
                   " aria-invalid=\"true\" aria-describedby=\"" + note_id + "\"");
        const std::string note =
            "<span class=\"field_refused\" id=\"" + note_id + "\" role=\"alert\">" + told + "</span>";
        const std::string element =
            tag + html.substr(place.tag_end, place.element_end - place.tag_end) + note;
        html.replace(place.tag_begin, place.element_end - place.tag_begin, element);
    }
    std::string notice;
    if (!summary.empty())
        notice = "<p class=\"notice error\" id=\"write_refused\" role=\"alert\">" + summary + "</p>";
    else if (!done.empty())
        notice = "<p class=\"notice\" id=\"write_done\" role=\"status\">" + plain(html_escape(done)) + "</p>";
    if (!notice.empty()) html.insert(notice_position(html), notice);
    return from_plain(html);
}
