// The template and dictionary editors: which copy of a web file each session
// type reads or removes (a recording store stands in for the web file
// store, so that every read and removal is seen), page names that could
// leave the web folders, the dictionary's columns and files, the escaping of
// the answers, and the list of edited files.
#include "web/pages/template_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/sync/boundary.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"
#include "tests/support/xml_lint.h"
#include "web/server/dictionary.h"
#include "web/server/page_serving.h"
#include "web/server/session.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// What the store was asked, in order, and the texts it answers with.
std::string store_calls;
std::string current_dictionary;
std::string delivered_dictionary;

str recorded_view(const str& name, str& stamp, int32_t domain, int32_t account)
{
    const std::string page = text_of(name);
    store_calls += "view " + page + " " + std::to_string(domain) + " " + std::to_string(account) + ";";
    stamp = str("Dec, 14 2026 21:40:00 GMT");
    if (page == "translation.txt") return value_of(current_dictionary);
    if (page == "missing.htm") return str();
    if (page == "markup.htm") return str("<b class='x'>\"A&B\"</b>");
    return value_of("view of " + page);
}

str recorded_default(const str& name, int32_t domain)
{
    const std::string page = text_of(name);
    store_calls += "default " + page + " " + std::to_string(domain) + ";";
    if (page == "translation.txt") return value_of(delivered_dictionary);
    return value_of("default of " + page);
}

void recorded_delete(const str& name, int32_t domain, int32_t account)
{
    store_calls += "delete " + text_of(name) + " " + std::to_string(domain) + " " + std::to_string(account) + ";";
}

std::string answer_with(const std::string& content)
{
    return "<?xml version=\"1.0\"?>\r\n<resultSet>" + (content.empty() ? "" : "<content>" + content + "</content>") +
           "</resultSet>\r\n";
}

class template_texts : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        store_calls.clear();
        install_boundary(web_file_hooks, {.get_web_file = recorded_view,
                                          .get_domain_web_file = recorded_default,
                                          .delete_file = recorded_delete});
    }
    void TearDown() override
    {
        web_file_hooks = web_file_duties();
        clear_translations();
        accounts_fixture::TearDown();
    }

    static constexpr int super = session::super_admin;
    static constexpr int system = session::system_admin;
    static constexpr int domain_admin = session::domain_admin;
    static constexpr int user = session::user;
};

TEST_F(template_texts, each_session_type_reads_and_removes_only_its_own_copies)
{
    const struct {
        int domain, account;
        const char* page;
        bool use_default;
        int type;
        bool remove;
        std::string answer;
        std::string calls;
    } cases[] = {
        // The domain's copy goes and the page as the system has it comes back.
        {5, 0, "reg.htm", true, domain_admin, true, answer_with("default of reg.htm"),
         "delete reg.htm 5 0;default reg.htm 5;"},
        {5, 7, "reg.htm", true, domain_admin, true, answer_with("default of reg.htm"),
         "delete reg.htm 5 7;default reg.htm 5;"},
        {5, 7, "reg.htm", true, system, false, answer_with("default of reg.htm"), "default reg.htm 5;"},
        {5, 7, "reg.htm", false, domain_admin, true, answer_with("view of reg.htm"), "view reg.htm 5 7;"},
        {5, 0, "reg.htm", false, super, false, answer_with("view of reg.htm"), "view reg.htm 5 0;"},
        // The system's files: its current one ignores the account asked for.
        {0, 7, "reg.htm", false, system, false, answer_with("view of reg.htm"), "view reg.htm 0 0;"},
        {0, 7, "reg.htm", true, super, true, answer_with("default of reg.htm"),
         "delete reg.htm 0 7;default reg.htm 0;"},
        {0, 0, "reg.htm", true, domain_admin, true, "", ""},
        {0, 0, "reg.htm", false, domain_admin, false, "", ""},
        {5, 0, "reg.htm", true, user, true, "", ""},
        {5, 0, "reg.htm", false, session::not_logged_in, false, "", ""},
        // Names that could leave the web folders read and remove nothing.
        {5, 0, "../pbx.xml", true, super, true, "", ""},
        {5, 0, "/etc/passwd", false, super, false, "", ""},
        {0, 0, "..\\pbx.xml", true, super, true, "", ""},
        {0, 0, "", false, super, false, "", ""},
        {0, 0, "C:pbx.xml", false, super, false, "", ""},
        {5, 0, "emails/missed.txt", false, domain_admin, false, answer_with("view of emails/missed.txt"),
         "view emails/missed.txt 5 0;"},
        // An unknown page answers without content.
        {5, 0, "missing.htm", false, domain_admin, false, answer_with(""), "view missing.htm 5 0;"},
        {5, 0, "markup.htm", false, domain_admin, false,
         answer_with("&lt;b class=&apos;x&apos;&gt;&quot;A&amp;B&quot;&lt;/b&gt;"), "view markup.htm 5 0;"},
    };
    for (const auto& c : cases) {
        store_calls.clear();
        const std::string answer =
            text_of(ajax_load_template(c.domain, c.account, str(c.page), c.use_default, c.type, c.remove));
        EXPECT_EQ(answer, c.answer) << c.page << " domain " << c.domain << " type " << c.type;
        EXPECT_EQ(store_calls, c.calls) << c.page << " domain " << c.domain << " type " << c.type;
        if (!answer.empty()) {
            EXPECT_TRUE(xmllint_accepts(answer)) << answer;
        }
    }
}

