// Spoken texts, numbers, times and dates as prompt lists of "$a/bi_" files.
// Every function only builds text from constants made once; the prompt
// player resolves "$a" to the call's language at play time.
#include "pbx/attendant/spoken_numbers.h"

#include <cstdint>

#include "core/text/string_constants.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/date_text.h"
#include "runtime/settings/settings.h"

namespace {

const str number_head("$a/bi_"), ordinal_tail("th.wav");
const str& number_tail = s_dot_wav;
const str star_file("$a/bi_star.wav"), pound_file("$a/bi_pound.wav"), plus_file("$a/bi_plus.wav");
const str& minus_file = s_a_bi_minus_wav;
const str dot_file("$a/bi_dot.wav");
const str joining_one_file("$a/bi_1n.wav"), and_file("$a/mb_and.wav");
const str hundred_file("$a/bi_100.wav"), thousand_file("$a/bi_1000.wav"), two_thousand_file("$a/bi_2000.wav");
const str oclock_file("$a/bi_oclock.wav"), am_file("$a/bi_am.wav"), pm_file("$a/bi_pm.wav");
const str today_file("$a/bi_today.wav"), yesterday_file("$a/bi_yesterday.wav");
const str press_head("$a/bi_press_"), press_language_head("audio_"), press_language_tail("/bi_press_");
const str& pause = s_space10;
const str german("de"), english("en"), australian("au"), british("uk");

str number_file(long long n)
{
    return number_head + str(int(n), 1) + number_tail;
}

void add(str& list, const str& item)
{
    if (item.empty()) return;
    if (!list.empty()) list += " ";
    list += item;
}

// The file of one dial character.
const str& character_file(char c, str& digit)
{
    switch (c) {
    case '*': return star_file;
    case '#': return pound_file;
    case '+': return plus_file;
    case '-': return minus_file;
    case '.': return dot_file;
    default: return digit = number_file(c - '0');
    }
}

str say_magnitude(long long n, bool german_order)
{
    if (n <= 23) return number_file(n);
    str list;
    if (n <= 99) {
        const long long units = n % 10, tens = n - units;
        if (german_order && units > 0) {
            add(list, units == 1 ? joining_one_file : number_file(units));
            add(list, and_file);
            add(list, number_file(tens));
            return list;
        }
        add(list, number_file(tens));
        if (units > 0) add(list, number_file(units));
        return list;
    }
    if (n <= 999) {
        const long long hundreds = n / 100;
        if (hundreds != 1) add(list, number_file(hundreds));
        add(list, hundred_file);
        if (n % 100 > 0) add(list, say_magnitude(n % 100, german_order));
        return list;
    }
    // Years of this century have a recording of their own for two thousand.
    if (n >= 2000 && n <= 2098) {
        add(list, two_thousand_file);
        if (n > 2000) add(list, say_magnitude(n - 2000, german_order));
        return list;
    }
    if (n <= 999999) {
        add(list, say_magnitude(n / 1000, german_order));
        add(list, thousand_file);
        if (n % 1000 > 0) add(list, say_magnitude(n % 1000, german_order));
        return list;
    }
    return str();
}

bool twelve_hour_clock(const str& language)
{
    return language == english || language == australian || language == british;
}

// The month's prompt; a month outside 1 to 12 reads as January.
const str& month_file(int month)
{
    static const str months[12] = {str("$a/bi_jan.wav"), str("$a/bi_feb.wav"), str("$a/bi_mar.wav"),
                                   str("$a/bi_apr.wav"), str("$a/bi_may.wav"), str("$a/bi_jun.wav"),
                                   str("$a/bi_jul.wav"), str("$a/bi_aug.wav"), str("$a/bi_sep.wav"),
                                   str("$a/bi_oct.wav"), str("$a/bi_nov.wav"), str("$a/bi_dec.wav")};
    const int index = month - 1;
    return months[index < 0 || index > 11 ? 0 : index];
}

// Year, month and day fields of a local time text, as one comparable text.
str calendar_day(const str& local)
{
    return local.word(0, str(" ")) + " " + local.word(1, str(" ")) + " " + local.word(2, str(" "));
}

}  // namespace

bool is_dial_char(char c)
{
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == '-' || c == '.';
}

bool is_dial_string(const str& text)
{
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (!is_dial_char(text[i])) return false;
    return true;
}

str say_digits(const str& text)
{
    str list, digit;
    for (int i = 0; i < text.length(); i++)
        if (is_dial_char(text[i])) add(list, character_file(text[i], digit));
    return list;
}

str say_number(int number)
{
    const bool german_order = registry_value(setting::language_audio) == german;
    // In 64 bits the lowest 32-bit integer has a magnitude like any other.
    const long long n = number;
    if (n < 0) {
        str list(minus_file);
        add(list, say_magnitude(-n, german_order));
        return list;
    }
    return say_magnitude(n, german_order);
}

