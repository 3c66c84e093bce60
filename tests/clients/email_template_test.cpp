// The e-mail template renderer: tokens, sections, captured headers, the
// commands that read variables, headers, settings and the click-to-dial
// link, included files with their depth bound, the title and url_origin.
// The dictionary, the web files and the link are fixtures.
#include "clients/email_template.h"

#include <gtest/gtest.h>

#include "clients/mail_lookups.h"
#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::map<std::string, std::string>& dictionary()
{
    static std::map<std::string, std::string> entries;
    return entries;
}
std::map<std::string, std::string>& web_files()
{
    static std::map<std::string, std::string> files;
    return files;
}

class email_template : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard guard(ctrl_run_mutex);
        dictionary() = {{"mail.htm|hello|de", "Hallo {first}!"}, {"mail.htm|hello|en", "Hello {first}!"},
                        {"mail.htm|plain|en", "Plain {first}"}, {"inner.htm|hello|en", "Inner hello"}};
        web_files() = {{"self.htm", "x{ssi file self.htm}"}, {"inner.htm", " [{lng hello}] "}};
        mail_lookup_hooks.translate = [](const str& file, const str& entry, const str& language) {
            auto found = dictionary().find(text_of(file) + "|" + text_of(entry) + "|" + text_of(language));
            return found == dictionary().end() ? str() : value_of(found->second);
        };
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            auto found = web_files().find(text_of(name));
            return found == web_files().end() ? str() : value_of(found->second);
        };
        mail_lookup_hooks.remote_call_link = [](int account, const str& destination) {
            return str::sprintf("https://pbx.test/remote_call.htm?user=%d&dest=%s", str::make_arg(account),
                                str::make_arg(destination));
        };
        mail_lookup_hooks.get_extension_value = [](int, extensions_col column) {
            return column == extensions_col::first_name ? str("Ann & Co") : str("Smith \"AS\"");
        };
        users.set(40, users_col::alias, str("2"), false);
        user_alias.set(2, user_alias_col::name, str("40"), false);
    }
    void TearDown() override
    {
        mutex_guard guard(ctrl_run_mutex);
        mail_lookup_hooks = mail_lookup_duties();
        users.clear();
        user_alias.clear();
        set_registry_value(setting::app_copyright, str());
    }

    static std::string render(const std::string& text, email_variables& variables, email_headers& headers)
        REQUIRES(ctrl_run_mutex)
    {
        return text_of(render_email_template(value_of(text), variables, str("mail.htm"), headers));
    }

    system_log_capture log{{log_category::EMAIL}};
};

