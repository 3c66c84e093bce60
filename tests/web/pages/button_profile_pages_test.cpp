// The button profile pages over a domain's shared and private lists: the
// profile table (shared lists only, by name, links without the page's
// query), the select box, the CSV export (key order, quoting, script-safe
// text), and the key table (order by key number, model profiles, the
// new-key row, escaped values, keys' accounts brought up to date). A
// profile of another domain shows as none and exports nothing.
#include "web/pages/button_profile_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"
#include "tests/support/table_row_util.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string id(int row)
{
    return std::to_string(row);
}


bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class button_profile_pages : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        own = make_domain("a.example.test");
        other = make_domain("b.example.test");
        // Only the lists each test makes.
        button_lists.clear();
        buttons.clear();
    }
    void TearDown() override
    {
        clear_translations();
        accounts_fixture::TearDown();
    }

    static int list(int domain, const char* name, const std::string& user = "") REQUIRES(ctrl_run_mutex)
    {
        return add_row(button_lists, {{button_lists_col::name, name}, {button_lists_col::domain, id(domain)}, {button_lists_col::user, user}});
    }
    static int key(int list, const char* number, const char* type, const char* parameter, const char* label = "",
                   const char* prefix = "") REQUIRES(ctrl_run_mutex)
    {
        return add_row(buttons, {{buttons_col::profile, id(list)},
                             {buttons_col::number, number},
                             {buttons_col::type, type},
                             {buttons_col::parameter, parameter},
                             {buttons_col::label, label},
                             {buttons_col::prefix, prefix}});
    }
    std::string page(int list) REQUIRES(ctrl_run_mutex)
    {
        return text_of(button_profile_page(own, str(list, 1), types));
    }
    // The data rows of a key table, without the two hidden rows.
    static std::vector<std::string> rows_of(const std::string& html)
    {
        std::vector<std::string> rows;
        for (size_t start = 0, end; (end = html.find("</tr>\r\n", start)) != std::string::npos; start = end + 7)
            if (html.compare(start, 4, "<tr>") == 0) rows.push_back(html.substr(start + 4, end - start - 4));
        return rows;
    }

    const std::list<str> types{str("line Line key"), str("speed Speed <dial>"), str("dnd Do not disturb")};
    int own = 0, other = 0;
};

TEST_F(button_profile_pages, profile_table_of_shared_lists_by_name)
{
    {
        system_log_capture log({log_category::WEBSERVER});
        EXPECT_EQ(text_of(button_list_rows_html({{str("domain"), str(own, 1)}}, str("edit.htm"))), "");
        EXPECT_TRUE(log.has("Missing session variables"));
    }
    {
        system_log_capture log({log_category::WEBSERVER});
        EXPECT_EQ(text_of(button_list_rows_html({{str("filename"), str("/x.htm")}}, str("edit.htm"))), "");
        EXPECT_TRUE(log.has("Missing session variables"));
    }
    const int b = list(own, "B<&>");
    list(own, "a");
    const int a = list(own, "a");
    list(own, "");
    list(own, "private", "12");
    list(other, "0 theirs");
    const std::map<str, str> session{{str("domain"), str(own, 1)},
                                     {str("filename"), str("//dom_extb.htm?x=1\"")},
                                     {str("token"), str("tk-buttons")}};
    // Copy and delete post their key and the session's token to the page,
    // each after its confirmation.
    auto control = [](const char* key, int id, const char* confirm, const char* image, const char* label) {
        return std::string("<form class=\"post_control\" method=\"post\" action=\"dom_extb.htm\" "
                           "style=\"display:inline;margin:0\" onsubmit=\"return ") + confirm +
               "();\"><input type=\"hidden\" name=\"" + key + "\" value=\"" + std::to_string(id) +
               "\"><input type=\"hidden\" name=\"token\" value=\"tk-buttons\"><button type=\"submit\" title=\"" + label +
               "\" style=\"border:0;background:none;padding:0;cursor:pointer\"><img src=\"" + image + "\" alt=\"" + label +
               "\"></button></form>";
    };
    auto row = [&](int id, const std::string& name) {
        return "<tr><td>" + name + "</td><td><a href=\"edit.htm?button=" + std::to_string(id) +
               "\" title=\"Edit\"><img src=\"img/edit.gif\" alt=\"Edit\"></a> " + control("bc", id, "confirm_copy", "img/copy.gif", "Copy") + " " +
               control("bd", id, "confirm_delete", "img/delete.gif", "Delete") + "</td></tr>\r\n";
    };
    EXPECT_EQ(text_of(button_list_rows_html(session, str("edit.htm?button=3"))), row(b, "B&#60;&#38;&#62;") + row(a, "a"));
    // A page path holding a quote cannot end the form's attribute.
    const std::map<str, str> odd{{str("domain"), str(own, 1)}, {str("filename"), str("/p\"q.htm")}};
    EXPECT_TRUE(has(text_of(button_list_rows_html(odd, str("e.htm"))), "action=\"p&#34;q.htm\""));
}