str say_phone_number(const str& number)
{
    const int length = number.length();
    const str gap = str(" ") + pause + " ";
    // A North American number with its leading 1: the 1 goes with the area code.
    if (length == 11 && number[0] == '1')
        return say_digits(number.leftstr(4)) + gap + say_digits(number.midstr(4, 3)) + gap +
               say_digits(number.midstr(7));
    // "+1": neither the plus nor the country code is spoken; both pauses
    // stay even around an empty group.
    if (length >= 2 && number[0] == '+' && number[1] == '1')
        return say_digits(number.midstr(2, 3)) + gap + say_digits(number.midstr(5, 3)) + gap +
               say_digits(number.midstr(8));
    str list;
    int at = 0;
    while (at < length) {
        if (!list.empty()) list += " ";
        if (length - at < 5) {
            list += say_digits(number.midstr(at));
            break;
        }
        list += say_digits(number.midstr(at, 3)) + " " + pause;
        at += 3;
    }
    return list;
}

str press_key_prompt(int key)
{
    static const str* const keys[10] = {&s_a_bi_press_0_wav, &s_a_bi_press_1_wav, &s_a_bi_press_2_wav,
                                        &s_a_bi_press_3_wav, &s_a_bi_press_4_wav, &s_a_bi_press_5_wav,
                                        &s_a_bi_press_6_wav, &s_a_bi_press_7_wav, &s_a_bi_press_8_wav,
                                        &s_a_bi_press_9_wav};
    if (key < 0 || key > 9) return str();
    return *keys[key];
}

str press_key_prompt(const str& language, const str& key)
{
    static const str pound_key("#"), pound_word("pound"), star_key("*"), star_word("star");
    const str& word = key == pound_key ? pound_word : key == star_key ? star_word : key;
    if (language.empty()) return press_head + word + number_tail;
    return press_language_head + language + press_language_tail + word + number_tail;
}

str say_decimal(const str& text)
{
    const int dot = text.find(str_view("."));
    const str integer = dot < 0 ? text : text.leftstr(dot);
    const str fraction = dot < 0 ? str() : text.midstr(dot + 1);
    str whole = say_number(integer.to_int());
    // "-0.25" is a debt: its integer part reads as zero but keeps the sign.
    if (integer.to_int() == 0 && integer.trim(str(" \t")).leftstr(1) == "-") whole = minus_file + " " + whole;
    if (fraction.empty()) return whole;
    // A fraction is digits, not a number: "05" is zero five, never five.
    str spoken;
    int zeros = 0;
    while (zeros + 1 < fraction.length() && fraction[zeros] == '0' && fraction[zeros + 1] >= '0' &&
           fraction[zeros + 1] <= '9')
        zeros++;
    for (int i = 0; i < zeros; i++) add(spoken, number_file(0));
    add(spoken, say_number(fraction.midstr(zeros).to_int()));
    return whole + " " + dot_file + " " + spoken;
}

str say_time(const str& clock, const str& language)
{
    const int hour = clock.field(0, ':').to_int();
    const int minute = clock.field(1, ':').to_int();
    str list;
    if (!twelve_hour_clock(language)) {
        add(list, say_number(hour));
        add(list, oclock_file);
        if (minute > 0) add(list, say_number(minute));
        return list;
    }
    add(list, say_number(hour == 0 ? 12 : hour > 12 ? hour - 12 : hour));
    if (minute == 0) {
        add(list, oclock_file);
    } else if (minute < 10) {
        add(list, say_number(0));
        add(list, say_number(minute));
    } else {
        add(list, say_number(minute));
    }
    add(list, hour >= 12 ? pm_file : am_file);
    return list;
}

str say_local_time(const str& local, const str& language)
{
    return say_time(local.word(3, str(" ")), language);
}

str say_date(const atimestamp& when, const atimestamp& now, const str& language, const str& zone)
{
    const int64_t when_seconds = int64_t(when.get_ticks() / 1000);
    const int64_t now_seconds = int64_t(now.get_ticks() / 1000);
    const str when_local = format_local_time(when_seconds, zone);
    const str now_local = format_local_time(now_seconds, zone);
    const str time_part = say_local_time(when_local, language);
    const str year = when_local.word(0, str(" "));
    const str month = month_file(when_local.word(1, str(" ")).to_int());
    const str day = number_head + str(when_local.word(2, str(" ")).to_int(), 1) + ordinal_tail;
    str list;
    if (year != now_local.word(0, str(" "))) {
        for (const str& item : {month, day, say_number(year.to_int()), pause, time_part}) add(list, item);
        return list;
    }
    if (calendar_day(when_local) == calendar_day(now_local)) {
        for (const str& item : {today_file, time_part}) add(list, item);
        return list;
    }
    if (calendar_day(when_local) == calendar_day(format_local_time(now_seconds - 86400, zone))) {
        for (const str& item : {yesterday_file, time_part}) add(list, item);
        return list;
    }
    for (const str& item : {month, day, pause, time_part}) add(list, item);
    return list;
}