TEST_F(template_texts, the_dictionary_gives_one_language_of_one_file)
{
    // Three languages; the third column is "fr". A record without a file
    // name belongs to the file above it, so "other.htm"'s continuation is
    // not "page.htm"'s.
    current_dictionary =
        "\t\ten\tde\tfr\r\n"
        "page.htm\ttitle\tTitle\tTitel\tTitre\r\n"
        "\tquote\tQ\tQ\t\"say \"\"<hi>\"\" & go\"\r\n"
        "\tempty\tE\tE\t\r\n"
        "\tshort\tS\r\n"
        "\t\tno key\tno key\tno key\r\n"
        "other.htm\ttitle\tOther\tAnders\tAutre\r\n"
        "\tafter\tA\tA\tApres\r\n"
        "page.htm\tlast\tL\tL\tDernier\n";
    delivered_dictionary = "\t\ten\tfr\r\npage.htm\ttitle\tTitle\tTitre livre\r\n";
    const struct {
        const char* page;
        bool use_default;
        const char* language;
        int type;
        std::string answer;
    } cases[] = {
        {"page.htm", false, "fr", system,
         answer_with("title: Titre\r\nquote: say &quot;&lt;hi&gt;&quot; &amp; go\r\nempty: \r\nshort: \r\n"
                     "last: Dernier\r\n")},
        {"page.htm", false, "en", super,
         answer_with("title: Title\r\nquote: Q\r\nempty: E\r\nshort: S\r\nlast: L\r\n")},
        {"other.htm", false, "de", super, answer_with("title: Anders\r\nafter: A\r\n")},
        {"page.htm", true, "fr", super, answer_with("title: Titre livre\r\n")},
        {"nothing.htm", false, "fr", super, answer_with("")},
        {"page.htm", false, "fr", domain_admin, ""},
        {"page.htm", false, "fr", user, ""},
    };
    for (const auto& c : cases) {
        const std::string answer = text_of(ajax_load_translation(str(c.page), c.use_default, str(c.language), c.type));
        EXPECT_EQ(answer, c.answer) << c.page << " " << c.language;
        if (!answer.empty()) {
            EXPECT_TRUE(xmllint_accepts(answer)) << answer;
        }
    }
}

TEST_F(template_texts, a_language_without_a_column_answers_nothing_and_is_logged)
{
    system_log_capture log({log_category::WEBSERVER});
    // The first two header fields are no languages, however they read.
    current_dictionary = "file\tentry\ten\r\npage.htm\tfile\tx\ty\r\n";
    EXPECT_EQ(text_of(ajax_load_translation(str("page.htm"), false, str("entry"), super)), "");
    EXPECT_EQ(log.level_of("Language entry not found in dictionary"), 5);
    EXPECT_EQ(text_of(ajax_load_translation(str("page.htm"), false, str("EN"), super)), "");
    EXPECT_EQ(log.level_of("Language EN not found in dictionary"), 5);
}

TEST_F(template_texts, edited_files_are_listed_by_whom_they_belong_to)
{
    const auto copy = [](const char* name, const char* domain, const char* user) REQUIRES(ctrl_run_mutex) {
        const int row = webpages.add(false);
        webpages.set(row, webpages_col::name, str(name), false);
        webpages.set(row, webpages_col::domain, str(domain), false);
        webpages.set(row, webpages_col::user, str(user), false);
        webpages.set(row, webpages_col::timestamp, str("Dec, 14 2026 21:40:00 GMT"), false);
        return row;
    };
    copy("b.htm", "", "");
    copy("a'<x>\".htm", "", "");
    copy("dom.htm", "5", "");
    copy("other.htm", "6", "");
    copy("mine.htm", "5", "7");
    copy("theirs.htm", "5", "8");
    set_translation(str(), str("no_change"), str("de"), str("Keine"));
    const std::string blanks(34, ' ');
    const auto row = [&](const std::string& shown, const std::string& script) {
        return "<tr><td>" + shown + "</td><td>Dec, 14 2026 21:40:00 GMT</td>" + blanks +
               "<td><img src=\"img/edit.gif\" onclick=\"return modify_template('" + script + "');\"></td>" + blanks +
               "<td><img src=\"img/revert.gif\" onclick=\"return revert_to_default('" + script + "');\"></td></tr>\r\n";
    };
    // The quote, apostrophe and angle brackets of a name leave neither the
    // script string nor the attribute.
    EXPECT_EQ(text_of(web_page_rows_html(false, false, 5, 7, str("de"))),
              row("a&#39;&#60;x&#62;&#34;.htm", "a\\047\\074x\\076\\042.htm") + row("b.htm", "b.htm"));
    EXPECT_EQ(text_of(web_page_rows_html(true, false, 5, 7, str("de"))), row("dom.htm", "dom.htm"));
    EXPECT_EQ(text_of(web_page_rows_html(true, true, 5, 7, str("de"))), row("mine.htm", "mine.htm"));
    EXPECT_EQ(text_of(web_page_rows_html(false, true, 5, 7, str("de"))), row("mine.htm", "mine.htm"));
    EXPECT_EQ(text_of(web_page_rows_html(true, true, 5, 9, str("de"))),
              "<tr><td>Keine</td><td></td><td></td><td></td></tr>\r\n");
    // The text is the dictionary's: shown as text, never markup.
    set_translation(str(), str("no_change"), str("de"), str("\"><script>alert(1)</script>"));
    EXPECT_EQ(text_of(web_page_rows_html(true, true, 5, 9, str("de"))),
              "<tr><td>&#34;&#62;&#60;script&#62;alert(1)&#60;/script&#62;</td><td></td><td></td><td></td></tr>\r\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
