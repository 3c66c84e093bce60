// Where a form's notice lands in a rendered page: the refusal beside its
// field under the label the page shows (for, around, the row's first cell,
// the field's own name), the value typed shown again where a text field can
// show it, never a column key, and the success text below the heading.
#include "web/server/form_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string placed(const std::string& html, const std::vector<field_refusal>& refusals, const char* done = "")
{
    return text_of(place_form_notices(str(html.c_str()), str(done), refusals));
}

field_refusal refusal(const char* column, const char* reason)
{
    field_refusal r;
    r.column = str(column);
    r.reason = str(reason);
    return r;
}

field_refusal typed_refusal(const char* column, const char* reason, const char* typed)
{
    field_refusal r = refusal(column, reason);
    r.typed = str(typed);
    r.has_typed = true;
    return r;
}

const char* const head = "<html><body><nav>Menu</nav><main><h1>Settings</h1>";
const char* const tail = "</main></body></html>";

TEST(form_notices, a_refusal_is_told_beside_its_field_under_the_pages_label)
{
    const struct {
        const char* name;
        std::string form;
        const char* column;
        // The element the note must follow directly.
        std::string field;
        const char* label;
    } cases[] = {
        {"label for",
         "<form><label for=\"p_end\">Last <b>media</b> port:</label>\n"
         "<input type=\"text\" id=\"p_end\" name=\"port_end\" value=\"2\"></form>",
         "port_end", "<input type=\"text\" id=\"p_end\" name=\"port_end\" value=\"2\" aria-invalid=\"true\" "
                     "aria-describedby=\"refused_port_end\">",
         "Last media port"},
        {"label around",
         "<form><label>E-mail address <input name=\"email\"></label></form>", "email",
         "<input name=\"email\" aria-invalid=\"true\" aria-describedby=\"refused_email\">", "E-mail address"},
        {"row of a table",
         "<table><tr><td>Rate &amp; price</td><td><select name=\"rate\"><option>1</option></select></td></tr></table>",
         "rate", "<select name=\"rate\" aria-invalid=\"true\" aria-describedby=\"refused_rate\"><option>1</option></select>",
         "Rate &amp; price"},
        {"own name of a text box",
         "<form><textarea name=\"csv\" aria-label=\"Dial plan list\">a;b</textarea></form>", "csv",
         "<textarea name=\"csv\" aria-label=\"Dial plan list\" aria-invalid=\"true\" "
         "aria-describedby=\"refused_csv\">a;b</textarea>",
         "Dial plan list"},
        {"account form field of table and column",
         "<form><input type=\"hidden\" name=\"users:location:id\" value=\"3\">"
         "<label for=\"loc\">Location</label><select id=\"loc\" name=\"users:location:id\"></select></form>",
         "location",
         "<select id=\"loc\" name=\"users:location:id\" aria-invalid=\"true\" "
         "aria-describedby=\"refused_location\"></select>",
         "Location"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = placed(head + c.form + tail, {refusal(c.column, "a port from 1 to 65535")});
        const std::string told = std::string(c.label) + ": a port from 1 to 65535";
        const std::string note = "<span class=\"field_refused\" id=\"refused_" + std::string(c.column) +
                                 "\" role=\"alert\">" + told + "</span>";
        EXPECT_NE(page.find(c.field + note), std::string::npos) << page;
        // The summary sits below the heading and names the field alike.
        EXPECT_NE(page.find("<h1>Settings</h1><p class=\"notice error\" id=\"write_refused\" role=\"alert\">" + told +
                            ".</p>"),
                  std::string::npos)
            << page;
    }
}

TEST(form_notices, a_typed_value_is_shown_again_only_where_a_text_field_shows_it)
{
    const std::string form = std::string(head) +
                             "<form><label for=\"n\">Name</label><input type=\"text\" id=\"n\" name=\"name\" "
                             "value=\"old\"><label for=\"pw\">Password</label><input type=\"password\" id=\"pw\" "
                             "name=\"pass\"><label for=\"f\">File</label><input type=\"file\" id=\"f\" name=\"up\">"
                             "</form>" +
                             tail;
    const std::string page = placed(form, {typed_refusal("name", "letters only", "a\"<b>"),
                                           typed_refusal("pass", "eight letters or more", "secret1"),
                                           typed_refusal("up", "a WAVE file", "RIFF")});
    EXPECT_NE(page.find("name=\"name\" value=\"a&#34;&#60;b&#62;\" aria-invalid=\"true\""), std::string::npos) << page;
    EXPECT_EQ(page.find("value=\"old\""), std::string::npos);
    // A password typed is never written back into the page.
    EXPECT_EQ(page.find("secret1"), std::string::npos) << page;
    EXPECT_EQ(page.find("RIFF"), std::string::npos);
    EXPECT_NE(page.find("Password: eight letters or more"), std::string::npos);
    // Each refusal on top is a sentence of its own, also as plain text.
    EXPECT_NE(page.find("Name: letters only.<br>\nPassword: eight letters or more.<br>\nFile: a WAVE file.</p>"),
              std::string::npos)
        << page;
}

TEST(form_notices, a_field_the_page_does_not_show_is_told_by_its_reason_alone)
{
    // Hidden fields and buttons are no place for a note; a name inside
    // another attribute is no field name.
    const std::string form = std::string(head) +
                             "<form><input type=\"hidden\" name=\"delete_conf\" value=\"4\">"
                             "<input data-name=\"port_end\" id=\"x\"><input type=\"submit\" name=\"save\"></form>" +
                             tail;
    const std::string page = placed(form, {refusal("delete_conf", "only the moderator deletes it"),
                                           refusal("port_end", "a port from 1 to 65535"), refusal("", "not stored?")});
    EXPECT_NE(page.find("id=\"write_refused\" role=\"alert\">only the moderator deletes it.<br>\na port from 1 to "
                        "65535.<br>\nnot stored?</p>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("field_refused"), std::string::npos);
    EXPECT_EQ(page.find("aria-invalid"), std::string::npos);
    // The reason is text of the page, escaped as such.
    EXPECT_NE(placed(form, {refusal("", "1 < 2 & \"x\"")}).find("1 &#60; 2 &#38; &#34;x&#34;"), std::string::npos);
}

TEST(form_notices, the_success_text_goes_below_the_heading_or_at_the_top_of_main_or_body)
{
    const struct {
        std::string html;
        std::string expected;
    } cases[] = {
        {std::string(head) + tail, "<h1>Settings</h1><p class=\"notice\" id=\"write_done\" role=\"status\">Saved.</p>"},
        {"<body><main class=\"x\"><p>list</p></main></body>",
         "<main class=\"x\"><p class=\"notice\" id=\"write_done\" role=\"status\">Saved.</p><p>list"},
        {"<body data-a=\"b\"><p>list</p></body>",
         "<body data-a=\"b\"><p class=\"notice\" id=\"write_done\" role=\"status\">Saved.</p><p>"},
        {"page", "<p class=\"notice\" id=\"write_done\" role=\"status\">Saved.</p>page"},
    };
    for (const auto& c : cases) {
        const std::string page = placed(c.html, {}, "Saved.");
        EXPECT_NE(page.find(c.expected), std::string::npos) << page;
    }
    // A refusal outweighs the success text; no notice leaves the page as it was.
    EXPECT_EQ(placed(std::string(head) + tail, {refusal("", "not stored")}, "Saved.").find("Saved."),
              std::string::npos);
    EXPECT_EQ(placed(std::string(head) + tail, {}), std::string(head) + tail);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
