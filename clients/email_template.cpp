// The e-mail template renderer and its commands. ctrl_run_mutex held.
#include "clients/email_template.h"

#include <cstring>

#include <vector>

#include "clients/http_text.h"
#include "clients/mail_lookups.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "server/usage_charts.h"

namespace {

// Words of a token text: runs of blanks separate them, and a word ends early
// at a CR or LF it holds.
std::vector<str> token_words(const str& text)
{
    std::vector<str> words;
    for (int n = 0;; n++) {
        str word = text.word(n, str(" "));
        if (word.empty()) break;
        for (int i = 0; i < word.length(); i++) {
            if (word[i] == '\r' || word[i] == '\n') {
                word = word.leftstr(i);
                break;
            }
        }
        words.push_back(word);
    }
    return words;
}

str argument(const std::vector<str>& words, size_t n)
{
    return n < words.size() ? words[n] : str();
}

str lookup(const email_variables& variables, const str& name, bool& present)
{
    auto found = variables.find(name);
    present = found != variables.end();
    return present ? found->second : str();
}

str translated(const str& file, const str& entry, const str& language)
{
    return mail_lookup_hooks.translate ? mail_lookup_hooks.translate(file, entry, language) : str();
}

void add_image(email_variables& variables, const str& picture)
{
    str& images = variables[str("images")];
    if (!images.empty()) images += " ";
    images += picture;
}

// The year of the program's build, for the copyright line.
str build_year()
{
    return str(__DATE__).word(2, str(" "));
}

str enum_value(const std::vector<str>& words, const email_variables& variables)
{
    bool present = false;
    const str value = lookup(variables, argument(words, 1), present);
    if (!present) return str();
    for (size_t n = 2; n < words.size(); n++) {
        const str& choice = words[n];
        str key;
        str text;
        const int equals = choice.find("=");
        if (equals < 0) {
            key = choice;
        } else {
            key = choice.leftstr(equals);
            int after = equals + 1;
            if (equals > 0)
                while (after < choice.length() && choice[after] == '=') after++;
            text = choice.midstr(after);
        }
        if (key.equals_nocase(value)) return form_to_lines(text);
    }
    return str();
}

str click_to_dial(const std::vector<str>& words, email_variables& variables) REQUIRES(ctrl_run_mutex)
{
    bool has_name = false;
    bool has_user = false;
    const str number = lookup(variables, argument(words, 1), has_name);
    const int user = lookup(variables, str("user"), has_user).to_int();
    if (!has_name || !has_user || user == 0) return str();
    const str link = mail_lookup_hooks.remote_call_link ? mail_lookup_hooks.remote_call_link(user, number) : str();
    const str picture = argument(words, 2);
    const str card = argument(words, 3);
    str value;
    if (picture.empty()) {
        return str::sprintf("<a href=\"%s\">%s</a>", str::make_arg(link), str::make_arg(text_to_html(number)));
    }
    add_image(variables, picture);
    value = str::sprintf("<a href=\"%s\"><img src=\"cid:%s\"></a>", str::make_arg(link), str::make_arg(picture));
    if (!card.empty()) {
        add_image(variables, card);
        // The card opens the user's address book with the caller filled in;
        // only the user's own save there, a POST with the page's token,
        // stores the contact. The caller's name is split as a person types
        // it: the first word, then the rest.
        bool has_caller = false;
        const str caller = lookup(variables, str("caller_name"), has_caller).trim(str(" \t"));
        const int blank = caller.find(" ");
        const str first = blank < 0 ? caller : caller.leftstr(blank);
        const str last = blank < 0 ? str() : caller.midstr(blank + 1).trim(str(" \t"));
        // Encoded, the caller's texts cannot break out of the query or the
        // attribute.
        value += str::sprintf("<a href=\"%s/usr_adrbook.htm?first=%s&last=%s&number=%s#entry\">"
                              "<img src=\"cid:%s\"></a>",
                              str::make_arg(url_origin(link)), str::make_arg(url_encode(first)),
                              str::make_arg(url_encode(last)), str::make_arg(url_encode(number)),
                              str::make_arg(card));
    }
    return value;
}

str oem_value(const str& word) REQUIRES(ctrl_run_mutex)
{
    if (word == "copyright") {
        std::map<str, str> year;
        year[str("0")] = build_year();
        return replace_variables(registry_value(setting::app_copyright), year);
    }
    if (word == "login") return registry_value(setting::app_login_text);
    if (word == "web") return registry_value(setting::app_link);
    if (word == "help") return registry_value(setting::app_help);
    return str();
}

}  // namespace

void template_emit(str& output, email_headers& headers, const str& capture, const str& text)
{
    if (capture.empty()) {
        output += text;
        return;
    }
    if (!headers.empty()) headers.back().second += text;
}