TEST_F(email_template, tokens_sections_and_translations)
{
    mutex_guard guard(ctrl_run_mutex);
    struct {
        std::string text;
        email_variables variables;
        std::string output;
    } cases[] = {
        {"{lng hello more}", {{"lang", "de"}, {"first", "Ann"}}, "Hallo Ann!"},
        {"{LNG hello}", {{"first", "Ann"}}, "Hello Ann!"},           // no "lang": English
        {"{ssi li plain}", {{"first", "Ann"}}, "Plain {first}"},      // li: no replacement
        {"{Ssi variable first}|{ssi Variable first}|", {{"first", "Ann"}}, "Ann||"},
        {"{first} stays {unknown token}", {{"first", "Ann"}}, "{first} stays {unknown token}"},
        {"open { brace", {}, "open { brace"},
        {"A{ssi start mode on}B{ssi stop mode on}C", {{"mode", "on"}}, "ABC"},
        {"A{ssi start mode on}B{ssi stop mode on}C", {{"mode", "On"}}, "AC"},
        {"A{ssi start mode on}B{ssi stop mode on}C", {}, "AC"},
        {"{ssi start mode}X{ssi stop mode}", {{"mode", ""}}, "X"},
        {"{ssi start mode}X{ssi stop mode}Y", {}, "Y"},
        {"{ssi start a 1}A{ssi start b 2}B{ssi stop b 2}a{ssi stop a 1}.", {{"a", "1"}, {"b", "3"}}, "Aa."},
        {"{ssi start a 1}{lng hello}{ssi variable first}{x}{ssi stop a 1}", {{"first", "Ann"}}, ""},
        {"{ssi start a 1}never closed", {}, ""},
        {"\r\n  \tbody text \r\n\r\n", {}, "body text"},
        {"{ssi enum state 1=Busy+now%21 2==Free&later =None}", {{"state", "1"}}, "Busy now!"},
        {"{ssi enum state 1=Busy+now%21 2==Free&later =None}", {{"state", "2"}}, "Free\nlater"},
        {"{ssi enum state 1=Busy 2=Free =None}", {{"state", ""}}, "None"},
        {"{ssi enum state 1=Busy}", {{"state", "9"}}, ""},
        {"{ssi htmvar note}", {{"note", "a<b>\nc"}}, text_of(text_to_html(str("a<b>\nc")))},
        {"{ssi c2dcode number}", {{"number", "<1>"}}, ""},                 // no user
        {"{ssi c2dcode number}", {{"number", "<1>"}, {"user", "40"}}, text_of(text_to_html(str("<1>")))},
        {"{ssi nonsense x}", {}, ""},
        {"a{ssi file inner.htm}b", {}, "a[Inner hello]b"},
        {"{ssi file missing.htm}", {}, ""},
        // A file that includes itself ends at the depth bound.
        {"{ssi file self.htm}", {}, std::string(max_template_include_depth - 1, 'x')},
    };
    for (auto& c : cases) {
        email_headers headers;
        EXPECT_EQ(render(c.text, c.variables, headers), c.output) << c.text;
    }
}

TEST_F(email_template, captured_headers_and_header_reads)
{
    mutex_guard guard(ctrl_run_mutex);
    email_variables variables = {{"first", "Ann"}};
    email_headers headers = {{"X-Tag", "a"}, {"x-tag", "b"}};
    const std::string output = render(
        "{ssi header Subject}Hi {ssi variable first}\r\n{ssi header Subject}again{ssi header To}ann@x{ssi header}"
        "Body {ssi varh X-TAG}",
        variables, headers);
    EXPECT_EQ(output, "Body ab");
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(text_of(headers[2].first), "Subject");
    EXPECT_EQ(text_of(headers[2].second), "Hi Ann\r\nagain");
    EXPECT_EQ(text_of(headers[3].first), "To");
    EXPECT_EQ(text_of(headers[3].second), "ann@x");
    // The caller's Subject without replace keeps the template's.
    set_email_header(str("Subject"), str("caller's"), headers, false);
    EXPECT_EQ(text_of(get_email_header(str("subject"), headers)), "Hi Ann\r\nagain");
}

