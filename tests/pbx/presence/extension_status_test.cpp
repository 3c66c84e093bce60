// An extension's status report: which of mail, text message and JSON POST
// each email_status mode and caller produce, and what the JSON document and
// the mail's binding rows hold (bindings about to expire left out but
// counted, the phone's texts converted, the message counts, a mailbox
// time-out only with a mailbox). The mails are read from their client's
// queue, the requests from the HTTP client's queue report.
#include "pbx/presence/extension_status.h"

#include <gtest/gtest.h>

#include "tests/pbx/presence/report_mail_fixture.h"
#include "tests/support/json_check.h"
#include "tests/support/web_requests_offered.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class extension_status : public report_mail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        report_mail_fixture::SetUp();
        report_templates()["email_extstatus.htm"] =
            "<html><head><title>Status of {ssi htmvar name}</title></head>"
            "{ssi header sms}Status {ssi htmvar name}{ssi header}"
            "<body><table>{ssi variable regtable}</table><p>dnd={ssi htmvar dnd}</p></body></html>";
        domains.set(domain, domains_col::sms_adr, str("http://127.0.0.1:{to}/send?text={text}"), false);
        const int cell = cells.add(false);
        cells.set(cell, cells_col::user, str(carl, 1), false);
        cells.set(cell, cells_col::number, str("2311"), false);
        set_extension(carl, extensions_col::email_address, "carl@example.test");
    }

    static int texts() REQUIRES(ctrl_run_mutex) { return web_requests_offered_to("127.0.0.1:2311"); }
    static int posts() REQUIRES(ctrl_run_mutex) { return web_requests_offered_to("127.0.0.1:2480"); }

    int bind(int account, const char* agent, int expires_ms, const char* event = "") REQUIRES(ctrl_run_mutex)
    {
        const int row = add_watcher(account, event, "<sip:41@192.0.2.9:5062>", "bind");
        registrations.set(row, registrations_col::adr, str("udp:192.0.2.9:5062"), false);
        registrations.set(row, registrations_col::user_agent, str(agent), false);
        if (expires_ms != 0) {
            rtimestamp at = rtimestamp::now();
            at += rtimestamp::ms2ticks(expires_ms);
            registrations.set(row, registrations_col::date, at.get_string(), false);
        }
        return row;
    }
};

TEST_F(extension_status, the_mode_and_the_caller_choose_mail_text_and_post)
{
    struct status_case {
        const char* mode;
        bool asked;
        const char* url;
        int mails;
        int texts;
        int posts;
    };
    const status_case cases[] = {
        {"email", true, "", 1, 0, 0},
        {"sms", true, "", 1, 1, 0},
        {"sms", false, "", 0, 1, 0},
        {"", true, "http://127.0.0.1:2480/status", 1, 1, 1},
        {"false", true, "http://127.0.0.1:2480/status", 0, 0, 1},
        {"false", true, "", 0, 0, 0},
        {"email", false, "", 0, 0, 0},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.asked ? " asked " : " not asked ") + c.url);
        set_extension(carl, extensions_col::email_status, c.mode);
        set_setting(setting::extension_status_url, c.url);
        const int texts_before = texts();
        const int posts_before = posts();
        send_extension_status(carl, c.asked);
        const std::vector<read_mail> mails = take_mails();
        EXPECT_EQ(int(mails.size()), c.mails);
        EXPECT_EQ(texts() - texts_before, c.texts);
        EXPECT_EQ(posts() - posts_before, c.posts);
        if (!mails.empty()) {
            EXPECT_EQ(mails[0].to, "<carl@example.test>");
            EXPECT_EQ(mails[0].subject, "Status of 41");
        }
    }
    // Without an address there is no mail, whatever the mode.
    set_extension(carl, extensions_col::email_address, "");
    set_extension(carl, extensions_col::email_status, "email");
    send_extension_status(carl, true);
    EXPECT_TRUE(take_mails().empty());
}

