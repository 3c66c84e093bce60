// The JSON reader and the value it builds: a lenient tokenizer (strings in
// either quote, whole numbers, true and false, one-byte punctuation), a
// recursive reader bounded in depth and value count, and the member lookups.
#include "core/json/json.h"

#include <algorithm>
#include <cstdint>

#include "core/string/byte_sink.h"
#include "core/string/core_log.h"
#include "core/string/json_escape.h"

namespace {

constexpr int log_general = 0;
constexpr int log_level = 5;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// The log sits in a layer above; core reaches it through the hooks that
// the log unit fills in at start-up (core_log).
bool log_wanted()
{
    return core_log_enabled(log_general, log_level);
}

void log_message(const str& text)
{
    core_log_add(log_general, log_level, text);
}

// Grows an owned array of pointers while a container is read. Sizes are
// worked out in 64 bits; the value bound keeps them far below int range.
template <typename t>
void append_owned(t**& items, int& count, int& room, t* item)
{
    if (count == room) {
        const int64_t wider = room == 0 ? 4 : int64_t(room) * 2;
        t** grown = new t*[size_t(wider)];
        std::copy(items, items + count, grown);
        delete[] items;
        items = grown;
        room = int(wider);
    }
    items[count++] = item;
}

const json& shared_none()
{
    static const json none;
    return none;
}

} // namespace

// ---- unescaping ------------------------------------------------------------

str json_unescape(const str& quoted)
{
    const int n = quoted.length();
    if (n < 2 || quoted[0] != quoted[n - 1]) return str();
    const int close = n - 1;
    int first_backslash = 1;
    while (first_backslash < close && quoted[first_backslash] != '\\') first_backslash++;
    if (first_backslash == close) return quoted.midstr(1, n - 2);

    str result;
    byte_sink sink(result);
    int i = 1;
    while (i < close) {
        const char c = quoted[i];
        if (c != '\\') {
            sink.put(static_cast<unsigned char>(c));
            i++;
            continue;
        }
        // Characters after the backslash that still lie before the closing quote.
        const int left = close - (i + 1);
        const char e = left >= 1 ? quoted[i + 1] : 0;
        if (left >= 1) {
            int simple = -1;
            switch (e) {
            case 'b': simple = 8; break;
            case 'f': simple = 12; break;
            case 'n': simple = 10; break;
            case 'r': simple = 13; break;
            case 't': simple = 9; break;
            case 'v': simple = 11; break;
            case 'O': simple = 0; break;
            case '\'':
            case '"':
            case '\\': simple = static_cast<unsigned char>(e); break;
            }
            if (simple >= 0) {
                sink.put(static_cast<unsigned char>(simple));
                i += 2;
                continue;
            }
        }
        if (e == 'x' && left >= 3) {
            sink.put(static_cast<unsigned char>(hex_value(quoted[i + 2]) * 16 + hex_value(quoted[i + 3])));
            i += 4;
            continue;
        }
        if (is_digit(e) && left >= 3) {
            // Only the first has to be a digit; the others count by their
            // distance from "0", whatever they are.
            const int value = (static_cast<unsigned char>(e) - '0') * 64 +
                              (static_cast<unsigned char>(quoted[i + 2]) - '0') * 8 +
                              (static_cast<unsigned char>(quoted[i + 3]) - '0');
            sink.put(static_cast<unsigned char>(value & 0xFF));
            i += 4;
            continue;
        }
        if (e == 'u' && left >= 5) {
            auto unit_at = [&quoted](int p) {
                return hex_value(quoted[p]) << 12 | hex_value(quoted[p + 1]) << 8 | hex_value(quoted[p + 2]) << 4 |
                       hex_value(quoted[p + 3]);
            };
            const int unit = unit_at(i + 2);
            // A surrogate pair, as the escaper writes characters beyond
            // U+FFFF, becomes one four-byte character.
            if (unit >= 0xD800 && unit < 0xDC00 && close - (i + 6) >= 6 && quoted[i + 6] == '\\' &&
                quoted[i + 7] == 'u') {
                const int low = unit_at(i + 8);
                if (low >= 0xDC00 && low < 0xE000) {
                    const unsigned int code = 0x10000u + ((unsigned(unit) - 0xD800u) << 10) + (unsigned(low) - 0xDC00u);
                    sink.put(static_cast<unsigned char>(0xF0 | (code >> 18)));
                    sink.put(static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F)));
                    sink.put(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
                    sink.put(static_cast<unsigned char>(0x80 | (code & 0x3F)));
                    i += 12;
                    continue;
                }
            }
            sink.put(utf16_unit_to_utf8(unit));
            i += 6;
            continue;
        }
        // An unknown or cut-short escape loses its backslash only; what
        // follows is copied as it stands ("\/" gives "/").
        i++;
    }
    sink.flush();
    return result;
}

