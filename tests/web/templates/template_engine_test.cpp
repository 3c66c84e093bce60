// The page template engine over golden cases: how text, includes, dictionary
// texts and loops are cut into page pieces, what unterminated tokens, hidden
// regions and dropped attributes leave, the placeholders of dictionary texts
// (escaped, bounded) and the edit markup. Includes and loops go to scripted
// stand-ins here, so the engine's own cutting is what is tested.
#include "web/templates/template_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/web/templates/template_test_util.h"
#include "web/templates/ssi_frame.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;
using template_test::pieces;

std::vector<std::string> include_calls;
std::vector<std::string> loop_calls;

// "out TEXT" writes TEXT when output is shown, "drop" stands for an attribute,
// "open" and "close" raise and lower the hiding count, "deny" refuses the page.
int scripted_include(http_request& request, const str& include_text, const str&)
{
    include_calls.push_back(text_of(include_text));
    const str word = include_word(include_text, 0);
    if (word == "out" && request.skip_depth == 0) request.page_parts.push_back(include_rest(include_text, 1));
    if (word == "open") request.skip_depth++;
    if (word == "close") request.skip_depth--;
    if (word == "deny") request.response_code = 403;
    return word == "drop" ? 1 : 0;
}

// Two rows of every loop.
void two_rows(http_request& request, const str& parameters, const str& body, const str& page_name)
    REQUIRES(ctrl_run_mutex)
{
    loop_calls.push_back(text_of(parameters) + "|" + text_of(body));
    for (int row = 0; row < 2; row++) render_page(request, body, page_name);
}

class template_engine : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        include_handler = scripted_include;
        loop_renderer = two_rows;
        include_calls.clear();
        loop_calls.clear();
    }
    void TearDown() override
    {
        include_handler = handle_ssi;
        loop_renderer = render_loop;
        fixture::TearDown();
    }
    std::vector<std::string> rendered(const char* text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        request.response_code = 200;
        render_page(request, str(text), str("p.htm"));
        return pieces(request);
    }
};

TEST_F(template_engine, cuts_text_and_tokens_into_pieces)
{
    using list = std::vector<std::string>;
    const struct {
        const char* text;
        list expected;
        list includes;
    } cases[] = {
        {"no brackets at all", {"no brackets at all"}, {}},
        {"a [ b { c", {"a [", " b {", " c"}, {}},
        // A comment around an include goes with it, and so does a "-->"
        // after one that no "<!--" opened; blanks after a bare include stay.
        {"x <!-- {ssi out I} --> y", {"x ", "I", " y"}, {"out I"}},
        {"x {ssi out I} --> y", {"x ", "I", " y"}, {"out I"}},
        {"x {ssi out I}  y", {"x ", "I", "  y"}, {"out I"}},
        // The character after "{ssi" is skipped unseen, blank or not.
        {"{ssiout I}", {}, {"ut I"}},
        {"{ssi   out   I  }", {"I"}, {"out   I"}},
        // The first "}" ends an include, even inside its arguments.
        {"{ssi out {x}y}", {"{x", "y}"}, {"out {x"}},
        // Unterminated tokens: the rest is appended once, as it stands.
        {"x {ssi out", {"x {ssi out"}, {}},
        {"x {lng entry", {"x {lng entry"}, {}},
        {"a [[ b", {"a [[ b"}, {}},
        {"a {loop start k}body", {"a {loop start k}body"}, {}},
        {"a {loop start k}body{loop end", {"a {loop start k}body{loop end"}, {}},
        // A "{loop end" without a start is text.
        {"a{loop end}b", {"a{", "loop end}b"}, {}},
    };
    for (const auto& c : cases) {
        include_calls.clear();
        EXPECT_EQ(rendered(c.text), c.expected) << c.text;
        EXPECT_EQ(include_calls, c.includes) << c.text;
    }
}

