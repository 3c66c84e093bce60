// Fuzz target for the XML tree that SOAP envelopes, CSTA requests, CardDAV
// answers and the phone makers' redirect lists are read with: any text
// parses without a crash, cutting an element off a text keeps every byte,
// children walk to an end, and what the writer escapes reads back the same.
#include <cstddef>
#include <cstdint>

#include "core/xml/xml_tree.h"
#include "fuzz/fuzz_check.h"

namespace {

bool name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':';
}

// Every lookup a caller makes on a parsed element, then the same on each of
// its children; a child's text is cut from its parent's body, so each level
// is shorter and the walk ends.
void walk(const xml_tree& tree, int depth)
{
    const str name = tree.get_name();
    for (int i = 0; i < name.length(); i++) check(name_char(name[i]));
    for (int i = 0; i < tree.get_attribute_count(); i++) {
        const str text = tree.get_attribute_text(i);
        check(!text.empty());
        tree.get_attribute(text.field(0, '='));
    }
    tree.get_value();
    str first;
    str second;
    tree.get_child_values(str("Envelope"), first, str("Body"), second);
    tree.get_child_body(xml_local_name(name), first);
    if (depth >= 64) return;
    str rest = tree.get_body();
    const int body_length = rest.length();
    xml_tree child(false);
    while (xml_next_child(rest, child)) {
        check(rest.length() < body_length);
        check(child.get_body().length() < body_length);
        walk(child, depth + 1);
    }
    check(rest.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    const str text(data, int(size));

    walk(xml_tree(text, true), 0);
    walk(xml_tree(text, false), 0);

    // Cutting elements off the front hands out the text in order, piece by
    // piece, and never an empty piece while text is left.
    str rest = text;
    str joined;
    while (!rest.empty()) {
        const int before = rest.length();
        const str piece = xml_cut_element(rest);
        check(!piece.empty());
        check(rest.length() < before);
        joined += piece;
    }
    check(joined == text);

    // By tag: a piece is the front of the text and the rest its tail, or the
    // text is given up whole.
    rest = text;
    while (!rest.empty()) {
        const str before = rest;
        const str piece = xml_cut_element_by_tag(rest);
        if (rest.empty()) {
            check(piece.empty() || piece == before);
            break;
        }
        check(!piece.empty());
        check(before == piece + rest);
    }

    // What the writer escapes or quotes reads back as the value it was given.
    check(xml_unescape(xml_escape(text)) == text);
    check(xml_unquote_attribute(xml_quote_attribute(text)) == text);
    xml_tree written(false);
    written.set_name(str("Item"));
    written.add_attribute(str("value"), text);
    written.add_text(text);
    const xml_tree read_back(written.to_string(true), true);
    check(read_back.get_name() == "Item");
    check(read_back.get_attribute(str("value")) == text);
    check(read_back.get_value() == text);
    return 0;
}
