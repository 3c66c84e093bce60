// Prompt lists that speak texts and numbers in the call's language ("$a/"
// files): a text character by character, a cardinal number, a phone number
// in groups, and the "press N" prompts of the menus. Pure text work.
#pragma once
#include "core/string/str.h"

// True when the text is not empty and holds only 0-9, "*", "#", "+", "-"
// and ".".
bool is_dial_string(const str& text);
// One "$a/bi_" file per character: digits and letters by themselves, and
// words for star, pound, plus, minus and dot; other characters are skipped.
str say_digits(const str& text);
// A cardinal number: "bi_0" to "bi_20", the tens, "bi_hundred" and
// "bi_thousand" built up from them; a minus sign as "bi_minus".
str say_number(int number);
// A phone number in groups of three digits (a leading "+" spoken apart),
// with a half-second pause between groups.
str say_phone_number(const str& number);
// "$a/bi_press_N.wav" for a key 0 to 9, empty for anything else.
str press_key_prompt(int key);
// The prompt in the named language: "audio_" language "/bi_press_" key
// ".wav", "#" spoken as "pound" and "*" as "star".
str press_key_prompt(const str& language, const str& key);
