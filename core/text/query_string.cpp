// Query strings and url-encoded form bodies into parameters. The raw "&",
// "?" and "=" bytes are found first; each name and value is then decoded on
// its own with form_to_lines, so that a decoded byte can never split a pair.
#include "core/text/query_string.h"

#include "core/text/encoding.h"

namespace {

const str& value_trim_set()
{
    static const str set(" \t\r\n");
    return set;
}

// One raw pair (no "&" or "?" in it). Of several "=" the last two bound the
// name: in a=b=c the name is b.
void store_pair(const str& pair, std::map<str, str>& args)
{
    const int equals = pair.rfind("=");
    if (equals < 0) return;
    str raw_name = pair.leftstr(equals);
    const int before = raw_name.rfind("=");
    if (before >= 0) raw_name = raw_name.midstr(before + 1);
    str name = form_to_lines(raw_name).to_lower();
    if (name.empty()) return;
    const str value = form_to_lines(pair.midstr(equals + 1)).trim(value_trim_set());
    const int n = name.length();
    if (n >= 2 && name[n - 2] == '[' && name[n - 1] == ']') {
        str& gathered = args[name.leftstr(n - 2)];
        // Appended in place: a body of many such pairs must not copy the
        // growing value once per pair.
        gathered += ' ';
        gathered += value;
    } else {
        args[name] = value;
    }
}

}  // namespace

void parse_query_string(const str& text, std::map<str, str>& args)
{
    const int n = text.length();
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && text[i] != '&' && text[i] != '?') continue;
        if (i > start) store_pair(text.midstr(start, i - start), args);
        start = i + 1;
    }
}
