// The XML tree: parsing one element, cutting elements off texts, child lookups
// by rescanning the body, and writing elements with optional indentation.
// Every piece, body and copy shares its buffer with the text it came from.
#include "core/xml/xml_tree.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == ':';
}

}  // namespace

// Shared by xml_tree::parse and the child lookups; the attribute pieces go to
// append when it is given.
static void read_element(const str& text, str& name, str& body,
                         void (*append)(void*, const str&), void* context)
{
    const int n = text.length();
    int pos = 0;
    while (pos < n && is_blank(text[pos]))
        pos++;
    if (pos >= n || text[pos] != '<')
        return;
    pos++;
    while (pos < n && is_blank(text[pos]))
        pos++;
    // Declarations, processing instructions, comments and DOCTYPE yield no element.
    if (pos < n && (text[pos] == '?' || text[pos] == '!'))
        return;

    const int name_start = pos;
    while (pos < n && is_name_char(text[pos]))
        pos++;
    name = text.midstr(name_start, pos - name_start);

    while (pos < n && is_blank(text[pos]))
        pos++;
    // Attribute area: only double quotes protect blanks, "/" and ">".
    bool in_quotes = false;
    int piece_start = pos;
    while (pos < n) {
        const char c = text[pos];
        if (c == '"') {
            in_quotes = !in_quotes;
        } else if (!in_quotes && (c == '/' || c == '>')) {
            break;
        } else if (!in_quotes && is_blank(c)) {
            if (append && pos > piece_start)
                append(context, text.midstr(piece_start, pos - piece_start));
            piece_start = pos + 1;
        }
        pos++;
    }
    if (append && pos > piece_start) {
        const str piece = text.midstr(piece_start, pos - piece_start).trim(whitespace_str);
        if (!piece.empty())
            append(context, piece);
    }
    if (pos < n)
        pos += text[pos] == '/' ? 2 : 1;
    if (pos >= n)
        return;

    // The body runs to the last "<" of the text; the end tag is not compared.
    int last_open = n - 1;
    while (last_open > pos && text[last_open] != '<')
        last_open--;
    if (last_open > pos)
        body = text.midstr(pos, last_open - pos);
}

xml_tree::xml_tree(bool indent) : indent(indent) {}

xml_tree::xml_tree(const str& name, const str& value) : name(name), body(xml_escape(value)) {}

xml_tree::xml_tree(const str& text, bool skip_prolog)
{
    if (!skip_prolog) {
        parse(text.trim(whitespace_str));
        return;
    }
    // A declaration, comments and processing instructions before the root
    // each come off as a piece of their own that holds no element.
    str rest = text;
    while (!rest.empty()) {
        const str piece = xml_cut_element(rest);
        name.clear();
        body.clear();
        clear_attributes();
        parse(piece);
        if (!name.empty())
            break;
        rest = rest.trim(whitespace_str);
    }
}

xml_tree::xml_tree(const xml_tree& other)
    : name(other.name), body(other.body), indent(other.indent), has_children(other.has_children)
{
    for (int i = 0; i < other.attribute_count; i++)
        append_attribute_text(other.attributes[i]);
}

xml_tree& xml_tree::operator=(const xml_tree& other)
{
    if (this == &other)
        return *this;
    name = other.name;
    clear_attributes();
    for (int i = 0; i < other.attribute_count; i++)
        append_attribute_text(other.attributes[i]);
    body = other.body;
    indent = other.indent;
    has_children = other.has_children;
    return *this;
}

xml_tree::~xml_tree()
{
    delete[] attributes;
}

void xml_tree::clear_attributes()
{
    for (int i = 0; i < attribute_count; i++)
        attributes[i].clear();
    attribute_count = 0;
}

void xml_tree::append_attribute_text(const str& text)
{
    if (attribute_count == attribute_room) {
        const int room = attribute_room == 0 ? 4 : attribute_room * 2;
        str* grown = new str[room];
        for (int i = 0; i < attribute_count; i++)
            grown[i] = attributes[i];
        delete[] attributes;
        attributes = grown;
        attribute_room = room;
    }
    attributes[attribute_count++] = text;
}

void xml_tree::parse(const str& text)
{
    read_element(
        text, name, body,
        [](void* context, const str& piece) {
            static_cast<xml_tree*>(context)->append_attribute_text(piece);
        },
        this);
}

