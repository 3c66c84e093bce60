// The columns of the account type tables whose value is one word of a fixed
// list (a paging group's mode, a service flag's sound, a queue's way of
// choosing agents...), and the refusal of any other word. Every face that
// writes these columns (forms, REST, SOAP, list imports) asks here, so that
// a mistyped word is not stored to be read as some default later.
#pragma once
#include <initializer_list>

#include "core/string/str.h"

// Why the value is none of the words ("must be one of: a, b"); empty when it
// is one of them. Settings with a fixed list use it too.
str words_refusal(std::initializer_list<const char*> words, const str& value);

// Why the value may not be stored in the column of the table, as the faces
// show it ("must be one of: calls, multicast"); empty when it may. An empty
// value always may: it leaves the column to its default. A column without a
// fixed list takes any value here.
str column_choice_refusal(const str& table, const str& column, const str& value);