// A profile made from a shipped template is listed and offered in the
// dictionary's words, in the session's language or else in English; a
// name the dictionary does not know shows as stored. The controls carry
// the session language's labels.
TEST_F(button_profile_pages, template_profiles_and_controls_in_words)
{
    set_translation(str("dom_extb.htm"), str("profile_attendant_console"), str("en"), str("Attendant console"));
    set_translation(str("dom_extb.htm"), str("profile_grandstream_gxp"), str("en"), str("Grandstream GXP"));
    set_translation(str("dom_extb.htm"), str("profile_grandstream_gxp"), str("de"), str("Grandstream GXP-Reihe"));
    for (const auto& [entry, text] : {std::pair{"edit", "Bearbeiten"}, {"copy", "Kopieren"}, {"delete", "L\u00f6schen"}})
        set_translation(str("button"), str(entry), str("de"), str(text));
    const int console = list(own, "attendant_console");
    const int phone = list(own, "grandstream_gxp");
    const int typed = list(own, "front_desk");
    const std::map<str, str> session{{str("domain"), str(own, 1)}, {str("filename"), str("/dom_extb.htm")},
                                     {str("token"), str("tk")}, {str("lang"), str("de")}};
    const std::string rows = text_of(button_list_rows_html(session, str("dom_extb_edit.htm")));
    for (const char* part : {"<td>Attendant console</td>", "<td>Grandstream GXP-Reihe</td>", "<td>front_desk</td>",
                                    "title=\"Bearbeiten\"><img src=\"img/edit.gif\" alt=\"Bearbeiten\">",
                                    "alt=\"Kopieren\"", "alt=\"L\u00f6schen\""})
        EXPECT_TRUE(has(rows, part)) << part << " in " << rows;
    EXPECT_FALSE(has(rows, "attendant_console")) << rows;
    EXPECT_FALSE(has(rows, "alt=\"Delete\"")) << rows;
    const std::string select =
        text_of(button_list_select_html(str(own, 1), str(phone, 1), str("pr"), str(), str("(own)"), str("Auto"), str("en")));
    EXPECT_TRUE(has(select, "<option value=\"" + id(console) + "\">Attendant console</option>")) << select;
    EXPECT_TRUE(has(select, "<option value=\"" + id(phone) + "\" selected=\"selected\">Grandstream GXP</option>")) << select;
    EXPECT_TRUE(has(select, "<option value=\"" + id(typed) + "\">front_desk</option>")) << select;
}

TEST_F(button_profile_pages, select_box_marks_the_chosen_profile)
{
    const int named = list(own, "Desk & co");
    const int unnamed = list(own, "", "12");
    list(other, "theirs");
    const std::string head = "<select id=\"pr\" name=\"pr\" class=\"cCombo\">\r\n";
    const std::string desk = "<option value=\"" + id(named) + "\"%s>Desk &#38; co</option>\r\n";
    auto with = [](std::string line, const char* mark) { return line.replace(line.find("%s"), 2, mark); };
    const struct {
        std::string selected;
        const char* empty_text;
        std::string expected;
    } cases[] = {
        {"", "", head + "<option value=\"0\"  selected=\"selected\">A &#38; B</option>\r\n" + with(desk, "") + "</select>"},
        {"x", "", head + "<option value=\"0\"  selected=\"selected\">A &#38; B</option>\r\n" + with(desk, "") + "</select>"},
        {id(named), "<none>",
         head + "<option value=\"\">&#60;none&#62;</option>\r\n<option value=\"0\" >A &#38; B</option>\r\n" +
             with(desk, " selected=\"selected\"") + "</select>"},
        {id(unnamed), "",
         head + "<option value=\"0\" >A &#38; B</option>\r\n" + with(desk, "") + "<option value=\"" + id(unnamed) +
             "\" selected=\"selected\">(own)</option>\r\n</select>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(button_list_select_html(str(own, 1), value_of(c.selected), str("pr"), str(c.empty_text),
                                                  str("(own)"), str("A & B"), str())),
                  c.expected)
            << c.selected;
}

TEST_F(button_profile_pages, csv_export_in_key_order)
{
    const int p = list(own, "desk");
    key(p, "10", "line", "40", "it's ten");
    key(p, "2", "speed", "41;42", "two");
    key(p, "1", "dnd", "", "</script>\"x\"");
    key(p, "", "park", "orbit");
    EXPECT_EQ(text_of(button_profile_csv(own, str(p, 1))),
              ";park;orbit;\\n"
              "1;dnd;;\"\\x3c/script>\"\"x\"\"\"\\n"
              "2;speed;\"41;42\";two\\n"
              "10;line;40;it\\'s ten\\n");
    EXPECT_EQ(text_of(button_profile_csv(other, str(p, 1))), "");
    EXPECT_EQ(text_of(button_profile_csv(own, str("0"))), "");
}