str xml_tree::get_value() const
{
    return xml_unescape(body);
}

str xml_tree::get_attribute(const str& attribute_name) const
{
    for (int i = 0; i < attribute_count; i++) {
        if (attributes[i].field(0, '=') == attribute_name)
            return xml_unquote_attribute(attributes[i].fields_from(1, '='));
    }
    return empty_str;
}

str xml_tree::get_attribute_text(int index) const
{
    if (index < 0 || index >= attribute_count)
        return empty_str;
    return attributes[index];
}

void xml_tree::find_children(const str* names, str* const* outputs, int count, bool unescape) const
{
    str rest = body;
    while (!rest.empty()) {
        const str piece = xml_cut_element(rest);
        str child_name;
        str child_body;
        read_element(piece.trim(whitespace_str), child_name, child_body, nullptr, nullptr);
        if (child_name.empty())
            continue;
        for (int i = 0; i < count; i++) {
            if (child_name == names[i]) {
                *outputs[i] = unescape ? xml_unescape(child_body) : child_body;
                break;
            }
        }
    }
}

void xml_tree::get_child_body(const str& child_name, str& output) const
{
    str* const outputs[] = {&output};
    find_children(&child_name, outputs, 1, false);
}

void xml_tree::get_child_value(const str& child_name, str& output) const
{
    str* const outputs[] = {&output};
    find_children(&child_name, outputs, 1, true);
}

void xml_tree::get_child_bodies(const str& name1, str& out1, const str& name2, str& out2) const
{
    const str names[] = {name1, name2};
    str* const outputs[] = {&out1, &out2};
    find_children(names, outputs, 2, false);
}

void xml_tree::get_child_bodies(const str& name1, str& out1, const str& name2, str& out2,
                                const str& name3, str& out3) const
{
    const str names[] = {name1, name2, name3};
    str* const outputs[] = {&out1, &out2, &out3};
    find_children(names, outputs, 3, false);
}

void xml_tree::get_child_bodies(const str& name1, str& out1, const str& name2, str& out2,
                                const str& name3, str& out3, const str& name4, str& out4) const
{
    const str names[] = {name1, name2, name3, name4};
    str* const outputs[] = {&out1, &out2, &out3, &out4};
    find_children(names, outputs, 4, false);
}

void xml_tree::get_child_bodies(const str& name1, str& out1, const str& name2, str& out2,
                                const str& name3, str& out3, const str& name4, str& out4,
                                const str& name5, str& out5) const
{
    const str names[] = {name1, name2, name3, name4, name5};
    str* const outputs[] = {&out1, &out2, &out3, &out4, &out5};
    find_children(names, outputs, 5, false);
}

void xml_tree::get_child_values(const str& name1, str& out1, const str& name2, str& out2) const
{
    const str names[] = {name1, name2};
    str* const outputs[] = {&out1, &out2};
    find_children(names, outputs, 2, true);
}

void xml_tree::get_child_values(const str& name1, str& out1, const str& name2, str& out2,
                                const str& name3, str& out3) const
{
    const str names[] = {name1, name2, name3};
    str* const outputs[] = {&out1, &out2, &out3};
    find_children(names, outputs, 3, true);
}

void xml_tree::get_child_values(const str& name1, str& out1, const str& name2, str& out2,
                                const str& name3, str& out3, const str& name4, str& out4) const
{
    const str names[] = {name1, name2, name3, name4};
    str* const outputs[] = {&out1, &out2, &out3, &out4};
    find_children(names, outputs, 4, true);
}

void xml_tree::get_child_values(const str& name1, str& out1, const str& name2, str& out2,
                                const str& name3, str& out3, const str& name4, str& out4,
                                const str& name5, str& out5) const
{
    const str names[] = {name1, name2, name3, name4, name5};
    str* const outputs[] = {&out1, &out2, &out3, &out4, &out5};
    find_children(names, outputs, 5, true);
}

void xml_tree::add_attribute(const str& attribute_name, const str& value)
{
    str text = attribute_name;
    text += '=';
    text += xml_quote_attribute(value);
    append_attribute_text(text);
}

void xml_tree::add_child(const xml_tree& child)
{
    str text = child.to_string(false);
    if (indent) {
        // Every line of the child, its nested children's lines included,
        // moves two blanks further in.
        while (!text.empty()) {
            const str line = text.cut_line();
            body += "\r\n  ";
            body += line;
        }
    } else {
        body += text;
    }
    has_children = true;
}