// A registration reports the status each time: when nothing would carry
// it (no mail asked, no gateway or no cell number for a text, no URL), the
// mail template is not even looked up.
TEST_F(extension_status, a_status_nobody_receives_reads_no_template)
{
    static int lookups;
    lookups = 0;
    mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
        lookups++;
        const auto found = report_templates().find(text_of(name));
        return found == report_templates().end() ? str() : str(found->second.c_str());
    };
    struct reach_case {
        const char* what;
        bool gateway;
        bool cell;
        int lookups;
        int texts;
    };
    const reach_case cases[] = {
        {"gateway and cell", true, true, 1, 1},
        {"no cell", true, false, 0, 0},
        {"no gateway", false, true, 0, 0},
    };
    set_extension(carl, extensions_col::email_status, "");
    set_setting(setting::extension_status_url, "");
    const int cell = cells.first_where(cells_col::user, str(carl, 1));
    for (const reach_case& c : cases) {
        SCOPED_TRACE(c.what);
        domains.set(domain, domains_col::sms_adr, c.gateway ? str("http://127.0.0.1:{to}/send?text={text}") : str(),
                    false);
        cells.set(cell, cells_col::user, c.cell ? str(carl, 1) : str(), false);
        lookups = 0;
        const int texts_before = texts();
        send_extension_status(carl, false);
        EXPECT_EQ(lookups, c.lookups);
        EXPECT_EQ(texts() - texts_before, c.texts);
        EXPECT_TRUE(take_mails().empty());
    }
    // An asked-for mail still reads it without a text to send.
    lookups = 0;
    send_extension_status(carl, true);
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(take_mails().size(), 1u);
}

TEST_F(extension_status, the_document_lists_current_bindings_with_the_phone_texts_converted)
{
    set_extension(carl, extensions_col::dnd, "true");
    set_extension(carl, extensions_col::cfa, "\"quoted\" 42");
    bind(carl, "", 0);
    bind(carl, "Phone <X> & co", 60000);
    bind(carl, "about to go", 300);
    bind(carl, "gone", -10000);
    bind(carl, "watcher", 60000, "dialog");
    seed_message(carl, "vmail", "true");
    seed_message(carl, "vmail", "true");
    seed_message(carl, "vmail", "false");
    str rows;
    const std::string json = text_of(extension_status_json(carl, &rows));
    EXPECT_TRUE(jq_accepts(json, ".action == \"extension-status\" and .domain == \"pbx.example.test\" and "
                                 ".dnd == \"true\" and .cfa == \"\\\"quoted\\\" 42\" and .messages == \"2/1\" and "
                                 ".registrations == \"3\" and (.regtable | length) == 2 and "
                                 ".regtable[1].ua == \"Phone &#60;X&#62; &#38; co\" and "
                                 ".regtable[1].address == \"udp:192.0.2.9:5062\" and "
                                 ".regtable[0].contact == \"&#60;sip:41@192.0.2.9:5062&#62;\" and "
                                 "(.mb_timeout | test(\"^[0-9]+$\")) and (.cfn_timeout | test(\"^[0-9]+$\"))"))
        << json;
    // The member "user" comes twice: the name first, then the id.
    const size_t name_at = json.find("\"user\": \"41\"");
    const size_t id_at = json.find("\"user\": \"" + std::to_string(carl) + "\"");
    EXPECT_LT(name_at, id_at) << json;
    EXPECT_NE(json.find("},\r\n{"), std::string::npos) << "elements separated by a comma and CR LF";
    const std::string table = text_of(rows);
    EXPECT_EQ(table.find("<tr>", table.find("<tr>", table.find("<tr>") + 1) + 1), std::string::npos) << table;
    EXPECT_NE(table.find("<tr>", table.find("<tr>") + 1), std::string::npos) << table;
    EXPECT_NE(table.find("<td>Phone &#60;X&#62; &#38; co</td><td>60</td>"), std::string::npos) << table;

    // No mailbox, no binding.
    set_extension(anna, extensions_col::mb_enable, "false");
    const std::string empty = text_of(extension_status_json(anna));
    EXPECT_TRUE(jq_accepts(empty, ".mb_timeout == \"\" and .registrations == \"0\" and .regtable == []")) << empty;
    EXPECT_NE(empty.find("\"regtable\": [  ]"), std::string::npos) << empty;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