// ---- reading ---------------------------------------------------------------

// Reads one value from the front of a text. Tokens are made one at a time as
// the reader asks for them, in the order a complete token list would hold
// them: the text after the first value is never scanned, and a huge text
// does not become a huge list before the bounds can act.
struct json_reader {
    explicit json_reader(const str& text) : text(text), length(text.length()) {}

    // The next token, made if needed; false when none is left.
    bool peek();
    void consume() { has_token = false; }
    bool next_is(char punctuation) const
    {
        return !current.quoted && current.text.length() == 1 && current.text[0] == punctuation;
    }

    void read_value(json& out);
    void read_array(json& out);
    void read_object(json& out);
    void syntax_error(const char* format);
    void refuse(const str& reason);

    const str& text;
    const int length;
    int position = 0;
    json::token current;
    bool has_token = false;
    int depth = 0;
    int64_t values = 0;
    bool refused = false;
};

bool json_reader::peek()
{
    if (has_token) return true;
    while (position < length) {
        const char c = text[position];
        if (c == '"' || c == '\'') {
            int end = position + 1;
            while (end < length && text[end] != c) end += text[end] == '\\' ? 2 : 1;
            if (end >= length) {
                // An unterminated string ends the tokens, silently.
                position = length;
                return false;
            }
            current.quoted = true;
            current.text = json_unescape(text.midstr(position, end - position + 1));
            position = end + 1;
            has_token = true;
            return true;
        }
        current.quoted = false;
        if (is_digit(c) || c == '-') {
            const int start = position++;
            while (position < length && is_digit(text[position])) position++;
            current.text = text.midstr(start, position - start);
            has_token = true;
            return true;
        }
        if (c == 't' && text[position + 1] == 'r' && text[position + 2] == 'u' && text[position + 3] == 'e') {
            current.text = true_str;
            position += 4;
            has_token = true;
            return true;
        }
        if (c == 'f' && text[position + 1] == 'a' && text[position + 2] == 'l' && text[position + 3] == 's' &&
            text[position + 4] == 'e') {
            current.text = false_str;
            position += 5;
            has_token = true;
            return true;
        }
        if (is_blank(c)) {
            position++;
            continue;
        }
        current.text = text.midstr(position++, 1);
        has_token = true;
        return true;
    }
    return false;
}

void json_reader::syntax_error(const char* format)
{
    if (log_wanted()) log_message(str::sprintf(format, str::make_arg(current.text)));
}

void json_reader::refuse(const str& reason)
{
    refused = true;
    if (log_wanted()) log_message(reason);
}

void json_reader::read_value(json& out)
{
    if (refused || !peek()) return;
    if (++values > json::max_values) {
        refuse(str::sprintf("JSON: More than %d values", str::make_arg(json::max_values)));
        return;
    }
    if (current.quoted) {
        out.type = json::type_string;
        out.string = current.text;
        consume();
        return;
    }
    if (current.text == true_str || current.text == false_str) {
        out.type = json::type_boolean;
        out.boolean = current.text == true_str;
        consume();
        return;
    }
    if (current.text.is_number()) {
        out.type = json::type_number;
        out.number = current.text.to_int();
        consume();
        return;
    }
    const bool array = next_is('[');
    if (array || next_is('{')) {
        if (depth >= json::max_depth) {
            refuse(str::sprintf("JSON: Nesting deeper than %d levels", str::make_arg(json::max_depth)));
            return;
        }
        consume();
        depth++;
        if (array)
            read_array(out);
        else
            read_object(out);
        depth--;
    }
    // Anything else reads as none and stays for the enclosing container.
}

void json_reader::read_array(json& out)
{
    out.type = json::type_array;
    int room = 0;
    bool waiting_for_comma = false;
    while (!refused && peek()) {
        // Tested first, so that a trailing comma before "]" is accepted.
        if (next_is(']')) {
            consume();
            return;
        }
        if (!waiting_for_comma) {
            json* element = new json;
            append_owned(out.elements, out.element_count, room, element);
            read_value(*element);
            waiting_for_comma = true;
        } else if (next_is(',')) {
            consume();
            waiting_for_comma = false;
        } else {
            syntax_error("JSON: Expect comma but got %s");
            return;
        }
    }
}