TEST_F(email_template, click_to_dial_pictures_and_card)
{
    mutex_guard guard(ctrl_run_mutex);
    struct {
        std::string text;
        email_variables variables;
        std::string output;
        std::string images;
    } cases[] = {
        {"{ssi c2d number}", {{"number", "<123>"}}, "", ""},
        {"{ssi c2d number}", {{"number", "123"}, {"user", "0"}}, "", ""},
        {"{ssi c2d number}", {{"number", "1<2"}, {"user", "40"}},
         "<a href=\"https://pbx.test/remote_call.htm?user=40&dest=1<2\">1&#60;2</a>", ""},
        {"{ssi c2d number call.png}", {{"number", "123"}, {"user", "40"}, {"images", "logo.png"}},
         "<a href=\"https://pbx.test/remote_call.htm?user=40&dest=123\"><img src=\"cid:call.png\"></a>",
         "logo.png call.png"},
        // The card opens the address book with the caller, not the user
        // (whose own name the extension hook gives), in the add form; it
        // carries no action key, so following it stores nothing. The
        // values come encoded, so they stay inside the query.
        {"{ssi c2d number call.png card.png}",
         {{"number", "+1 415&x"}, {"user", "40"}, {"caller_name", " Grace  Hopper \"<b>\"& Co "}},
         "<a href=\"https://pbx.test/remote_call.htm?user=40&dest=+1 415&x\"><img src=\"cid:call.png\"></a>"
         "<a href=\"https://pbx.test:443/usr_adrbook.htm?first=Grace&last=Hopper+%22%3cb%3e%22%26+Co"
         "&number=%2b1+415%26x#entry\"><img src=\"cid:card.png\"></a>",
         "call.png card.png"},
        {"{ssi c2d number call.png card.png}", {{"number", "123"}, {"user", "40"}, {"caller_name", "Reception"}},
         "<a href=\"https://pbx.test/remote_call.htm?user=40&dest=123\"><img src=\"cid:call.png\"></a>"
         "<a href=\"https://pbx.test:443/usr_adrbook.htm?first=Reception&last=&number=123#entry\">"
         "<img src=\"cid:card.png\"></a>",
         "call.png card.png"},
        // A caller without a name: the number alone is filled in.
        {"{ssi c2d number call.png card.png}", {{"number", "123"}, {"user", "40"}},
         "<a href=\"https://pbx.test/remote_call.htm?user=40&dest=123\"><img src=\"cid:call.png\"></a>"
         "<a href=\"https://pbx.test:443/usr_adrbook.htm?first=&last=&number=123#entry\"><img src=\"cid:card.png\"></a>",
         "call.png card.png"},
    };
    for (auto& c : cases) {
        email_headers headers;
        EXPECT_EQ(render(c.text, c.variables, headers), c.output) << c.text;
        EXPECT_EQ(text_of(c.variables[str("images")]), c.images) << c.text;
    }
}

TEST_F(email_template, branding_titles_and_origins)
{
    mutex_guard guard(ctrl_run_mutex);
    set_registry_value(setting::app_copyright, str("(c) {0} Example"));
    email_variables variables;
    email_headers headers;
    EXPECT_EQ(render("{ssi oem copyright}", variables, headers), "(c) " + std::string(__DATE__).substr(7) + " Example");
    EXPECT_EQ(render("{ssi oem other}", variables, headers), "");

    struct {
        const char* html;
        const char* title;
    } titles[] = {
        {"<html><title>Voicemail</title>", "Voicemail"},
        {"<TITLE>first<Title> second </tItle><title>third</title>", " second "},
        {"no opening</title>", ""},
        {"<title></title>", ""},
        {"<title>never closed", ""},
        // A value escaped for the page reads as itself in the subject; a
        // line break is a blank, and no escape makes a control character.
        {"<title>AT&#38;T &#60;b&#62; &amp; &quot;q&#39;</title>", "AT&T <b> & \"q'"},
        {"<title>from x<br>\r\nBcc: y&nbsp;z</title>", "from x Bcc: y z"},
        {"<title>a\nb&#13;&#10;c</title>", "a b&#13;&#10;c"},
    };
    // The log collapses repeats, so the line is looked for before the table.
    get_html_title(str("<title>Ok</title>"));
    EXPECT_FALSE(log.has("Could not find title tag in html document"));
    get_html_title(str("<p>no title</p>"));
    EXPECT_EQ(log.level_in(log_category::EMAIL, "Could not find title tag in html document"), 5);
    for (const auto& t : titles) EXPECT_EQ(text_of(get_html_title(str(t.html))), t.title) << t.html;
    EXPECT_EQ(text_of(url_origin(str("https://pbx.test/remote_call.htm?x=1"))), "https://pbx.test:443");
    EXPECT_EQ(text_of(url_origin(str("http://[::1]:8080/x"))), "http://[::1]:8080");
    EXPECT_EQ(text_of(url_origin(str("remote_call.htm?x=1"))), "://");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
