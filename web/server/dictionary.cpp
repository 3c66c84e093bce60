// The dictionary's lookups over the objects of dictionary_objects.h, and its
// file: "translation.txt", TAB-separated records of the system's CSV dialect,
// a header naming the language of each text column.
#include "web/server/dictionary.h"

#include <algorithm>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/text/csv_fields.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/dictionary_objects.h"
#include "web/server/page_serving.h"
#include "web/server/session.h"

class_language& dictionary = *new class_language;

const char* const dictionary_path = "html/translation.txt";

namespace {

const str& english()
{
    static const str code("en");
    return code;
}

const str& code_trim_set()
{
    static const str set(" \t\r\n");
    return set;
}

const str& blanks()
{
    static const str set(" ");
    return set;
}

// The slot lookups hand out for a missing text. Cleared on every hand-out,
// so that a caller who wrongly writes into it leaves nothing for the next.
str& missing_slot()
{
    static str& slot = *new str;
    slot.clear();
    return slot;
}

// A stored text as lookups give it: "{}" is a translation as empty.
str read_slot(const str& text)
{
    return text == "{}" ? str() : text;
}

// The stored text when the slot holds one.
bool find_text(const str& file, const str& entry, const str& language, str& text)
{
    bool existed = false;
    const str& slot = dictionary_entry(existed, file, entry, language, true);
    if (existed) text = read_slot(slot);
    return existed;
}

// The fields of a record after the first skip ones.
std::vector<str> record_fields(const str& record, int skip)
{
    std::vector<str> fields = csv_read_fields(record, '\t');
    fields.erase(fields.begin(), fields.begin() + std::min(size_t(skip), fields.size()));
    return fields;
}

// "en" first, then the other codes in byte order; codes trimmed, empty ones
// and repeats left out.
std::vector<str> saved_language_order()
{
    std::vector<str> order{english()};
    for (const auto& [code, column] : dictionary.languages) {
        const str trimmed = code.trim(code_trim_set());
        if (trimmed.empty()) continue;
        bool listed = false;
        for (const str& known : order) listed = listed || known == trimmed;
        if (!listed) order.push_back(trimmed);
    }
    return order;
}

str dictionary_file_text()
{
    const std::vector<str> order = saved_language_order();
    // The column of each listed code, -1 for one without a column ("en"
    // before any English text, or a code known only untrimmed).
    std::vector<int> columns;
    str text("\t");
    for (const str& code : order) {
        text += '\t';
        text += code;
        auto known = dictionary.languages.find(code);
        columns.push_back(known == dictionary.languages.end() ? -1 : known->second);
    }
    text += "\r\n";
    for (const auto& [file_name, file] : dictionary.files) {
        bool first = true;
        for (const auto& [entry_name, entry] : file.entries) {
            if (first) text += csv_quote(file_name, '\t');
            first = false;
            text += '\t';
            text += csv_quote(entry_name, '\t');
            for (int column : columns) {
                text += '\t';
                if (column >= 0 && size_t(column) < entry.texts.size())
                    text += csv_quote(entry.texts[size_t(column)], '\t');
            }
            text += "\r\n";
        }
    }
    return text;
}

str stored_file_text()
{
    str stamp;
    if (web_file_hooks.get_web_file) return web_file_hooks.get_web_file(str("translation.txt"), stamp, 0, 0);
    // Without the web file store, the file this unit writes, read as the
    // store reads it: without a byte-order mark.
    str text = read_whole_file(str(dictionary_path), true);
    if (text.length() >= 3 && text.leftstr(3) == "\xEF\xBB\xBF") text = text.midstr(3);
    return text;
}

}  // namespace

void load_dictionary()
{
    str text = stored_file_text();
    const std::vector<str> header = record_fields(csv_read_line(text, '\t'), 2);
    std::vector<str> languages;
    str language_list;
    for (const str& field : header) {
        const str code = field.trim(code_trim_set());
        if (code.empty()) continue;
        languages.push_back(code);
        if (!language_list.empty()) language_list += ' ';
        language_list += code;
    }
    ctrl_write_registry(setting::languages_web, language_list, true);

    clear_translations();
    str file;
    while (!text.empty()) {
        str record = csv_read_line(text, '\t');
        const str file_field = csv_read_field(record, '\t');
        if (!file_field.empty()) file = file_field;
        const str entry = csv_read_field(record, '\t');
        if (entry.empty()) continue;
        // An empty header column shifts the texts after it: the texts go to
        // the listed languages one after another.
        for (const str& language : languages) {
            const str content = csv_read_field(record, '\t');
            if (!content.empty()) set_translation(file, entry, language, content);
        }
    }
}

bool save_dictionary()
{
    // The write keeps the old file whole when it fails, and logs the failure.
    return write_whole_file(dictionary_file_text(), str(dictionary_path));
}

