// Tests of the XML tree: reading elements, documents and attributes, child
// lookups, cutting elements off texts, and writing with and without indentation.
#include "core/xml/xml_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

xml_tree parent_of(const xml_tree& child, bool indent)
{
    xml_tree parent(indent);
    parent.set_name("root");
    parent.add_child(child);
    return parent;
}

}  // namespace

TEST(xml_tree_leaf, escaped_values_round_trip_through_parent)
{
    const char* const values[] = {
        "plain",       "a<b",        "x & y",     "it's",        "\"quoted\"",
        "&amp;",       "&lt;tag&gt;", "a>b",      "mixed <&'\"> text", "&aquot;&#65;",
        "\xc3\xa9\x80\xff", "tab\there", "",
    };
    for (bool indent : {false, true}) {
        for (const char* value : values) {
            SCOPED_TRACE(std::string(value) + (indent ? " indented" : ""));
            const str written = parent_of(xml_tree("v", value), indent).to_string(true);
            const xml_tree read(written, true);
            EXPECT_EQ(text_of(read.get_name()), "root");
            str out("untouched");
            read.get_child_value("v", out);
            EXPECT_EQ(text_of(out), value);
        }
    }
}

TEST(xml_tree_leaf, written_with_entities_and_empty_as_closed_element)
{
    EXPECT_EQ(text_of(xml_tree("v", "<&'").to_string(false)), "<v>&lt;&amp;&apos;</v>");
    EXPECT_EQ(text_of(xml_tree("v", "\">").to_string(false)), "<v>&quot;&gt;</v>");
    EXPECT_EQ(text_of(xml_tree("v", "").to_string(false)), "<v/>");

    for (const char* text : {"<v/>", "<v></v>", "  <v />  ", "<v\t/>"}) {
        SCOPED_TRACE(text);
        const xml_tree t(text, false);
        EXPECT_EQ(text_of(t.get_name()), "v");
        EXPECT_TRUE(t.get_body().empty());
        EXPECT_EQ(t.get_attribute_count(), 0);
    }
}

TEST(xml_tree_document, prolog_is_skipped_only_when_asked)
{
    const str document("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                       "<!-- settings -->\r\n"
                       "<root id=\"7\">some text</root>\r\n");
    const xml_tree root(document, true);
    EXPECT_EQ(text_of(root.get_name()), "root");
    ASSERT_EQ(root.get_attribute_count(), 1);
    EXPECT_EQ(text_of(root.get_attribute_text(0)), "id=\"7\"");
    EXPECT_EQ(text_of(root.get_body()), "some text");
    EXPECT_EQ(text_of(root.get_attribute("id")), "7");
    EXPECT_TRUE(root.get_attribute("other").empty());
    EXPECT_TRUE(root.get_attribute("i").empty());

    const xml_tree piece(document, false);
    EXPECT_TRUE(piece.get_name().empty());
    EXPECT_EQ(piece.get_attribute_count(), 0);
    EXPECT_TRUE(piece.get_body().empty());
}

TEST(xml_tree_document, texts_without_an_element)
{
    const char* const texts[] = {
        "",
        "   \r\n",
        "plain text",
        "<?pi only?>",
        "<!-- only a comment -->",
        // The DOCTYPE's ">" leaves the depth at 1, so the document is one piece.
        "<!DOCTYPE r>\r\n<r>x</r>",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const xml_tree t(text, true);
        EXPECT_TRUE(t.get_name().empty());
        EXPECT_EQ(t.get_attribute_count(), 0);
        EXPECT_TRUE(t.get_body().empty());
        EXPECT_TRUE(t.to_string(true).empty());
    }
}

