// The installation's daily health mail: its uptime and date texts, one body
// with the same boundary for every recipient, the five charts as inline
// pictures after the HTML, the subject with and without the system's name,
// and nothing without a sender address.
#include "pbx/presence/performance_mail.h"

#include <gtest/gtest.h>

#include "tests/pbx/presence/report_mail_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(performance_texts, uptime_and_the_day_reported)
{
    EXPECT_EQ(text_of(uptime_text(86400 + 2 * 3600 + 3 * 60 + 4)), "1 02:03:04");
    EXPECT_EQ(text_of(uptime_text(59)), "0 00:00:59");
    load_test_zones();
    // 2023-11-15 00:01 GMT: the previous day.
    EXPECT_EQ(text_of(performance_date(atimestamp(1700006460u), str("GMT"))), "2023/11/14");
    // 2023-11-15 00:01 in a zone five hours behind is still the 14th there
    // at 19:01: twelve hours back is the 14th too.
    EXPECT_EQ(text_of(performance_date(atimestamp(1700006460u), str("US"))), "2023/11/14");
}

class performance_mail : public report_mail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        report_mail_fixture::SetUp();
        report_templates()["email_performance.htm"] =
            "<html><head><title>Performance {ssi htmvar date}</title></head><body>"
            "<p>up {ssi htmvar uptime}; {ssi htmvar callstat}; {ssi htmvar sessions_stat}</p>"
            "<img src=\"cid:performance.bmp\"></body></html>";
        performance_figure_hooks.session_count = []() { return 3; };
        performance_figure_hooks.web_connections = []() { return 7; };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        performance_figure_hooks = performance_figure_duties{};
        report_mail_fixture::TearDown();
    }
};

TEST_F(performance_mail, every_recipient_gets_the_same_body_with_the_charts_inline)
{
    send_performance_email(str("ops@example.test; Night <night@example.test>"), str("BM-perf"), str("BM-calls"),
                           str("BM-regs"), str("BM-mos"), str("BM-traffic"));
    const auto& queue = email_clients()[str(server_text)].queue;
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(text_of(queue[0].text), text_of(queue[1].text)) << "one body, one boundary";
    const std::string raw = text_of(queue[0].text);
    size_t at = 0;
    for (const char* id : {"<performance.bmp>", "<calls.bmp>", "<registrations.bmp>", "<mos.bmp>", "<traffic.bmp>"}) {
        const size_t found = raw.find(std::string("Content-Id: ") + id, at);
        ASSERT_NE(found, std::string::npos) << id << " in order";
        at = found;
    }
    const std::vector<read_mail> mails = take_mails();
    EXPECT_EQ(mails[0].to, "<ops@example.test>");
    EXPECT_EQ(mails[1].to, "Night<night@example.test>");
    const read_mail& m = mails[0];
    EXPECT_EQ(m.type.substr(0, 28), "multipart/related;boundary=\"");
    EXPECT_EQ(m.subject.substr(0, 12), "Performance ") << "the title alone without a system name";
    ASSERT_EQ(m.parts.size(), 6u);
    EXPECT_EQ(m.part_types[0], "text/html;charset=\"utf-8\"");
    EXPECT_NE(m.parts[0].find("Sessions: 3; HTTP-Threads: 7"), std::string::npos) << m.parts[0];
    EXPECT_NE(m.parts[0].find("(CDR: "), std::string::npos) << m.parts[0];
    const char* charts[] = {"BM-perf", "BM-calls", "BM-regs", "BM-mos", "BM-traffic"};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(m.part_types[i + 1], "image/bmp");
        EXPECT_EQ(m.parts[i + 1], charts[i]);
    }
}

TEST_F(performance_mail, the_system_name_prefixes_the_subject_and_no_sender_sends_nothing)
{
    set_setting(setting::sys_name, "HQ");
    send_performance_email(str("ops@example.test"), str(), str(), str(), str(), str());
    std::vector<read_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject.substr(0, 16), "HQ: Performance ");

    set_setting(setting::email_from, "");
    send_performance_email(str("ops@example.test"), str(), str(), str(), str(), str());
    EXPECT_TRUE(take_mails().empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