TEST_F(button_profile_pages, key_table_in_number_order)
{
    const int alice = make_extension(own, {"41"});
    const int p = list(own, "desk", "77");
    const int ten = key(p, "10", "speed", "41", "Al\"ice", "9<");
    const int two = key(p, "2", "line", "1");
    const int one = key(p, "1", "dnd", "41");
    const int word = key(p, "abc", "login", "x");
    const int dup_first = key(p, "123456", "speed", "nobody");
    const int dup_second = key(p, "23456", "park", "o");
    const std::string html = page(p);
    const std::vector<std::string> rows = rows_of(html);
    ASSERT_EQ(rows.size(), 6u) << html;
    // New-key row first (empty sort key), then 1, 2, 10, the six-digit
    // number by its last five digits (replaced by the later key of the same
    // sort key), then the word.
    EXPECT_EQ(rows[0].rfind("<td></td><td style=\"\"><input type=\"text\" name=\"a0\" value=\"\"", 0), 0u) << rows[0];
    const struct {
        int key;
        const char* position;
    } order[] = {{one, "P1</td>"}, {two, "P2</td>"}, {ten, "P10</td>"}, {dup_second, "P23456</td>"}, {word, ""}};
    for (size_t i = 0; i < 5; i++) {
        const std::string& row = rows[i + 1];
        EXPECT_TRUE(has(row, "name=\"a" + id(order[i].key) + "\"")) << i << ": " << row;
        if (*order[i].position) EXPECT_TRUE(has(row, order[i].position)) << row;
        else EXPECT_EQ(row.rfind("<td></td>", 0), 0u) << row;
    }
    EXPECT_FALSE(has(html, "name=\"a" + id(dup_first) + "\""));
    // Values escaped; the type chosen; cells apart by 32 blanks; the hidden
    // cell counts keys in row order.
    const std::string gap(32, ' ');
    EXPECT_TRUE(has(rows[3], "<td><input name=\"l" + id(ten) + "\" value=\"Al&#34;ice\" class=\"cText100\"></td>" + gap +
                                 "<td><input name=\"p" + id(ten) + "\" value=\"9&#60;\" class=\"cText100\"></td>"));
    EXPECT_TRUE(has(rows[3], "<option value=\"speed\" selected=\"selected\">Speed &#60;dial&#62;</option>"));
    EXPECT_TRUE(has(rows[3], "<td style='display:none;' id='e1'>" + id(ten) + "</td>"));
    EXPECT_TRUE(has(rows[5], "<option value=\"line\">Line key</option>\r\n<option value=\"speed\">Speed"));
    EXPECT_FALSE(has(rows[5], "selected")) << "login is not offered";
    EXPECT_TRUE(has(html, "<tr style='display:none;'><td id='linecount' value='6'>6</td></tr>\r\n"
                          "<tr style='display:none;'><td id='hidenumber' value=''></td></tr>\r\n"));

    // The keys now carry their accounts and lines.
    EXPECT_EQ(text_of(buttons.get(ten, buttons_col::user)), id(alice));
    EXPECT_EQ(text_of(buttons.get(one, buttons_col::user)), "0");
    EXPECT_EQ(text_of(buttons.get(word, buttons_col::user)), "77");
    EXPECT_EQ(text_of(buttons.get(dup_first, buttons_col::user)), "0");
    EXPECT_EQ(text_of(buttons.get(two, buttons_col::line)), "1");

    // Another domain's page sees no such profile and changes nothing.
    buttons.set(ten, buttons_col::user, str("5"), false);
    EXPECT_EQ(text_of(button_profile_page(other, str(p, 1), types)),
              "<tr>" + rows[0] + "</tr>\r\n"
              "<tr style='display:none;'><td id='linecount' value='1'>1</td></tr>\r\n"
              "<tr style='display:none;'><td id='hidenumber' value=''></td></tr>\r\n");
    EXPECT_EQ(text_of(buttons.get(ten, buttons_col::user)), "5");
}

TEST_F(button_profile_pages, model_profiles_hide_numbers_and_the_new_row)
{
    EXPECT_TRUE(is_model_profile(str("kvir300")));
    EXPECT_TRUE(is_model_profile(str("kvir870")));
    EXPECT_FALSE(is_model_profile(str("KVIR300")));
    EXPECT_FALSE(is_model_profile(str("kvir300 ")));
    EXPECT_FALSE(is_model_profile(str("kvir301")));

    const int model = list(own, "kvir300");
    const std::string empty = page(model);
    EXPECT_EQ(rows_of(empty).size(), 1u) << "a model profile without keys offers the new-key row";
    EXPECT_TRUE(has(empty, "id='hidenumber' value=''"));
    key(model, "1", "line", "1");
    const std::string html = page(model);
    const std::vector<std::string> rows = rows_of(html);
    ASSERT_EQ(rows.size(), 1u) << html;
    EXPECT_TRUE(has(rows[0], "<td style=\"display:none;\"><input type=\"text\" name=\"a"));
    EXPECT_TRUE(has(html, "id='linecount' value='1'>1<"));
    EXPECT_TRUE(has(html, "id='hidenumber' value='true'>true<"));
    EXPECT_EQ(rows_of(page(list(own, "Kvir300"))).size(), 1u);
    EXPECT_EQ(rows_of(page(9999)).size(), 1u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
