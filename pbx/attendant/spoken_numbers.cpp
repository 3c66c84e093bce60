// Spoken texts, numbers and times as prompt lists of "$a/bi_" files. Every
// function only builds text; the prompt player resolves "$a" to the call's
// language at play time.
#include "pbx/attendant/spoken_numbers.h"

#include "runtime/settings/settings.h"

namespace {

const char* const pause = "space10";

str number_file(long long n)
{
    return str::sprintf("$a/bi_%d.wav", str::make_arg(int(n)));
}

void add(str& list, const str& item)
{
    if (item.empty()) return;
    if (!list.empty()) list += " ";
    list += item;
}

bool is_dial_char(char c)
{
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == '-' || c == '.';
}

// The file of one dial character.
str character_file(char c)
{
    switch (c) {
    case '*': return str("$a/bi_star.wav");
    case '#': return str("$a/bi_pound.wav");
    case '+': return str("$a/bi_plus.wav");
    case '-': return str("$a/bi_minus.wav");
    case '.': return str("$a/bi_dot.wav");
    default: return number_file(c - '0');
    }
}

str say_magnitude(long long n, bool german_order)
{
    if (n <= 23) return number_file(n);
    if (n <= 99) {
        const long long units = n % 10, tens = n - units;
        str list;
        if (german_order && units > 0) {
            add(list, units == 1 ? str("$a/bi_1n.wav") : number_file(units));
            add(list, str("$a/mb_and.wav"));
            add(list, number_file(tens));
            return list;
        }
        add(list, number_file(tens));
        if (units > 0) add(list, number_file(units));
        return list;
    }
    str list;
    if (n <= 999) {
        const long long hundreds = n / 100;
        if (hundreds != 1) add(list, number_file(hundreds));
        add(list, str("$a/bi_100.wav"));
        if (n % 100 > 0) add(list, say_magnitude(n % 100, german_order));
        return list;
    }
    // Years of this century have a recording of their own for two thousand.
    if (n >= 2000 && n <= 2098) {
        add(list, str("$a/bi_2000.wav"));
        if (n > 2000) add(list, say_magnitude(n - 2000, german_order));
        return list;
    }
    if (n <= 999999) {
        add(list, say_magnitude(n / 1000, german_order));
        add(list, str("$a/bi_1000.wav"));
        if (n % 1000 > 0) add(list, say_magnitude(n % 1000, german_order));
        return list;
    }
    return str();
}

}  // namespace

bool is_dial_string(const str& text)
{
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (!is_dial_char(text[i])) return false;
    return true;
}

str say_digits(const str& text)
{
    str list;
    for (int i = 0; i < text.length(); i++)
        if (is_dial_char(text[i])) add(list, character_file(text[i]));
    return list;
}

str say_number(int number)
{
    const bool german_order = registry_value(setting::language_audio) == "de";
    long long n = number;
    if (n < 0) {
        const str magnitude = say_magnitude(-n, german_order);
        if (magnitude.empty()) return str();
        return str("$a/bi_minus.wav ") + magnitude;
    }
    return say_magnitude(n, german_order);
}

str say_phone_number(const str& number)
{
    const int length = number.length();
    // A North American number with its leading 1: the 1 goes with the area code.
    if (length == 11 && number[0] == '1')
        return say_digits(number.leftstr(4)) + " " + pause + " " + say_digits(number.midstr(4, 3)) + " " + pause +
               " " + say_digits(number.midstr(7));
    // "+1": neither the plus nor the country code is spoken; both pauses
    // stay even around an empty group.
    if (length >= 2 && number[0] == '+' && number[1] == '1')
        return say_digits(number.midstr(2, 3)) + " " + pause + " " + say_digits(number.midstr(5, 3)) + " " + pause +
               " " + say_digits(number.midstr(8));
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
    if (key < 0 || key > 9) return str();
    return str::sprintf("$a/bi_press_%d.wav", str::make_arg(key));
}

str press_key_prompt(const str& language, const str& key)
{
    str word = key;
    if (key == "#") word = str("pound");
    if (key == "*") word = str("star");
    if (language.empty()) return str::sprintf("$a/bi_press_%s.wav", str::make_arg(word));
    return str::sprintf("audio_%s/bi_press_%s.wav", str::make_arg(language), str::make_arg(word));
}

str say_decimal(const str& text)
{
    const str fraction = text.field(1, '.');
    if (fraction.empty()) return say_number(text.field(0, '.').to_int());
    return say_number(text.field(0, '.').to_int()) + " " + say_digits(str(".")) + " " + say_number(fraction.to_int());
}

str say_time(const str& clock, const str& language)
{
    const int hour = clock.field(0, ':').to_int();
    const int minute = clock.field(1, ':').to_int();
    str list;
    if (language != "en" && language != "au" && language != "uk") {
        add(list, say_number(hour));
        add(list, str("$a/bi_oclock.wav"));
        if (minute > 0) add(list, say_number(minute));
        return list;
    }
    add(list, say_number(hour == 0 ? 12 : hour > 12 ? hour - 12 : hour));
    if (minute == 0) {
        add(list, str("$a/bi_oclock.wav"));
    } else if (minute < 10) {
        add(list, say_number(0));
        add(list, say_number(minute));
    } else {
        add(list, say_number(minute));
    }
    add(list, str(hour >= 12 ? "$a/bi_pm.wav" : "$a/bi_am.wav"));
    return list;
}

str say_local_time(const str& local, const str& language)
{
    return say_time(local.field(3, ' '), language);
}
