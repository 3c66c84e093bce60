// Prompt lists that speak texts, numbers, times and dates in the call's
// language ("$a/" files): a text character by character, a cardinal number,
// an amount, a phone number in groups, the "press N" prompts of the menus,
// a time of day and a date relative to today. Pure text work: nothing is
// played or kept; the prompt player resolves "$a" at play time.
#pragma once
#include "core/string/str.h"

class atimestamp;

// 0-9, "*", "#", "+", "-" and ".".
bool is_dial_char(char c);
// True when the text is not empty and holds only dial characters.
bool is_dial_string(const str& text);
// One "$a/bi_" file per dial character: the digits, and words for star,
// pound, plus, minus and dot; other characters are skipped.
str say_digits(const str& text);
// A cardinal number: its own file up to 23, tens and units (units, "and",
// tens when the installation's prompt language is German), hundreds,
// thousands and the years 2000 to 2098 with the two-thousand file; empty
// above 999,999, and the minus file alone below -999,999.
str say_number(int number);
// A phone number in groups with one-second pauses: North American numbers
// (eleven digits from 1, or "+1") as area code, exchange and line; others in
// threes with a last group of one to four.
str say_phone_number(const str& number);
// "$a/bi_press_N.wav" for a key 0 to 9, empty for anything else.
str press_key_prompt(int key);
// The prompt for a key given as text, "#" spoken as "pound" and "*" as
// "star": in the call's language, or in the named language's folder.
str press_key_prompt(const str& language, const str& key);
// An amount "integer.fraction": the integer, the dot, then the fraction's
// leading zeros one by one and the rest as a number, so that 12.05 and 12.5
// stay apart.
str say_decimal(const str& text);
// A time of day "h:m" (further fields ignored): on the 12-hour clock with
// a.m. and p.m. for "en", "au" and "uk", else hours "o'clock" minutes.
str say_time(const str& clock, const str& language);
// say_time of the clock field of a local time text (format_local_time).
str say_local_time(const str& local, const str& language);
// A moment as the zone's calendar places it against now: "today" or
// "yesterday" with the time; month and ordinal day with the time in the same
// year; month, day and year with the time in another year.
str say_date(const atimestamp& when, const atimestamp& now, const str& language, const str& zone);
