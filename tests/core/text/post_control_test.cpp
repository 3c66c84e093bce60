// The inline POST form of a page's changing controls.
#include "core/text/post_control.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(post_control, posts_the_fields_and_the_token_behind_the_picture)
{
    const std::string html = text_of(post_control_html(str("reg_access.htm"), str("tok123"),
                                                       {{str("da"), str("7")}},
                                                       {.image = "img/delete.gif", .label = "Delete",
                                                        .confirm = "confirm_delete"}));
    EXPECT_EQ(html,
              "<form class=\"post_control\" method=\"post\" action=\"reg_access.htm\" style=\"display:inline;margin:0\""
              " onsubmit=\"return confirm_delete();\"><input type=\"hidden\" name=\"da\" value=\"7\">"
              "<input type=\"hidden\" name=\"token\" value=\"tok123\"><button type=\"submit\" title=\"Delete\" "
              "style=\"border:0;background:none;padding:0;cursor:pointer\"><img src=\"img/delete.gif\" alt=\"Delete\">"
              "</button></form>");
}

TEST(post_control, escapes_every_value_and_keeps_the_order_of_the_fields)
{
    const std::string html = text_of(post_control_html(str("a\".htm"), str("t<k"),
                                                       {{str("deletewav"), str("true")},
                                                        {str("file"), str("x\" onmouseover=\"y&z.wav")}},
                                                       {.label = "check-sync"}));
    EXPECT_NE(html.find("action=\"a&#34;.htm\""), std::string::npos) << html;
    EXPECT_NE(html.find("name=\"token\" value=\"t&#60;k\""), std::string::npos) << html;
    const size_t key = html.find("name=\"deletewav\" value=\"true\"");
    const size_t file = html.find("name=\"file\" value=\"x&#34; onmouseover=&#34;y&#38;z.wav\"");
    ASSERT_NE(key, std::string::npos) << html;
    ASSERT_NE(file, std::string::npos) << html;
    EXPECT_LT(key, file);
    EXPECT_EQ(html.find("onsubmit"), std::string::npos) << html;
    EXPECT_NE(html.find("<button type=\"submit\">check-sync</button></form>"), std::string::npos) << html;
    EXPECT_EQ(html.find("target="), std::string::npos) << html;
}

TEST(post_control, a_button_inside_another_form_carries_its_fields_for_the_page_script)
{
    const std::string html = text_of(post_control_button_html(str("plan \".htm"),
                                                              {{str("dialentrydel"), str("12")}, {str("n"), str("a b&c")}},
                                                              {.image = "img/delete.gif", .label = "Delete",
                                                               .confirm = "confirm_delete"}));
    EXPECT_EQ(html, "<button type=\"button\" class=\"post_control\" data-action=\"plan &#34;.htm\" "
                    "data-fields=\"dialentrydel=12&#38;n=a+b%26c\" data-confirm=\"confirm_delete\" title=\"Delete\" "
                    "style=\"border:0;background:none;padding:0;cursor:pointer\" "
                    "onclick=\"return vantrel_post_control(this);\"><img src=\"img/delete.gif\" alt=\"Delete\"></button>");
    // It sends nothing of the enclosing form: no submit button, no name.
    EXPECT_EQ(html.find("type=\"submit\""), std::string::npos);
    EXPECT_EQ(html.find("name="), std::string::npos);
}

// The page's own word stands in for the built-in label, escaped, as the
// button's title and the picture's alternative text or as its face.
TEST(post_control, a_label_in_the_pages_language_replaces_the_built_in_one)
{
    const post_control_look picture{.image = "img/delete.gif", .label = "Delete", .text = str("L\u00f6schen <x>")};
    for (const std::string& html : {text_of(post_control_html(str("p.htm"), str("t"), {{str("d"), str("1")}}, picture)),
                                    text_of(post_control_button_html(str("p.htm"), {{str("d"), str("1")}}, picture))}) {
        EXPECT_NE(html.find("title=\"L\u00f6schen &#60;x&#62;\""), std::string::npos) << html;
        EXPECT_NE(html.find("alt=\"L\u00f6schen &#60;x&#62;\""), std::string::npos) << html;
        EXPECT_EQ(html.find("Delete"), std::string::npos) << html;
    }
    const std::string plain = text_of(post_control_html(str("p.htm"), str("t"), {}, {.label = "check-sync", .text = str("Sync")}));
    EXPECT_NE(plain.find("<button type=\"submit\">Sync</button>"), std::string::npos) << plain;
}

TEST(post_control, a_control_may_open_its_answer_in_another_window)
{
    const std::string html = text_of(post_control_html(str("remote_call.htm"), str("tk"), {{str("dest"), str("300")}},
                                                       {.image = "img/call.png", .label = "call", .target = "_blank"}));
    EXPECT_EQ(html.rfind("<form class=\"post_control\" method=\"post\" action=\"remote_call.htm\" "
                         "style=\"display:inline;margin:0\" target=\"_blank\">", 0), 0u) << html;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