TEST(xml_tree_document, partial_and_odd_elements)
{
    // A start tag still open at the end keeps its name and last attribute.
    const xml_tree open("<a x=\"1\"", false);
    EXPECT_EQ(text_of(open.get_name()), "a");
    ASSERT_EQ(open.get_attribute_count(), 1);
    EXPECT_EQ(text_of(open.get_attribute_text(0)), "x=\"1\"");
    EXPECT_TRUE(open.get_body().empty());

    // A missing end tag: the body runs to the last "<", or is empty.
    EXPECT_TRUE(xml_tree("<a>abc", false).get_body().empty());
    EXPECT_EQ(text_of(xml_tree("<a>abc<b>def", false).get_body()), "abc");

    // The full stop is not a name character: the rest lands in the attributes.
    const xml_tree dotted("<a.b x=\"1\"/>", false);
    EXPECT_EQ(text_of(dotted.get_name()), "a");
    ASSERT_EQ(dotted.get_attribute_count(), 2);
    EXPECT_EQ(text_of(dotted.get_attribute_text(0)), ".b");
    EXPECT_EQ(text_of(dotted.get_attribute_text(1)), "x=\"1\"");

    // A name starting outside the name characters counts as no element.
    const xml_tree bad("< .x a=\"1\">t</.x>", true);
    EXPECT_TRUE(bad.get_name().empty());

    // Blanks after "<" are passed over; prefixes stay part of the name.
    const xml_tree spaced("<  env:Envelope xmlns:env=\"urn:e\">b</env:Envelope>", false);
    EXPECT_EQ(text_of(spaced.get_name()), "env:Envelope");
    EXPECT_EQ(text_of(spaced.get_attribute("xmlns:env")), "urn:e");
    EXPECT_EQ(text_of(spaced.get_body()), "b");

    // "/" and ">" inside double quotes do not end the start tag.
    const xml_tree quoted("<a href=\"/x>y\">body</a>", false);
    EXPECT_EQ(text_of(quoted.get_attribute("href")), "/x>y");
    EXPECT_EQ(text_of(quoted.get_body()), "body");
}

TEST(xml_tree_attributes, lookup_by_name)
{
    const xml_tree t("<e x=\"1\" y='2' flag w=\"a b\" v=\"&lt;&amp;&quot;\" x=\"again\" "
                     "n='&amp;' e=\"\"/>",
                     false);
    EXPECT_EQ(t.get_attribute_count(), 8);
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"x", "1"},      // the first of two wins
        {"y", "2"},      // single quotes without blanks read correctly
        {"flag", ""},    // no "=": matches by its whole text, no value
        {"w", "a b"},    // blanks inside double quotes stay
        {"v", "<&\""},
        {"n", "&"},
        {"e", ""},
        {"X", ""},       // case matters
        {"missing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(t.get_attribute(c.name)), c.value);
    }
}

TEST(xml_tree_attributes, single_quoted_value_with_blank_splits)
{
    const xml_tree t("<e s='a b'/>", false);
    ASSERT_EQ(t.get_attribute_count(), 2);
    EXPECT_EQ(text_of(t.get_attribute_text(0)), "s='a");
    EXPECT_EQ(text_of(t.get_attribute_text(1)), "b'");
    EXPECT_EQ(text_of(t.get_attribute("s")), "'a");
}

TEST(xml_tree_attributes, quoted_value_reads_back_as_written)
{
    const char* const values[] = {
        "",     "plain", "&amp;", "<",          ">",          "\"",          "'",
        "a b",  "x&y",   "a\"b&c", "<t a=\"v\">", "&lt;&aquot;", "line\r\nbreak", "/>",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(text_of(xml_unquote_attribute(xml_quote_attribute(value))), value);

        xml_tree e(false);
        e.set_name("e");
        e.add_attribute("k", value);
        e.add_attribute("z", "after");
        const xml_tree read(e.to_string(false), false);
        EXPECT_EQ(text_of(read.get_attribute("k")), value);
        EXPECT_EQ(text_of(read.get_attribute("z")), "after");
    }
}

TEST(xml_tree_attributes, quote_and_unquote_forms)
{
    EXPECT_EQ(text_of(xml_quote_attribute("plain")), "\"plain\"");
    EXPECT_EQ(text_of(xml_quote_attribute("a&b")), "\"a&amp;b\"");
    EXPECT_EQ(text_of(xml_quote_attribute("a\"&")), "\"a&quot;&amp;\"");

    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {"", ""},
        {"\"x\"", "x"},
        {"'x'", "x"},
        {"\"&lt;\"", "<"},
        {"\"x'", "\"x'"},            // quotes that do not match: unchanged
        {"\"", "\""},                // one quote is not a pair
        {"bare&amp;", "bare&amp;"},  // unquoted: not unescaped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_of(xml_unquote_attribute(c.text)), c.value);
    }
}

TEST(xml_tree_children, last_match_wins_and_missing_keeps_output)
{
    const xml_tree t("<p><a>1</a>\r\n  <b>two &amp; more</b><!-- c --><a>3</a><c/></p>", false);
    str out("keep");
    t.get_child_body("a", out);
    EXPECT_EQ(text_of(out), "3");
    t.get_child_body("b", out);
    EXPECT_EQ(text_of(out), "two &amp; more");
    t.get_child_value("b", out);
    EXPECT_EQ(text_of(out), "two & more");
    out = "keep";
    t.get_child_body("c", out);
    EXPECT_TRUE(out.empty());
    out = "keep";
    for (const char* name : {"missing", "A", "p", "a "}) {
        t.get_child_body(name, out);
        EXPECT_EQ(text_of(out), "keep") << name;
    }
}

