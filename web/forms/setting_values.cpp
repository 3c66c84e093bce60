// A setting's values in the words of its page, read from the page's own
// choice list so that what the page offers and what a list may name stay
// one.
#include "web/forms/setting_values.h"

#include <string>

#include "web/pages/setting_words.h"
#include "web/server/dictionary.h"
#include "web/templates/web_file_store.h"

namespace {

// The value of the attribute in the tag, empty when it has none.
std::string attribute_of(const std::string& tag, const std::string& name)
{
    const std::string opening = " " + name + "=\"";
    const size_t at = tag.find(opening);
    if (at == std::string::npos) return std::string();
    const size_t begin = at + opening.size();
    const size_t end = tag.find('"', begin);
    return end == std::string::npos ? std::string() : tag.substr(begin, end - begin);
}

// Whether the field's name names the column: the column itself, or a table
// and the column ("users:dial_plan").
bool field_names(const std::string& field, const std::string& column)
{
    if (field == column) return true;
    const size_t colon = field.find(':');
    return colon != std::string::npos && field.compare(colon + 1, std::string::npos, column) == 0;
}

// An option's text: "[[entry]]" or "[[file#entry]]" translated, or the
// literal words.
str option_words(const std::string& text, const str& file, const str& language)
{
    const size_t open = text.find("[[");
    const size_t close = text.find("]]");
    if (open == std::string::npos || close == std::string::npos || close < open)
        return str(text.c_str()).trim(str(" \t\r\n"));
    std::string key = text.substr(open + 2, close - open - 2);
    str in_file = file;
    const size_t hash = key.find('#');
    if (hash != std::string::npos) {
        in_file = str(key.substr(0, hash).c_str());
        key = key.substr(hash + 1);
    }
    str words = translate_or_empty(in_file, str(key.c_str()), language);
    if (words.empty()) words = translate_or_empty(in_file, str(key.c_str()), str("en"));
    return words;
}

}  // namespace

std::vector<setting_choice> setting_choices(const str& type, const str& column, const str& language)
{
    std::vector<setting_choice> choices;
    const str file = setting_page(type, column);
    if (file.empty()) return choices;
    const str page_text = web_pages::get_file(file);
    const std::string page(page_text.get_chars(), size_t(page_text.length()));
    const std::string wanted(column.get_chars(), size_t(column.length()));
    for (size_t at = page.find("<select"); at != std::string::npos; at = page.find("<select", at + 1)) {
        const size_t tag_end = page.find('>', at);
        if (tag_end == std::string::npos) break;
        if (!field_names(attribute_of(page.substr(at, tag_end - at), "name"), wanted)) continue;
        const size_t list_end = page.find("</select", tag_end);
        for (size_t option = page.find("<option", tag_end); option != std::string::npos && option < list_end;
             option = page.find("<option", option + 1)) {
            const size_t option_end = page.find('>', option);
            const size_t text_end = page.find("</option", option_end);
            if (option_end == std::string::npos || text_end == std::string::npos) break;
            const std::string tag = page.substr(option, option_end - option);
            if (tag.find(" value=\"") == std::string::npos) continue;
            const str words = option_words(page.substr(option_end + 1, text_end - option_end - 1), file, language);
            if (!words.empty()) choices.push_back({str(attribute_of(tag, "value").c_str()), words});
        }
        break;
    }
    return choices;
}

str setting_value_named(const str& type, const str& column, const str& typed, const str& language)
{
    const std::vector<setting_choice> choices = setting_choices(type, column, language);
    for (const setting_choice& choice : choices)
        if (typed == choice.value) return typed;
    const str words = typed_words(typed);
    if (words.empty()) return typed;
    for (const setting_choice& choice : choices)
        if (words == typed_words(choice.words)) return choice.value;
    // A list written from an English page stays readable in another language.
    if (language != "en")
        for (const setting_choice& choice : setting_choices(type, column, str("en")))
            if (words == typed_words(choice.words)) return choice.value;
    return typed;
}

str choice_words_list(const std::vector<setting_choice>& choices)
{
    str list;
    for (const setting_choice& choice : choices) {
        if (!list.empty()) list += str(", ");
        list += str("\"") + choice.words + "\"";
    }
    return list;
}