void json_reader::read_object(json& out)
{
    out.type = json::type_object;
    int room = 0;
    enum { expect_name, expect_colon, expect_value, expect_comma } state = expect_name;
    str key;
    while (!refused && peek()) {
        if (state == expect_name) {
            if (next_is('}')) {
                consume();
                break;
            }
            if (!current.quoted) {
                syntax_error("JSON: Expect name but got %s");
                break;
            }
            key = current.text;
            consume();
            state = expect_colon;
        } else if (state == expect_colon) {
            if (!next_is(':')) {
                syntax_error("JSON: Expect colon but got %s");
                break;
            }
            consume();
            state = expect_value;
        } else if (state == expect_value) {
            // Members are kept in text order here and put in key order once
            // the object ends, so that a long object costs n log n, not n^2.
            json::member* member = new json::member{key, json()};
            append_owned(out.members, out.member_count, room, member);
            read_value(member->value);
            state = expect_comma;
        } else {
            if (next_is('}')) {
                consume();
                break;
            }
            if (!next_is(',')) {
                syntax_error("JSON: Expect comma but got %s");
                break;
            }
            consume();
            state = expect_name;
        }
    }
    if (refused || out.member_count < 2) return;

    json::member** members = out.members;
    std::stable_sort(members, members + out.member_count,
                     [](const json::member* a, const json::member* b) { return a->key < b->key; });
    // Of several members with one key the last in the text stays.
    int kept = 0;
    for (int i = 0; i < out.member_count; i++) {
        if (i + 1 < out.member_count && members[i + 1]->key == members[i]->key) {
            delete members[i];
            continue;
        }
        members[kept++] = members[i];
    }
    out.member_count = kept;
}

// ---- the value ---------------------------------------------------------------

json::json(const str& text)
{
    json_reader reader(text);
    reader.read_value(*this);
    if (reader.refused) {
        release();
        type = type_none;
        number = 0;
        string.clear();
        boolean = false;
    }
}

json::json(const json& other)
{
    copy_from(other);
}

json& json::operator=(const json& other)
{
    if (this == &other) return *this;
    // other may live inside this value; copy it before letting go.
    json copy(other);
    release();
    type = copy.type;
    number = copy.number;
    string = copy.string;
    boolean = copy.boolean;
    elements = copy.elements;
    element_count = copy.element_count;
    members = copy.members;
    member_count = copy.member_count;
    copy.elements = nullptr;
    copy.element_count = 0;
    copy.members = nullptr;
    copy.member_count = 0;
    return *this;
}

json::~json()
{
    release();
}

void json::release()
{
    for (int i = 0; i < element_count; i++) delete elements[i];
    delete[] elements;
    elements = nullptr;
    element_count = 0;
    for (int i = 0; i < member_count; i++) delete members[i];
    delete[] members;
    members = nullptr;
    member_count = 0;
}

void json::copy_from(const json& other)
{
    type = other.type;
    number = other.number;
    string = other.string;
    boolean = other.boolean;
    if (other.element_count > 0) {
        elements = new json*[size_t(other.element_count)];
        for (int i = 0; i < other.element_count; i++) {
            elements[i] = new json(*other.elements[i]);
            element_count = i + 1;
        }
    }
    if (other.member_count > 0) {
        members = new member*[size_t(other.member_count)];
        for (int i = 0; i < other.member_count; i++) {
            members[i] = new member(*other.members[i]);
            member_count = i + 1;
        }
    }
}

const json& json::array_view::operator[](int position) const
{
    if (position < 0 || position >= count) return shared_none();
    return *items[position];
}

const json* json::map_view::find(const str& key) const
{
    member* const* end = members + count;
    member* const* at =
        std::lower_bound(members, end, key, [](const member* m, const str& wanted) { return m->key < wanted; });
    if (at == end || (*at)->key != key) return nullptr;
    return &(*at)->value;
}

const json* json::find_member(const str& name, int wanted_type) const
{
    if (type != type_object) return nullptr;
    const json* found = get_map().find(name);
    return found && found->type == wanted_type ? found : nullptr;
}

const str& json::member_string(const str& name) const
{
    const json* found = find_member(name, type_string);
    return found ? found->string : empty_str;
}

int json::member_int(const str& name) const
{
    const json* found = find_member(name, type_number);
    return found ? found->number : 0;
}

bool json::member_bool(const str& name) const
{
    const json* found = find_member(name, type_boolean);
    return found && found->boolean;
}

const json& json::member_object(const str& name) const
{
    static const json missing_object;
    const json* found = find_member(name, type_object);
    return found ? *found : missing_object;
}

const json& json::member_array(const str& name) const
{
    static const json missing_array;
    const json* found = find_member(name, type_array);
    return found ? *found : missing_array;
}

bool json::has_string(const str& name) const
{
    return find_member(name, type_string) != nullptr;
}

bool json::has_int(const str& name) const
{
    return find_member(name, type_number) != nullptr;
}

bool json::has_bool(const str& name) const
{
    return find_member(name, type_boolean) != nullptr;
}

bool json::has_object(const str& name) const
{
    return find_member(name, type_object) != nullptr;
}

bool json::has_array(const str& name) const
{
    return find_member(name, type_array) != nullptr;
}