TEST(xml_tree_children, only_direct_children_with_exact_names)
{
    str out("keep");
    // Non-blank text in front of a child hides it.
    xml_tree("<p>text <x>1</x></p>", false).get_child_body("x", out);
    EXPECT_EQ(text_of(out), "keep");
    // Grandchildren are not visited.
    xml_tree("<p><q><x>1</x></q></p>", false).get_child_body("x", out);
    EXPECT_EQ(text_of(out), "keep");
    // The prefix is part of the name.
    const xml_tree envelope("<env:Envelope><env:Body>b</env:Body></env:Envelope>", false);
    envelope.get_child_body("Body", out);
    EXPECT_EQ(text_of(out), "keep");
    envelope.get_child_body("env:Body", out);
    EXPECT_EQ(text_of(out), "b");
}

TEST(xml_tree_children, multi_name_lookups_fill_in_one_pass)
{
    const xml_tree t("<p><a>1</a><b>&lt;2&gt;</b><c>3</c><d>4</d><e>5</e><a>6</a></p>", false);

    str a("-"), b("-"), none("keep");
    t.get_child_bodies("a", a, "nothing", none);
    EXPECT_EQ(text_of(a), "6");
    EXPECT_EQ(text_of(none), "keep");

    t.get_child_bodies("a", a, "b", b);
    EXPECT_EQ(text_of(a), "6");
    EXPECT_EQ(text_of(b), "&lt;2&gt;");

    str c, d, e;
    t.get_child_values("b", b, "c", c, "d", d);
    EXPECT_EQ(text_of(b), "<2>");
    EXPECT_EQ(text_of(c), "3");
    EXPECT_EQ(text_of(d), "4");

    a = b = c = d = e = "-";
    t.get_child_bodies("e", e, "d", d, "c", c, "b", b);
    EXPECT_EQ(text_of(e) + text_of(d) + text_of(c) + text_of(b), "543&lt;2&gt;");

    // A name given twice: only the first of its outputs is filled.
    str first("-"), second("-");
    a = b = c = d = "-";
    t.get_child_values("a", first, "b", b, "c", c, "d", d, "a", second);
    EXPECT_EQ(text_of(first), "6");
    EXPECT_EQ(text_of(second), "-");
    EXPECT_EQ(text_of(b), "<2>");

    t.get_child_bodies("a", a, "b", b, "c", c, "d", d, "e", e);
    EXPECT_EQ(text_of(a) + text_of(b) + text_of(c) + text_of(d) + text_of(e), "6&lt;2&gt;345");

    a = b = c = d = "-";
    t.get_child_values("d", d, "c", c, "b", b, "a", a);
    EXPECT_EQ(text_of(a) + text_of(b) + text_of(c) + text_of(d), "6<2>34");
}