str& dictionary_entry(bool& existed, const str& file, const str& entry, const str& language, bool lookup_only)
{
    existed = false;
    auto file_at = dictionary.files.find(file);
    if (file_at == dictionary.files.end()) {
        if (lookup_only) return missing_slot();
        file_at = dictionary.files.emplace(file, class_dictionary()).first;
    }
    auto& entries = file_at->second.entries;
    auto entry_at = entries.find(entry);
    if (entry_at == entries.end()) {
        if (lookup_only) return missing_slot();
        entry_at = entries.emplace(entry, class_dictionary::class_file()).first;
    }
    auto language_at = dictionary.languages.find(language);
    if (language_at == dictionary.languages.end()) {
        if (lookup_only) return missing_slot();
        const auto column = int32_t(dictionary.languages.size());
        language_at = dictionary.languages.emplace(language, column).first;
    }
    const auto column = size_t(language_at->second);
    std::vector<str>& texts = entry_at->second.texts;
    if (column >= texts.size()) {
        if (lookup_only) return missing_slot();
        texts.resize(dictionary.languages.size());
    }
    existed = !texts[column].empty();
    return texts[column];
}

void set_translation(const str& file, const str& entry, const str& language, const str& text)
{
    bool existed = false;
    dictionary_entry(existed, file, entry, language, false) = text;
}

void clear_translations()
{
    dictionary.files.clear();
    dictionary.languages.clear();
}

str translate_or_empty(const str& file, const str& entry, const str& language)
{
    str text;
    find_text(file, entry, language.empty() ? english() : language, text);
    return text;
}

bool may_change_dictionary(writer_role role)
{
    return role == writer_role::super_admin;
}

const char* const dictionary_change_refusal =
    "Not changed: only the super administrator changes the installation's texts.";

str translate(const str& file, const str& entry, const str& language)
{
    return translate_logged(file, entry, language.empty() ? english() : language);
}

str translate_logged(const str& file, const str& entry, const str& language)
{
    static const str global_file;
    str text;
    if (find_text(file, entry, language, text)) return text;
    // An entry written FILE#ENTRY names the file it lives in.
    const str named_file = entry.field(0, '#');
    const str named_entry = entry.field(1, '#');
    const bool names_file = !named_entry.empty();
    if (names_file && find_text(named_file, named_entry, language, text)) return text;
    if (find_text(global_file, entry, language, text)) return text;
    if (find_text(file, entry, english(), text)) return text;
    if (find_text(global_file, entry, english(), text)) return text;
    if (names_file && find_text(named_file, named_entry, english(), text)) return text;
    if (language == english())
        log_web(6, 0, str::sprintf("Dictionary: Item %s %s not found", str::make_arg(file), str::make_arg(entry)));
    else
        log_web(8, 0, str::sprintf("Dictionary: Item %s %s %s not found", str::make_arg(file), str::make_arg(entry),
                                   str::make_arg(language)));
    return str();
}

str translate_for_session(const str& session_id, const str& file, const str& entry)
{
    static const std::map<str, str> no_variables;
    const bool known = session_exists(session_id);
    str language = known ? get_session(session_id).variable("lang") : str();
    if (language.empty()) language = english();
    if (entry.word(1, blanks()).empty()) return translate_logged(file, entry, language);
    return substitute_session_args(file, entry, language, known ? get_session(session_id).variables : no_variables);
}

str substitute_session_args(const str& file, const str& entry, const str& language,
                            const std::map<str, str>& variables)
{
    const str first = entry.word(0, blanks());
    if (first.empty()) return translate_logged(file, str(), language);
    return fill_session_args(translate_logged(file, first.trim(code_trim_set()), language), entry, variables);
}

str fill_session_args(str text, const str& entry, const std::map<str, str>& variables)
{
    std::vector<str> words;
    for (str word = entry.word(0, blanks()); !word.empty(); word = entry.word(int(words.size()), blanks()))
        words.push_back(word);
    // Placeholders are filled in number order, each once; the first number
    // missing from the text ends the filling, whatever follows it.
    for (size_t i = 0; i + 1 < words.size(); i++) {
        const str placeholder = str::sprintf("{%d}", str::make_arg(int(i)));
        const int at = text.find(placeholder);
        if (at < 0) break;
        auto value = variables.find(words[i + 1].trim(code_trim_set()));
        str filled = text.leftstr(at);
        if (value != variables.end()) filled += value->second;
        filled += text.midstr(at + placeholder.length());
        text = filled;
    }
    return text;
}

void get_dictionary_file(const str& file, const str& language, std::map<str, str>& texts)
{
    const auto file_at = dictionary.files.find(file);
    const auto language_at = dictionary.languages.find(language);
    const auto english_at = dictionary.languages.find(english());
    if (file_at == dictionary.files.end() || language_at == dictionary.languages.end() ||
        english_at == dictionary.languages.end())
        return;
    const auto text_in = [](const class_dictionary::class_file& entry, int32_t column) {
        return size_t(column) < entry.texts.size() ? entry.texts[size_t(column)] : str();
    };
    for (const auto& [name, entry] : file_at->second.entries) {
        if (file.empty() && name == "copyright") {
            texts[name] = registry_value(setting::app_copyright);
            continue;
        }
        str text = text_in(entry, language_at->second);
        if (text.empty()) text = text_in(entry, english_at->second);
        if (!text.empty()) texts[name] = text;
    }
}