TEST_F(template_engine, an_include_that_stands_for_an_attribute_removes_it)
{
    using list = std::vector<std::string>;
    const struct {
        const char* text;
        list expected;
    } cases[] = {
        // The attribute's name, "=", both quotes and the include go.
        {"<input name=\"a\" checked=\"{ssi drop}\" />", {"<input name=\"a\"", " />"}},
        // Whole pieces without a blank go until one with a blank is cut.
        {"<option value=1 {ssi out sel}{ssi out ected}{ssi drop}>", {"<option value=1", ">"}},
        // No piece holds a blank: everything written so far goes.
        {"abc{ssi drop}", {}},
        {"abc{ssi drop}def", {"def"}},
        // Without a quote after it, the text after the include is kept whole.
        {"a b{ssi drop}c", {"a", "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(c.text), c.expected) << c.text;
}

TEST_F(template_engine, hidden_regions_hide_text_and_texts_but_not_includes)
{
    set_translation(str("p.htm"), str("t"), str("en"), str("T"));
    EXPECT_EQ(rendered("a{ssi open}hidden [[t]] {lng t}{ssi out I}{ssi close}b [[t]]"),
              (std::vector<std::string>{"a", "b ", "T"}));
    EXPECT_EQ(include_calls, (std::vector<std::string>{"open", "out I", "close"}));

    // Conditions left open: the text after the last token is appended all
    // the same, and the count carries over to what is rendered next.
    EXPECT_EQ(rendered("shown{ssi open}rest"), (std::vector<std::string>{"shown", "rest"}));
    request.page_parts.clear();
    request.skip_depth = 1;
    render_page(request, str("[[t]]{ssi close}after"), str("p.htm"));
    EXPECT_EQ(pieces(request), std::vector<std::string>{"after"});
    EXPECT_EQ(request.skip_depth, 0);
}

TEST_F(template_engine, a_refused_page_stops_at_the_include_that_refused_it)
{
    EXPECT_EQ(rendered("a{ssi deny}b{ssi out X}"), std::vector<std::string>{"a"});
    EXPECT_EQ(include_calls, std::vector<std::string>{"deny"});
    EXPECT_EQ(request.response_code, 403);
}

TEST_F(template_engine, loops_render_their_body_per_row_and_do_not_nest)
{
    EXPECT_EQ(rendered("<ul>{loop start  missed 5 }<li>{ssi out row}</li>{loop end}</ul>"),
              (std::vector<std::string>{"<ul>", "<li>", "row", "</li>", "<li>", "row", "</li>", "</ul>"}));
    EXPECT_EQ(loop_calls, std::vector<std::string>{"missed 5|<li>{ssi out row}</li>"});

    // The first "{loop end" closes the outer loop; the inner start, rendered
    // per row, finds no end and is text; the second end is text too.
    loop_calls.clear();
    EXPECT_EQ(joined((rendered("{loop start a}X{loop start b}Y{loop end}Z{loop end}W"), request)),
              "X{loop start b}YX{loop start b}YZ{loop end}W");
    EXPECT_EQ(loop_calls, std::vector<std::string>{"a|X{loop start b}Y"});
}

TEST_F(template_engine, dictionary_placeholders_are_filled_escaped_and_bounded)
{
    set_translation(str("p.htm"), str("greet"), str("en"), str("Hello {name}, {missing}!"));
    set_translation(str("p.htm"), str("say"), str("en"), str("Say \"{q}\""));
    set_translation(str("p.htm"), str("self"), str("en"), str("[{x}]"));
    set_translation(str("p.htm"), str("chain"), str("en"), str("{a}"));
    set_translation(str("p.htm"), str("short"), str("en"), str("no {name} here"));
    set_translation(str("p.htm"), str("hallo"), str("de"), str("Hallo {name}"));
    log_in(session::user, {{"name", "<script>alert('x')</script>"},
                           {"q", "a\"b"},
                           {"x", "{x}"},
                           {"a", "{b}"},
                           {"b", "B&"}});
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{lng greet}", "Hello &lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;, !"},
        // In a script string: the value is escaped for the page, then the
        // whole text for the string (the page's own characters as \u
        // escapes), each once.
        {"{lng *say}", "Say \\\"a\\u0026quot;b\\\""},
        // A value that names itself ends; a value may name another variable.
        {"{lng self}", "[{x}]"},
        {"{lng chain}", "B&amp;"},
        // Short texts have no placeholders.
        {"[[short]]", "no {name} here"},
        {"[[nothing]]", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(joined((rendered(c.text), request)), c.expected) << c.text;

    current_session().variables[str("lang")] = str("de");
    EXPECT_EQ(joined((rendered("{lng hallo}/{lng chain}"), request)),
              "Hallo &lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;/B&amp;")
        << "the session's language first, then English";
}

// A dictionary text is text wherever it stands: markup in it is shown, not
// run, in the page, in a script string and in the edit markup.
TEST_F(template_engine, dictionary_texts_are_escaped_for_their_place)
{
    set_translation(str("p.htm"), str("mark"), str("en"), str("<img src=x onerror=alert(1)>"));
    set_translation(str("p.htm"), str("end"), str("en"), str("</script><script>alert('x')</script>"));
    set_translation(str("p.htm"), str("bold"), str("en"), str("<b>{name}</b> & co"));
    log_in(session::super_admin, {{"name", "<i>"}});
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{lng mark}", "&#60;img src=x onerror=alert(1)&#62;"},
        {"[[mark]]", "&#60;img src=x onerror=alert(1)&#62;"},
        {"{lng bold}", "&#60;b&#62;&lt;i&gt;&#60;/b&#62; &#38; co"},
        {"[[*end]]", "\\u003c/script\\u003e\\u003cscript\\u003ealert(\\u0027x\\u0027)\\u003c/script\\u003e"},
        {"{lng *mark}", "\\u003cimg src=x onerror=alert(1)\\u003e"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined((rendered(c.text), request)), c.expected) << c.text;
    current_session().variables[str("editmode")] = str("true");
    EXPECT_EQ(joined((rendered("[[mark]]"), request)),
              "<span class=\"translate\" trans-id=\"mark\">&#60;img src=x onerror=alert(1)&#62;</span>");
    EXPECT_EQ(joined((rendered("[[$mark]]"), request)), "&#60;img src=x onerror=alert(1)&#62;:mark");
}

TEST_F(template_engine, without_a_session_texts_render_with_empty_placeholders)
{
    set_translation(str("p.htm"), str("greet"), str("en"), str("Hello {name}."));
    EXPECT_EQ(joined((rendered("{lng greet}"), request)), "Hello .");
}

TEST_F(template_engine, edit_markup_is_shown_to_administrators_only)
{
    set_translation(str("p.htm"), str("title"), str("en"), str("Name"));
    set_translation(str("other"), str("title"), str("en"), str("Other"));
    set_translation(str("p.htm"), str("js"), str("en"), str("a\"b"));
    log_in(session::system_admin, {{"editmode", "true"}, {"quoteditems", "{\"id\":\"old\"}"}});
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{lng title}",
         "<b style=\"font-weight:normal;\" id=\"lng-title\">Name</b> <a href=\"javascript:void(0)\" "
         "style=\"font-size:xx-small; vertical-align:top; color:grey;\" onclick=\"jedit('lng-title', 'p.htm');\">Edit</a>"},
        {"{lng $title}", "Name (title)"},
        {"{lng $other#title}", "Other (other#title)"},
        {"{lng *js}", "a\\\"b (js)"},
        {"[[title]]", "<span class=\"translate\" trans-id=\"title\">Name</span>"},
        {"[[missing]]", "<span class=\"translate\" trans-id=\"missing\">new</span>"},
        {"[[$title]]", "Name:title"},
        {"[[*js]]", "a\\\"b:js"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined((rendered(c.text), request)), c.expected) << c.text;
    EXPECT_EQ(text_of(current_session().variables[str("quoteditems")]),
              "{\"id\":\"old\"},{\"id\":\"title\",\"text\":\"Name\",\"file\":\"p.htm\"},"
              "{\"id\":\"title\",\"text\":\"Other\",\"file\":\"other\"},"
              "{\"id\":\"js\",\"text\":\"a\\\"b\",\"file\":\"p.htm\"}");

    // The same session variable on a user's or a domain administrator's
    // session changes nothing.
    for (const auto type : {session::user, session::domain_admin}) {
        log_in(type, {{"editmode", "true"}});
        EXPECT_EQ(joined((rendered("{lng $title} [[missing]]"), request)), "Name ");
        EXPECT_EQ(text_of(current_session().variables[str("quoteditems")]), "");
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
