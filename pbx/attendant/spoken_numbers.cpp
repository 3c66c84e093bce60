// Spoken texts and numbers as prompt lists of "$a/bi_" files.
#include "pbx/attendant/spoken_numbers.h"

namespace {

str file_of(const str& word)
{
    return str("$a/bi_") + word + ".wav";
}

void add(str& list, const str& item)
{
    if (item.empty()) return;
    if (!list.empty()) list += " ";
    list += item;
}

// The file of one character; empty for a character that has no word.
str character_file(char c)
{
    if (c >= '0' && c <= '9') return file_of(str(&c, 1));
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return file_of(str(&c, 1));
    switch (c) {
    case '*': return file_of(str("star"));
    case '#': return file_of(str("pound"));
    case '+': return file_of(str("plus"));
    case '-': return file_of(str("minus"));
    case '.': return file_of(str("dot"));
    default: return str();
    }
}

// Below a thousand: hundreds, then tens and units as one file up to 20.
void say_below_thousand(str& list, int n)
{
    if (n >= 100) {
        add(list, file_of(str(n / 100, 1)));
        add(list, file_of(str("hundred")));
        n %= 100;
        if (n == 0) return;
    }
    if (n <= 20) {
        add(list, file_of(str(n, 1)));
        return;
    }
    add(list, file_of(str(n / 10 * 10, 1)));
    if (n % 10 != 0) add(list, file_of(str(n % 10, 1)));
}

}  // namespace

bool is_dial_string(const str& text)
{
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        if (!(c >= '0' && c <= '9') && c != '*' && c != '#' && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

str say_digits(const str& text)
{
    str list;
    for (int i = 0; i < text.length(); i++) add(list, character_file(text[i]));
    return list;
}

str say_number(int number)
{
    str list;
    long long n = number;
    if (n < 0) {
        add(list, file_of(str("minus")));
        n = -n;
    }
    if (n == 0) return file_of(str("0"));
    // Groups of thousands, highest first: millions and above are read as a
    // count of thousands, which no prompt here reaches.
    const long long thousands = n / 1000;
    if (thousands > 0) {
        if (thousands >= 1000)
            add(list, say_number(static_cast<int>(thousands)));
        else
            say_below_thousand(list, static_cast<int>(thousands));
        add(list, file_of(str("thousand")));
    }
    if (n % 1000 != 0) say_below_thousand(list, static_cast<int>(n % 1000));
    return list;
}

str say_phone_number(const str& number)
{
    str list;
    int in_group = 0;
    for (int i = 0; i < number.length(); i++) {
        const char c = number[i];
        const str file = character_file(c);
        if (file.empty()) continue;
        if (in_group == 3) {
            add(list, str("space5"));
            in_group = 0;
        }
        add(list, file);
        // The country prefix "+" stands apart from the first group.
        in_group = c == '+' ? 3 : in_group + 1;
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
    return str::sprintf("audio_%s/bi_press_%s.wav", str::make_arg(language), str::make_arg(word));
}