str email_template_variable(const str& command, email_variables& variables, const str& name, const str& language,
                            str& capture, email_headers& headers, int& skip, int depth)
{
    const std::vector<str> words = token_words(command);
    const str verb = argument(words, 0);
    if (verb == "start" || verb == "stop") {
        bool present = false;
        const str value = lookup(variables, argument(words, 1), present);
        if (!present || value != argument(words, 2)) skip += verb == "start" ? 1 : -1;
        return str();
    }
    if (skip != 0) return str();
    bool present = false;
    if (verb == "li") return translated(name, argument(words, 1), language);
    if (verb == "file") {
        // Included files nest only so deep: a file that includes itself
        // ends there instead of recursing without end.
        if (depth + 1 >= max_template_include_depth || !mail_lookup_hooks.get_web_file) return str();
        const str file = argument(words, 1);
        str stamp;
        const str text = mail_lookup_hooks.get_web_file(file, stamp, 0, 0);
        int inner_skip = 0;
        return expand_email_template(text, variables, file, headers, inner_skip, depth + 1);
    }
    if (verb == "variable") return lookup(variables, argument(words, 1), present);
    if (verb == "htmvar") return text_to_html(lookup(variables, argument(words, 1), present));
    if (verb == "varh") {
        str joined;
        for (const auto& [header, value] : headers)
            if (header.equals_nocase(argument(words, 1))) joined += value;
        return joined;
    }
    if (verb == "enum") return enum_value(words, variables);
    if (verb == "c2d") return click_to_dial(words, variables);
    if (verb == "c2dcode") {
        bool has_user = false;
        const str value = lookup(variables, argument(words, 1), present);
        lookup(variables, str("user"), has_user);
        return present && has_user ? text_to_html(value) : str();
    }
    if (verb == "oem") return oem_value(argument(words, 1));
    // The installation's mails (the daily performance report) count the
    // whole system.
    if (verb == "max_calls") return str::sprintf("%d", str::make_arg(calls_peak(argument(words, 1), usage_reach{})));
    if (verb == "max_registrations") return str::sprintf("%d", str::make_arg(registrations_peak(usage_reach{})));
    if (verb == "max_traffic") {
        const int tenths = (traffic_peak(usage_reach{}) + 18) / 36;
        return str::sprintf("%d.%d", str::make_arg(tenths / 10), str::make_arg(tenths % 10));
    }
    if (verb == "header") {
        capture = argument(words, 1);
        return str();
    }
    return str();
}

str expand_email_template(const str& text, email_variables& variables, const str& name, email_headers& headers,
                          int& skip, int depth)
{
    bool has_language = false;
    str language = lookup(variables, str("lang"), has_language);
    if (!has_language) language = "en";
    str output;
    str capture;
    int at = 0;
    const int length = text.length();
    while (at < length) {
        const int open_offset = text.midstr(at).find("{");
        if (open_offset < 0) break;
        const int open = at + open_offset;
        const int close_offset = text.midstr(open + 1).find("}");
        if (close_offset < 0) break;
        const int close = open + 1 + close_offset;
        if (open > at && skip == 0) template_emit(output, headers, capture, text.midstr(at, open - at));
        const str token = text.midstr(open + 1, close - open - 1);
        const std::vector<str> words = token_words(token);
        const str first = argument(words, 0);
        if (first.equals_nocase("ssi")) {
            const str command = token.trim_left(str(" ")).midstr(first.length()).trim_left(str(" "));
            str new_capture = capture;
            const str value = email_template_variable(command, variables, name, language, new_capture, headers,
                                                      skip, depth);
            template_emit(output, headers, capture, value);
            if (new_capture != capture) {
                capture = new_capture;
                if (!capture.empty()) headers.emplace_back(capture, str());
            }
        } else if (first.equals_nocase("lng")) {
            if (skip == 0)
                template_emit(output, headers, capture,
                              replace_variables(translated(name, argument(words, 1), language), variables));
        } else if (skip == 0) {
            template_emit(output, headers, capture, text.midstr(open, close - open + 1));
        }
        at = close + 1;
    }
    if (skip == 0 && at < length) template_emit(output, headers, capture, text.midstr(at));
    return output.trim(str(" \t\r\n"));
}

str render_email_template(const str& text, email_variables& variables, const str& name, email_headers& headers)
{
    int skip = 0;
    return expand_email_template(text, variables, name, headers, skip, 0);
}

namespace {

// The title's text as it reads: the renderer's escapes of a value ("&#60;",
// "&#38;", "&nbsp;" …) back to their characters, and each line break, with
// the "<br>" before it, a blank. Only these escapes are read back, never a
// numeric one for a control character, so no line break can come of it.
str title_text(const str& title)
{
    static const struct {
        const char* escape;
        char character;
    } escapes[] = {{"&#60;", '<'}, {"&#62;", '>'}, {"&#38;", '&'}, {"&#34;", '"'}, {"&#39;", '\''},
                   {"&lt;", '<'},  {"&gt;", '>'},  {"&amp;", '&'}, {"&quot;", '"'}, {"&nbsp;", ' '}};
    str text;
    const int length = title.length();
    for (int at = 0; at < length;) {
        const char c = title[at];
        if (c == '\r' || c == '\n') {
            // "<br>" before the break is part of it.
            if (text.length() >= 4 && text.rightstr(4).equals_nocase("<br>")) text = text.leftstr(text.length() - 4);
            if (c == '\r' && at + 1 < length && title[at + 1] == '\n') at++;
            text += ' ';
            at++;
            continue;
        }
        bool read_back = false;
        if (c == '&') {
            for (const auto& e : escapes) {
                const int n = int(std::strlen(e.escape));
                if (title.midstr(at, n) == e.escape) {
                    text += e.character;
                    at += n;
                    read_back = true;
                    break;
                }
            }
        }
        if (!read_back) text += title[at++];
    }
    return text;
}

}  // namespace

str get_html_title(const str& html)
{
    const str lower = html.to_lower();
    const int end = lower.find("</title>");
    int start = -1;
    if (end >= 0) {
        for (int at = 0;;) {
            const int found = lower.midstr(at, end - at).find("<title>");
            if (found < 0) break;
            start = at + found + 7;
            at = start;
        }
    }
    if (end < 0 || start < 0 || end <= start) {
        log_add_message(log_category::EMAIL, 5, 0, str("Could not find title tag in html document"), str());
        return str();
    }
    return title_text(html.midstr(start, end - start));
}

str url_origin(const str& url)
{
    str scheme;
    str address;
    str path;
    split_url(url, scheme, address, path);
    return str::sprintf("%s://%s", str::make_arg(scheme), str::make_arg(address));
}
