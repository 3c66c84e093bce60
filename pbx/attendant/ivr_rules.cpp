// The IVR node's text rules; see ivr_rules.h.
#include "pbx/attendant/ivr_rules.h"

#include "core/pattern/regex.h"
#include "core/text/encoding.h"
#include "core/text/string_list.h"
#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"

const char ivrnode_mark_end = 'E';
const char ivrnode_mark_timeout = 'T';

str ivrnode_first_match(const str& text, const str& patterns)
{
    for (const str& pattern : split_list(patterns, ' ')) {
        const str result = regex_substitute(text, pattern);
        if (!result.empty()) return result;
    }
    return str();
}

void ivrnode_append_input(str& input, char key)
{
    if (input.length() >= ivrnode_max_input) input = input.midstr(input.length() - ivrnode_max_input + 1);
    input += key;
}

bool parse_ivr_action_item(const str& item, ivr_action_item& action)
{
    const int colon = item.find(":");
    if (colon <= 0 || !item.leftstr(colon).equals_nocase("action")) return false;
    const str rest = item.fields_from(1, ':');
    action.name = rest.field(0, '?').to_lower();
    action.parameters.clear();
    if (rest.find("?") < 0) return true;
    for (const str& pair : split_list(rest.fields_from(1, '?'), '&')) {
        const str name = pair.field(0, '=');
        // A pair that begins with "=" has no name, though field() skips the
        // leading separator and would take its value for one.
        if (name.empty() || pair[0] == '=') continue;
        action.parameters[name] = pair.fields_from(1, '=');
    }
    return true;
}

str ivrnode_expand(const str& text, const std::map<str, str>& variables)
{
    str result = form_to_lines(text);
    int from = 0;
    for (;;) {
        const str rest = result.midstr(from);
        const int open = rest.find("{");
        if (open < 0) break;
        const int close = rest.find("}");
        if (close < open) break;
        const str name = rest.midstr(open + 1, close - open - 1).trim(str(" \t\r\n"));
        const auto found = variables.find(name);
        const str value = found == variables.end() ? str() : found->second;
        result = result.leftstr(from + open) + value + rest.midstr(close + 1);
        from += open + value.length();
    }
    return result;
}

std::vector<str> split_acturl_rules(const str& text)
{
    std::vector<str> rules;
    int at = 0;
    const int length = text.length();
    const auto is_blank = [&](int i) { return text[i] == ' ' || text[i] == '\t'; };
    while (at < length) {
        while (at < length && is_blank(at)) at++;
        if (at >= length) break;
        const char delimiter = text[at];
        int second = at + 1;
        while (second < length && text[second] != delimiter) second++;
        if (second >= length) break;
        int end = second + 1;
        while (end < length && !is_blank(end)) end++;
        rules.push_back(text.midstr(at, end - at));
        at = end;
    }
    return rules;
}

namespace {

bool named(const xml_tree& element, const char* name)
{
    return strip_ns_prefix(element.get_name()).equals_nocase(name);
}

}  // namespace

void parse_ivr_output(const str& body, ivr_output& output)
{
    const xml_tree envelope(body, true);
    if (!named(envelope, "Envelope")) return;
    str envelope_rest = envelope.get_body();
    xml_tree soap_body(false);
    while (xml_next_child(envelope_rest, soap_body)) {
        if (!named(soap_body, "Body")) continue;
        str body_rest = soap_body.get_body();
        xml_tree answer(false);
        while (xml_next_child(body_rest, answer)) {
            if (!named(answer, "IVROutput")) continue;
            str answer_rest = answer.get_body();
            xml_tree child(false);
            while (xml_next_child(answer_rest, child)) {
                if (named(child, "Destination")) output.destination = child.get_value();
                else if (named(child, "WavFile")) output.wav_file = child.get_value();
                else if (named(child, "Clear")) output.clear = child.get_value();
            }
        }
    }
}
