// Variable expansion of provisioning texts: a single forward scan, so a value
// that itself holds braces is never read as a variable.
#include "prov/template_variables.h"

bool next_variable(const str& text, str& before, str& name, str& rest)
{
    const int n = text.length();
    int open = -1;
    for (int i = 0; i < n; i++) {
        const char c = text[i];
        if (c == '{') {
            open = i;
        } else if (c == '}' && open >= 0) {
            // A "{" further back stays in the text before: only the last one
            // before the first closing brace opens the variable.
            before = text.leftstr(open);
            name = text.midstr(open + 1, i - open - 1).trim(whitespace_str);
            rest = text.midstr(i + 1);
            return true;
        }
    }
    return false;
}

str expand_variables(const str& text, const std::map<str, str>& variables)
{
    str result;
    str work = text;
    str before;
    str name;
    str rest;
    while (next_variable(work, before, name, rest)) {
        result += before;
        auto found = variables.find(name.to_lower());
        if (found != variables.end()) result += found->second;
        work = rest;
    }
    result += work;
    return result;
}