void xml_tree::add_text(const str& text)
{
    body += xml_escape(text);
    has_children = false;
}

str xml_tree::to_string(bool with_declaration) const
{
    if (name.empty())
        return empty_str;
    str result;
    if (with_declaration)
        result += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    result += '<';
    result += name;
    for (int i = 0; i < attribute_count; i++) {
        result += ' ';
        result += attributes[i];
    }
    if (body.empty()) {
        result += "/>";
        return result;
    }
    result += '>';
    result += body;
    if (indent && has_children)
        result += "\r\n";
    result += "</";
    result += name;
    result += '>';
    return result;
}

str xml_quote_attribute(const str& value)
{
    // xml_escape returns the value itself when it holds no special character;
    // escaping "&", "<", ">" and "'" too keeps "&amp;" from reading back as "&".
    str result("\"");
    result += xml_escape(value);
    result += '"';
    return result;
}

str xml_unquote_attribute(const str& text)
{
    const int n = text.length();
    if (n == 0)
        return empty_str;
    const char first = text[0];
    if (n >= 2 && (first == '"' || first == '\'') && text[n - 1] == first)
        return xml_unescape(text.midstr(1, n - 2));
    return text;
}

str xml_local_name(const str& name)
{
    const str second = name.field(1, ':');
    return second.empty() ? name.field(0, ':') : second;
}

str xml_cut_element(str& text)
{
    const int n = text.length();
    int depth = 0;
    char previous = 0;
    for (int i = 0; i < n; i++) {
        const char c = text[i];
        if (c == '<' && i + 3 < n && text[i + 1] == '!' && text[i + 2] == '-' && text[i + 3] == '-') {
            // A comment is one piece whatever it holds: a "<" or ">" in its
            // text is no markup.
            int end = i + 4;
            while (end + 2 < n && !(text[end] == '-' && text[end + 1] == '-' && text[end + 2] == '>'))
                end++;
            if (end + 2 >= n)
                break;
            i = end + 2;
            previous = '>';
            if (depth == 0) {
                const str piece = text.leftstr(i + 1);
                text = text.midstr(i + 1);
                return piece;
            }
            continue;
        }
        if (previous == '<')
            depth += c == '/' ? -1 : 1;
        if (c == '>') {
            // "/>", "?>" and "-->" close what their "<" opened.
            if (previous == '/' || previous == '?' || previous == '-')
                depth--;
            if (depth == 0) {
                const str piece = text.leftstr(i + 1);
                text = text.midstr(i + 1);
                return piece;
            }
        }
        previous = c;
    }
    const str piece = text;
    text.clear();
    return piece;
}

str xml_cut_element_by_tag(str& text)
{
    const int n = text.length();
    if (n == 0)
        return empty_str;
    if (text[0] != '<') {
        const str piece = text.leftstr(1);
        text = text.midstr(1);
        return piece;
    }
    int tag_end = 1;
    while (tag_end < n && text[tag_end] != '>')
        tag_end++;
    if (tag_end < n) {
        // The start tag spans 0..tag_end; an end tag matches when its bytes
        // other than "/" between "<" and ">" equal the start tag's inner bytes.
        int i = tag_end + 1;
        while (i + 1 < n) {
            if (text[i] != '<' || text[i + 1] != '/') {
                i++;
                continue;
            }
            int close = i + 2;
            while (close < n && text[close] != '>')
                close++;
            if (close >= n)
                break;
            int k = 1;
            bool same = true;
            for (int j = i + 1; j < close && same; j++) {
                if (text[j] == '/')
                    continue;
                same = k < tag_end && text[j] == text[k];
                k++;
            }
            if (same && k == tag_end) {
                const str piece = text.leftstr(close + 1);
                text = text.midstr(close + 1);
                return piece;
            }
            i = close + 1;
        }
    }
    text.clear();
    return empty_str;
}

bool xml_next_child(str& rest, xml_tree& child)
{
    while (!rest.empty()) {
        const str piece = xml_cut_element(rest).trim(whitespace_str);
        if (piece.empty() || piece[0] != '<') continue;
        child = xml_tree(piece, false);
        if (!child.get_name().empty()) return true;
    }
    return false;
}
