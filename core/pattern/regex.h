// The system's own small regular-expression engine, the substitution rules
// built on it ('!^9(.*)$!\1!i') and the builder of ENUM domain names. Dial
// plans, IVR nodes, number-to-extension rules, provisioning and ENUM routing
// call these; every call is a pure function of its arguments.
#pragma once
#include <map>

#include "core/string/str.h"

// The capture record of one rule application: slot 0 gets the whole match,
// slots 1 to 9 the texts of groups in the order they were tried. Groups
// numbered 10 and above are counted but not kept.
class match_set {
public:
    match_set();
    ~match_set();

    str slots[10];
    int next_group = 0;
};

// Variables of a rule: a backslash and the name byte in the replacement stand
// for the value (dial plans use single letters).
using regex_variables = std::map<unsigned char, str>;

// The text of the first non-empty match of the expression in the text; empty
// when there is none. Literals compare exactly; ignore_case applies to classes.
str regex_search(const str& text, const str& expression, bool ignore_case);

// Applies a rule (delimiter, expression, delimiter, replacement, delimiter,
// flags) and returns only the expanded replacement, or the matched text when
// the replacement is empty; an empty text when the expression does not match.
str regex_substitute(const str& text, const str& rule);
str regex_substitute_vars(const str& text, const str& rule, const regex_variables& variables);

// The ENUM domain of a number: its digits from the last to the first, each
// followed by a dot, then the suffix. Empty when the number holds a letter.
str enum_domain(const str& number, const str& suffix);
