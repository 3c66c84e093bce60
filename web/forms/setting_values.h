// A setting's values in the words of its page: where the account page that
// labels a setting offers its values as a choice list, each value has the
// words of its choice there. The bulk change of one setting for many
// accounts takes a value by those words and names the choices in them.
#pragma once
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct setting_choice {
    str value;  // as stored
    str words;  // as the page shows it, in the language or in English
};

// The choices the setting's page offers for it, in the page's order; empty
// where its page has no choice list for it.
std::vector<setting_choice> setting_choices(const str& type, const str& column, const str& language)
    REQUIRES(ctrl_run_mutex);

// The stored value that the typed text names: a stored value of a choice
// as it stands, or the words of a choice in any case (in the language or
// in English). The text as it stands when it names no choice.
str setting_value_named(const str& type, const str& column, const str& typed, const str& language)
    REQUIRES(ctrl_run_mutex);

// The choices' words as a refusal names them: "Off", "On".
str choice_words_list(const std::vector<setting_choice>& choices);
