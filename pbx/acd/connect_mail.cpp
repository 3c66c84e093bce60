// The connect mail of a queue call.
#include "pbx/acd/connect_mail.h"

#include <map>

#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/random.h"
#include "core/text/text_utils.h"
#include "db/schema.h"
#include "pbx/acd/acd_call.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/accounts.h"

namespace {

// The texts a template shows that come from the call; "name" is the
// queue's display text, also typed by somebody else than the mail's reader.
const char* const shown[] = {"from", "to", "cmc", "name"};

str replace_all(const str& text, const str& token, const str& value)
{
    str out;
    int at = 0;
    for (;;) {
        const int found = text.midstr(at).find(token);
        if (found < 0) break;
        out += text.midstr(at, found);
        out += value;
        at += found + token.length();
    }
    out += text.midstr(at);
    return out;
}

// CR and LF become blanks: a subject is one header line.
str one_line(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) out += (text[i] == '\r' || text[i] == '\n') ? ' ' : text[i];
    return out;
}

}  // namespace

bool acd_compose_connect_email(acd_connect_email& mail, int domain, int call_object, int settings_row)
{
    const str text = acds.get(settings_row, acds_col::ecc);
    if (text.empty()) return false;
    std::map<str, str> values;
    values[str("from")] = cobjs.get(call_object, cobjs_col::from);
    values[str("to")] = cobjs.get(call_object, cobjs_col::to);
    values[str("cmc")] = cobjs.get(call_object, cobjs_col::cmc);
    values[str("name")] = acds.get(settings_row, acds_col::display);

    // The template renders with stand-in tokens for the call's texts, so
    // that each value goes in once and in the form the finished body needs:
    // escaped in an HTML page whether the template asks for the escaping or
    // not, as typed in a plain text. The tokens are random letters, which
    // the escaping leaves alone and a template cannot guess.
    email_variables variables;
    std::map<str, str> tokens;
    const str nonce = random_string(16);
    for (const char* name : shown) {
        const str token = str("vtq") + nonce + str(name);
        tokens[str(name)] = token;
        variables[str(name)] = token;
    }
    variables[str("lang")] = get_domain_web_language(domain);
    set_email_source(domain, variables);
    email_headers template_headers;
    const str rendered =
        render_email_template(text, variables, str(acd_word::connect_email_template), template_headers);
    const bool html = !get_tag_content(rendered, str("html")).empty();
    str body = rendered;
    for (const auto& [name, token] : tokens)
        body = replace_all(body, token, html ? text_to_html(values[name]) : values[name]);

    str subject;
    if (html) subject = get_html_title(body);
    if (subject.empty())
        subject = str::sprintf("%s: %s", str::make_arg(values[str("name")]), str::make_arg(values[str("from")]));
    mail.body = body;
    mail.headers = template_headers;
    for (auto& header : mail.headers)
        for (const auto& [name, token] : tokens) header.second = one_line(replace_all(header.second, token, values[name]));
    set_email_header(str("Content-Type"), str(html ? "text/html;charset=\"utf-8\"" : "text/plain"), mail.headers, true);
    set_email_header(str("Content-Transfer-Encoding"), str("base64"), mail.headers, true);
    set_email_header(str("Subject"), one_line(subject), mail.headers, true);
    return true;
}

bool acd_send_connect_email(int domain, int call_object, int settings_row, int agent)
{
    if (acds.get(settings_row, acds_col::ecf) != "true") return false;
    const str address = get_extension_value(agent, extensions_col::email_address);
    if (address.empty()) return false;
    acd_connect_email mail;
    if (!acd_compose_connect_email(mail, domain, call_object, settings_row)) return false;
    // Lines of 72 characters: 18 groups of four.
    return static_cast<bool>(send_domain_email(domain, address, base64_encode(mail.body, 18), mail.headers));
}
