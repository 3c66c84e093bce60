// The log views over kept lines put straight into the system's and a
// domain's log: one paragraph per line, four pieces for a line with an
// attached block, outside text made safe, each log shown only to those who
// administer it.
#include "web/templates/log_view_keywords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/settings/settings.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;
using template_test::pieces;

// 2016-02-26 10:19:30 UTC.
constexpr unsigned int sample_time = 1456481970;

class log_view_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        domain = domains.add(false);
        other_domain = domains.add(false);
        load_test_zones();
        // Two hours east of UTC all year; the domain's zone five and a half.
        ctrl_write_setting(setting::timezone, str("Fixed"));
        domains.set(domain, domains_col::tz, str("NoSaving"), false);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_log();
        clear_log(domain);
        clear_log(other_domain);
        fixture::TearDown();
    }
    static void keep(int in_domain, int level, const char* text, const char* tag)
    {
        log_domain::log_entry entry;
        entry.level = level;
        entry.time = atimestamp(sample_time);
        entry.text = str(text);
        entry.tag = str(tag);
        log_mutex.lock();
        (in_domain == 0 ? get_system_log() : get_domain_log(in_domain)).entries.push_back(entry);
        log_mutex.unlock();
    }
    std::string rendered(const char* text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        request.response_code = 200;
        render_page(request, str(text), str("log.htm"));
        return joined(request);
    }

    int domain = 0;
    int other_domain = 0;
};

TEST_F(log_view_keywords, each_line_is_a_paragraph_and_an_attachment_three_more_pieces)
{
    clear_log();
    keep(0, 3, "Call ended", "");
    keep(0, 5, "a<b\r\nnext", "INVITE sip:x SIP/2.0\r\n  Via: <y>");
    log_in(session::super_admin);
    rendered("{ssi rlog ignored words}");
    const std::vector<std::string> expected = {
        "<p class=\"logText\">[3]&nbsp;2016/02/26&nbsp;12:19:30: Call ended</p>\r\n",
        "<p class=\"logText\">[5]&nbsp;2016/02/26&nbsp;12:19:30: a&#60;b<br>\nnext</p>\r\n",
        "<p class=\"attachmentText\">",
        "INVITE sip:x SIP/2.0<br>\n&nbsp;&nbsp;Via: &#60;y&#62;",
        "</p>\r\n",
    };
    EXPECT_EQ(pieces(request), expected);
    clear_log();
    EXPECT_EQ(rendered("[{ssi rlog}]"), "[]");
}

TEST_F(log_view_keywords, the_domain_log_shows_the_domain_time_zone)
{
    keep(0, 3, "same", "");
    keep(domain, 3, "same", "");
    log_in(session::system_admin);
    request.domain = domain;
    EXPECT_EQ(rendered("{ssi rlog}"), "<p class=\"logText\">[3]&nbsp;2016/02/26&nbsp;12:19:30: same</p>\r\n");
    EXPECT_EQ(rendered("{ssi dlog}"), "<p class=\"logText\">[3]&nbsp;2016/02/26&nbsp;15:49:30: same</p>\r\n");
}

TEST_F(log_view_keywords, each_log_is_shown_to_those_who_administer_it)
{
    system_log_capture log({log_category::WEBSERVER});
    keep(0, 2, "system line", "");
    keep(domain, 4, "domain line", "");
    keep(other_domain, 4, "other tenant", "");
    const std::string own = std::to_string(domain);
    const struct {
        session::session_t type;
        bool sees_system;
        bool sees_domain;
    } cases[] = {
        {session::super_admin, true, true},
        {session::system_admin, true, true},
        {session::domain_admin, false, true},
        {session::user, false, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(int(each.type));
        log_in(each.type, {{"domain", own.c_str()}});
        request.domain = domain;
        const std::string system_page = rendered("{ssi rlog}");
        const std::string domain_page = rendered("{ssi dlog}");
        EXPECT_EQ(system_page.find("system line") != std::string::npos, each.sees_system) << system_page;
        EXPECT_EQ(domain_page.find("domain line") != std::string::npos, each.sees_domain) << domain_page;
        EXPECT_EQ(domain_page.find("system line"), std::string::npos);
        EXPECT_EQ(domain_page.find("other tenant"), std::string::npos);
    }
    EXPECT_EQ(log.level_of("Unknown SSI command rlog"), 1);
    EXPECT_EQ(log.level_of("Unknown SSI command dlog"), 1);
    // A domain administrator's request of another domain shows nothing of it.
    log_in(session::domain_admin, {{"domain", own.c_str()}});
    request.domain = other_domain;
    EXPECT_EQ(rendered("{ssi dlog}").find("other tenant"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
