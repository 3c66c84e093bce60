// The page element keywords: the kind options and the column box escaped for
// a script string, the button's caption and click handler, the account's
// picture with its placeholder and scheme checked, this server's addresses,
// and the leftover width.
#include "web/templates/page_element_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "web/server/dictionary.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;
using template_test::pieces;

class page_element_keywords : public template_test::fixture {
protected:
    std::string rendered(const char* text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        request.response_code = 200;
        render_page(request, str(text), str("p.htm"));
        return joined(request);
    }
    // An extension account with that picture; its account id.
    int account_with_picture(const char* picture) REQUIRES(ctrl_run_mutex)
    {
        const int extension = extensions.add(false);
        extensions.set(extension, extensions_col::picture, str(picture), false);
        const int account = users.add(false);
        users.set(account, users_col::type, str("extensions"), false);
        users.set(account, users_col::id, str(extension, 1), false);
        return account;
    }
};

TEST_F(page_element_keywords, kinds_and_their_columns)
{
    system_log_capture log({log_category::WEBSERVER, log_category::GENERAL});
    log_in(session::domain_admin);
    rendered("{ssi list_tables}");
    const std::vector<std::string> options = pieces(request);
    ASSERT_EQ(options.size(), 9u);
    EXPECT_EQ(options[0], "<option value=\"\">Please select an account</option>\r\n");
    EXPECT_EQ(options[1], "<option value=extensions>extensions</option>\r\n");
    EXPECT_EQ(options[8], "<option value=ivrnodes>ivrnodes</option>\r\n");
    const std::string box = rendered("{ssi list_columns extensions}");
    ASSERT_EQ(request.page_parts.size(), 1u);
    EXPECT_EQ(box.rfind("\\074select id=\\042col_names\\042", 0), 0u) << box;
    EXPECT_EQ(box.find_first_of("\"\r\n<>'"), std::string::npos) << box;
    EXPECT_NE(box.find("\\074option value=\\042\\042\\076Please select the setting\\074/option\\076\\015\\012"),
              std::string::npos);
    EXPECT_NE(box.find("\\074option value=\\042first_name\\042\\076first_name"), std::string::npos);
    const std::string end = "\\074/select\\076";
    EXPECT_EQ(box.substr(box.size() - end.size()), end);
    // Not an account kind, a table holding keys, or no word: nothing at all.
    for (const char* include : {"{ssi list_columns nosuch}", "{ssi list_columns certificates}", "{ssi list_columns}"}) {
        EXPECT_EQ(rendered(include), "") << include;
    }
    EXPECT_FALSE(log.has("nosuch"));
}

TEST_F(page_element_keywords, button_caption_and_click_handler)
{
    set_translation(str("button"), str("save"), str("en"), str("Save"));
    set_translation(str("button"), str("save"), str("de"), str("Speichern"));
    log_in(session::user);
    EXPECT_EQ(rendered("{ssi button save go}"),
              "<input type=\"submit\" class=\"cSubmit\" value=\"Save\" name=\"go\" id=\"go\" />");
    EXPECT_EQ(rendered("{ssi button save go 3 check(1)}"),
              "<input type=\"submit\" class=\"cSubmit\" value=\"Save\" name=\"go\" id=\"go\" tabindex=\"3\" "
              "onclick=\"return check(1);\" />");
    EXPECT_NE(rendered("{ssi button save go 3 check}").find("onclick=\"return check();\""), std::string::npos);
    log_in(session::user, {{"lang", "de"}});
    EXPECT_NE(rendered("{ssi button save go}").find("value=\"Speichern\""), std::string::npos);
    // The caption is a dictionary text: text in the attribute, never markup.
    set_translation(str("button"), str("save"), str("de"), str("\"><script>alert(1)</script>"));
    EXPECT_NE(rendered("{ssi button save go}").find("value=\"&#34;&#62;&#60;script&#62;alert(1)&#60;/script&#62;\""),
              std::string::npos);
}

TEST_F(page_element_keywords, the_picture_of_the_account_shown)
{
    const int plain = account_with_picture("");
    const int own = account_with_picture("{x-pre-http}/pics/a.jpg?x={x-pre-http}");
    const int outside = account_with_picture("https://pics.example.test/a\".jpg");
    const int script = account_with_picture("javascript:alert(1)");
    // As the pages and phones store a picture: the page's own scheme and
    // host take the place of the stored scheme and placeholder.
    const int stored = account_with_picture("http://{x-pre-http}/images/extensions7.png");
    const struct {
        int account;
        const char* expected;
    } cases[] = {
        {plain, "<img class=\"thumbnail\" src=\"img/nophoto.png\">"},
        {own, "<img class=\"thumbnail\" src=\"https://pbx.example.test:8443/pics/a.jpg?x={x-pre-http}\">"},
        {outside, "<img class=\"thumbnail\" src=\"https://pics.example.test/a&#34;.jpg\">"},
        {script, "<img class=\"thumbnail\" src=\"img/nophoto.png\">"},
        {stored, "<img class=\"thumbnail\" src=\"https://pbx.example.test:8443/images/extensions7.png\">"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.account);
        log_in(session::user, {{"id", std::to_string(each.account).c_str()},
                               {"scheme", "https://"},
                               {"host", "pbx.example.test:8443"}});
        EXPECT_EQ(rendered("{ssi userphoto}"), each.expected);
    }
    log_in(session::user);
    EXPECT_EQ(rendered("[{ssi userphoto}]"), "[]");
}

TEST_F(page_element_keywords, addresses_of_this_server_and_the_leftover_width)
{
    log_in(session::user, {{"scheme", "https://"}, {"host", "pbx.example.test"}, {"filename", "p.htm"}});
    EXPECT_EQ(rendered("{ssi link}"), "https://pbx.example.test/p.htm?auth=basic");
    EXPECT_EQ(rendered("{ssi link a/b.xml &x=1}"), "https://pbx.example.test/a/b.xml?auth=basic&x=1");
    EXPECT_EQ(rendered("{ssi xml-link a.xml &x=1&y='2'}"),
              "https://pbx.example.test/a.xml?auth=basic&amp;x=1&amp;y=&apos;2&apos;");
    EXPECT_EQ(rendered("{ssi web_width 200}"), "784");
    EXPECT_EQ(rendered("{ssi web_width}"), "984");
    EXPECT_EQ(rendered("{ssi web_width 1000}"), "-16");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