TEST(xml_tree_cut, element_by_depth)
{
    const struct {
        const char* text;
        const char* piece;
        const char* rest;
    } cases[] = {
        {"<a><b/></a><c/>", "<a><b/></a>", "<c/>"},
        {"<a/><b/>", "<a/>", "<b/>"},
        {"<a>", "<a>", ""},
        {"", "", ""},
        {"<a x=\"1\">t</a>\r\n<b/>", "<a x=\"1\">t</a>", "\r\n<b/>"},
        {"<?xml version=\"1.0\"?><r/>", "<?xml version=\"1.0\"?>", "<r/>"},
        {"<!-- note --><r/>", "<!-- note -->", "<r/>"},
        // A comment's text is no markup, at the top or inside an element.
        {"<!-- files: <MAC>.cfg --><r/>", "<!-- files: <MAC>.cfg -->", "<r/>"},
        {"<a><!-- <b> --></a><c/>", "<a><!-- <b> --></a>", "<c/>"},
        {"<!-- open <x>", "<!-- open <x>", ""},
        {"  text <a>1</a>rest", "  text <a>1</a>", "rest"},
        // Raw "->" in character data ends the piece early; escaped text never has it.
        {"<a>x->y</a><b/>", "<a>x->", "y</a><b/>"},
        {"<!DOCTYPE r><r>x</r>", "<!DOCTYPE r><r>x</r>", ""},
        {"<a><b>1</b><c>2</c></a>tail", "<a><b>1</b><c>2</c></a>", "tail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        str text(c.text);
        const str piece = xml_cut_element(text);
        EXPECT_EQ(text_of(piece), c.piece);
        EXPECT_EQ(text_of(text), c.rest);
    }
}

TEST(xml_tree_cut, element_by_matching_end_tag)
{
    const struct {
        const char* text;
        const char* piece;
        const char* rest;
    } cases[] = {
        {"<a>1</a><b>2</b>", "<a>1</a>", "<b>2</b>"},
        {"\r\n<a>1</a>", "\r", "\n<a>1</a>"},
        {"<a><b>1</b></a>tail", "<a><b>1</b></a>", "tail"},
        // Nesting is not counted.
        {"<a><a>1</a></a>", "<a><a>1</a>", "</a>"},
        {"<ab>1</a></ab>", "<ab>1</a></ab>", ""},
        {"<a x=\"1\">1</a><b/>", "", ""},
        {"<a/>rest", "", ""},
        {"<a>no end", "", ""},
        {"<a>1</a", "", ""},
        {"<a", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        str text(c.text);
        const str piece = xml_cut_element_by_tag(text);
        EXPECT_EQ(text_of(piece), c.piece);
        EXPECT_EQ(text_of(text), c.rest);
    }
}

TEST(xml_tree_write, flat_document_on_one_line)
{
    xml_tree config(false);
    config.set_name("pbx-config");
    config.add_child(xml_tree("log_filename", "log-$.txt"));
    config.add_child(xml_tree("empty", ""));
    config.add_child(xml_tree("log_keep", "7"));
    EXPECT_EQ(text_of(config.to_string(true)),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<pbx-config><log_filename>log-$.txt</log_filename><empty/>"
              "<log_keep>7</log_keep></pbx-config>");

    str file, keep("x"), empty("x");
    xml_tree(config.to_string(true), true).get_child_values("log_filename", file, "log_keep", keep,
                                                            "empty", empty);
    EXPECT_EQ(text_of(file), "log-$.txt");
    EXPECT_EQ(text_of(keep), "7");
    EXPECT_TRUE(empty.empty());
}

TEST(xml_tree_write, indented_children_nest_two_blanks_per_level)
{
    xml_tree inner(true);
    inner.set_name("i");
    inner.add_child(xml_tree("leaf", "v"));
    inner.add_child(xml_tree("none", ""));

    xml_tree root(true);
    root.set_name("r");
    root.add_attribute("n", "1");
    root.add_child(inner);
    root.add_child(xml_tree("x", "y"));

    const str written = root.to_string(false);
    EXPECT_EQ(text_of(written),
              "<r n=\"1\">\r\n"
              "  <i>\r\n"
              "    <leaf>v</leaf>\r\n"
              "    <none/>\r\n"
              "  </i>\r\n"
              "  <x>y</x>\r\n"
              "</r>");

    const xml_tree read(written, true);
    str body, x;
    read.get_child_bodies("i", body, "x", x);
    EXPECT_EQ(text_of(x), "y");
    str leaf;
    xml_tree(str("<i>") + body + str("</i>"), false).get_child_value("leaf", leaf);
    EXPECT_EQ(text_of(leaf), "v");
}

TEST(xml_tree_write, text_after_children_ends_without_line_break)
{
    xml_tree t(true);
    t.set_name("t");
    t.add_child(xml_tree("c", "1"));
    t.add_text("a<b");
    EXPECT_EQ(text_of(t.to_string(false)), "<t>\r\n  <c>1</c>a&lt;b</t>");
    EXPECT_EQ(text_of(xml_tree(t.to_string(false), false).get_body()), "\r\n  <c>1</c>a&lt;b");

    xml_tree unnamed(true);
    unnamed.add_child(xml_tree("c", "1"));
    EXPECT_TRUE(unnamed.to_string(true).empty());
    EXPECT_TRUE(unnamed.to_string(false).empty());
}

TEST(xml_tree_value, copies_are_independent)
{
    xml_tree original("<e a=\"1\" b=\"2\">&lt;x&gt;</e>", false);
    EXPECT_EQ(text_of(original.get_value()), "<x>");

    const xml_tree copy(original);
    xml_tree assigned(false);
    assigned = original;
    for (int i = 0; i < 6; i++)
        original.add_attribute("extra", "v");
    original.set_name("changed");

    const xml_tree* const copies[] = {&copy, &assigned};
    for (const xml_tree* t : copies) {
        EXPECT_EQ(text_of(t->get_name()), "e");
        EXPECT_EQ(t->get_attribute_count(), 2);
        EXPECT_EQ(text_of(t->get_attribute("b")), "2");
        EXPECT_EQ(text_of(t->to_string(false)), "<e a=\"1\" b=\"2\">&lt;x&gt;</e>");
    }
    EXPECT_EQ(original.get_attribute_count(), 8);
    EXPECT_EQ(text_of(original.get_attribute_text(7)), "extra=\"v\"");
    EXPECT_TRUE(original.get_attribute_text(8).empty());
}

}  // namespace VANTREL_TEST_FILE_ID
