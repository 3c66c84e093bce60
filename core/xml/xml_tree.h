// xml_tree: the XML reader and writer of the system. A tree holds one element
// (name, raw attribute texts, raw body); children stay text in the body and are
// parsed on demand by cutting them off a copy of it. Also the text helpers
// for attribute values and for cutting elements off the front of a text.
#pragma once
#include "core/string/str.h"
#include "core/string/xml_escape.h"

class xml_tree {
public:
    // An empty element for writing; indent puts every child on a line of its own.
    explicit xml_tree(bool indent);
    // A leaf element holding the escaped value.
    xml_tree(const str& name, const str& value);
    xml_tree(const str& name, const char* value) : xml_tree(name, str(value)) {}
    // Parses the first element of the text. Texts that arrive whole pass
    // skip_prolog true, so a declaration and comments before the root are
    // passed over; pieces cut from a body pass false.
    xml_tree(const str& text, bool skip_prolog);
    // A lone C string would silently pick the bool constructor.
    xml_tree(const char*) = delete;
    xml_tree(const xml_tree& other);
    xml_tree& operator=(const xml_tree& other);
    ~xml_tree();

    // Parses one element of the text into this tree's fields.
    void parse(const str& text);

    str get_name() const { return name; }
    str get_body() const { return body; }
    str get_value() const;
    str get_attribute(const str& attribute_name) const;
    // The attribute texts as written: name, "=" and the quoted value.
    int get_attribute_count() const { return attribute_count; }
    str get_attribute_text(int index) const;

    // The last child of that name sets the output; none leaves it unchanged.
    void get_child_body(const str& child_name, str& output) const;
    void get_child_value(const str& child_name, str& output) const;
    // Several children in one pass: a child fills the output of the first
    // name (in the order given) that it equals.
    void get_child_bodies(const str& name1, str& out1, const str& name2, str& out2) const;
    void get_child_bodies(const str& name1, str& out1, const str& name2, str& out2,
                          const str& name3, str& out3) const;
    void get_child_bodies(const str& name1, str& out1, const str& name2, str& out2,
                          const str& name3, str& out3, const str& name4, str& out4) const;
    void get_child_bodies(const str& name1, str& out1, const str& name2, str& out2,
                          const str& name3, str& out3, const str& name4, str& out4,
                          const str& name5, str& out5) const;
    void get_child_values(const str& name1, str& out1, const str& name2, str& out2) const;
    void get_child_values(const str& name1, str& out1, const str& name2, str& out2,
                          const str& name3, str& out3) const;
    void get_child_values(const str& name1, str& out1, const str& name2, str& out2,
                          const str& name3, str& out3, const str& name4, str& out4) const;
    void get_child_values(const str& name1, str& out1, const str& name2, str& out2,
                          const str& name3, str& out3, const str& name4, str& out4,
                          const str& name5, str& out5) const;

    void set_name(const str& element_name) { name = element_name; }
    void add_attribute(const str& attribute_name, const str& value);
    void add_child(const xml_tree& child);
    void add_text(const str& text);
    str to_string(bool with_declaration) const;

private:
    void append_attribute_text(const str& text);
    void clear_attributes();
    void find_children(const str* names, str* const* outputs, int count, bool unescape) const;

    str name;
    // Owned array of attribute texts, kept by hand so the header stays light.
    str* attributes = nullptr;
    int attribute_count = 0;
    int attribute_room = 0;
    str body;
    bool indent = false;
    bool has_children = false;
};

// The value in double quotes, escaped whenever it holds a character that
// xml_unquote_attribute would read back differently.
str xml_quote_attribute(const str& value);
// Removes matching surrounding double or single quotes and unescapes.
str xml_unquote_attribute(const str& text);
// The local part of an element name: the text after its namespace prefix;
// the whole name when it has none ("sns:Setting" gives "Setting").
str xml_local_name(const str& name);
// Removes the first complete element, with any text in front of it, from the
// text and returns it; the whole text when no element closes.
str xml_cut_element(str& text);
// Cuts the next child element off the front of a raw body into child; false
// when no element is left. Text between elements, and pieces that are no
// element, are skipped.
bool xml_next_child(str& rest, xml_tree& child);
// Removes the first element up to its matching end tag and returns it; for
// answers whose elements carry no attributes. A text not starting with "<"
// gives its first character; no matching end tag empties the text.
str xml_cut_element_by_tag(str& text);
