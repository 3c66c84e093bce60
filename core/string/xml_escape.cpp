// Escaping of text for XML character data and attribute values (the
// formatter's %m and the XML tree's writer) and its reverse for the reader.
// Only the five named entities are known; all other bytes pass unchanged.
#include "core/string/xml_escape.h"

#include "core/string/byte_sink.h"

namespace {

const char* entity_of(char byte)
{
    switch (byte) {
    case '\'': return "&apos;";
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

struct entity_name {
    const char* name;
    int length;
    char character;
};

// "aquot" is read as a double quote as well, for texts written with it.
const entity_name entity_names[] = {
    {"apos", 4, '\''}, {"quot", 4, '"'}, {"amp", 3, '&'}, {"lt", 2, '<'}, {"gt", 2, '>'}, {"aquot", 5, '"'},
};
constexpr int longest_entity_name = 5;

bool name_matches(const str& text, int from, int length, const entity_name& entity)
{
    if (length != entity.length) return false;
    for (int k = 0; k < length; k++)
        if (text[from + k] != entity.name[k]) return false;
    return true;
}

} // namespace

// Bytes are read by index, never through get_bytes: a raw pointer would pin
// the text's block, and a value cut from a large message could then never
// move to a small block.
str xml_escape(const str& text)
{
    int n = text.length();
    int i = 0;
    while (i < n && !entity_of(text[i])) i++;
    if (i == n) return text;

    str result;
    byte_sink sink(result);
    for (i = 0; i < n; i++) {
        char byte = text[i];
        const char* entity = entity_of(byte);
        if (entity) sink.put(entity);
        else sink.put(byte);
    }
    sink.flush();
    return result;
}

str xml_unescape(const str& text)
{
    int n = text.length();
    int i = 0;
    while (i < n && text[i] != '&') i++;
    if (i == n) return text;

    str result;
    byte_sink sink(result);
    i = 0;
    while (i < n) {
        char byte = text[i];
        if (byte != '&') {
            sink.put(byte);
            i++;
            continue;
        }
        // The name runs to the ';' (or the end of the line or text). Looking
        // no further than the longest known name keeps a text full of '&'
        // linear.
        int from = i + 1;
        int to = from;
        while (to < n && to - from <= longest_entity_name && text[to] != ';' && text[to] != '\r' && text[to] != '\n')
            to++;
        const entity_name* found = nullptr;
        for (const entity_name& entity : entity_names)
            if (name_matches(text, from, to - from, entity)) found = &entity;
        if (!found) {
            sink.put('&');
            i++;
            continue;
        }
        sink.put(found->character);
        // Only a ';' belongs to the entity; a line end after a bare name stays.
        i = to < n && text[to] == ';' ? to + 1 : to;
    }
    sink.flush();
    return result;
}
