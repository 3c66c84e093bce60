// The kinds of account and their settings as the pages name them: the Type
// box's words for the kinds, and each setting's label on the account's
// pages, in the session's language or in English. The accounts import and
// the change of one setting for many accounts read a list written in those
// words, and answer in them.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The table of the kind of account the word names: its table ("hunts"),
// the table's singular ("hunt"), or the kind as the account list's Type box
// names it ("Hunt group"), in any case. Empty when it names none.
str account_type_named(const str& word, const str& language);

// The column the name gives of the kind's settings: the column itself, or
// the setting's label on the account's pages, in any case and without a
// closing colon. The name as it stands when it is neither. An empty type
// reads the labels of every kind, those of extensions first.
str setting_named(const str& type, const str& name, const str& language);

// The setting's label on the account's pages; the column itself where no
// page labels it.
str setting_label(const str& type, const str& column, const str& language);

// The account page file that labels the setting; empty where none does.
str setting_page(const str& type, const str& column);

// A label as it may be typed: in any case, without the blanks around it
// and without a closing colon.
str typed_words(const str& text);
