// The queue's daily mail as the maintenance loop sends it: a fake clock
// runs the quarter-hour passes through the domain's midnight (two hours
// east of UTC), the midnight work reaches the queue through its
// "email_cdr", and the mail client delivers to aiosmtpd in a namespace of
// the test's own. Python's email package reads what arrived: the report of
// the day that ended, with that day's calls as an HTML or a text part, and
// nothing before the domain's midnight.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/email_address.h"
#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "pbx/acd/acd_hooks.h"
#include "pbx/acd/queue_email.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "server/account_upkeep.h"
#include "server/maintenance.h"
#include "server/midnight_events.h"
#include "server/run_server.h"
#include "tests/pbx/acd/report_fixture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// The maintenance loop's sleeps move the one fake clock the report reads.
void advance_fake_clock(int seconds)
{
    test_wall_time().add_seconds(seconds);
}

std::vector<std::string> sms_texts;

class queue_mail_at_midnight : public report_fixture {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("queuemail");
        // The checkout's tests folder, before a working folder becomes the
        // current one.
        tests_folder = tests_source();
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        report_fixture::SetUp();
        REQUIRE_NAMESPACE(*ns);
        ASSERT_TRUE(ns->enter());
        email_clients().clear();
        run_server_hooks.watch_clients = watch_email_clients;
        run_server_hooks.serve_clients = serve_email_clients;
        saved_clock = housekeeping_clock;
        saved_sleeper = seconds_sleeper;
        housekeeping_clock = [] { return test_wall_time(); };
        seconds_sleeper = advance_fake_clock;
        midnight_events_last_run.clear();
        register_midnight_events();
        auto& upkeep = account_upkeep_hooks;
        upkeep.send_acd_cdr_email = send_acd_cdr_email;
        upkeep.account_domain = [](int account) REQUIRES(ctrl_run_mutex) { return account_domain(account); };
        upkeep.get_domain_timezone = [](int domain) REQUIRES(ctrl_run_mutex) { return get_domain_timezone(domain); };
        upkeep.is_extension = [](int account) REQUIRES(ctrl_run_mutex) { return is_extension(account); };
        // The installation's own template, as a web file.
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            const std::filesystem::path file =
                tests_folder.parent_path() / "web/files" / std::string(name.get_chars(), size_t(name.length()));
            return name == queue_email_template ? str(read_text(file).c_str()) : str();
        };
        sms_texts.clear();
        acd_hooks.send_sms_notifications = [](int, email_headers& headers) {
            for (auto it = headers.begin(); it != headers.end();) {
                if (it->first != "sms") {
                    ++it;
                    continue;
                }
                sms_texts.push_back(std::string(it->second.get_chars(), size_t(it->second.length())));
                it = headers.erase(it);
            }
        };

        store = folder.folder / "store";
        std::filesystem::create_directories(store);
        ASSERT_TRUE(start_ready_peer(sink, ns->name,
                                     {"/usr/bin/python3", (tests_folder / "support/smtp_sink.py").string(),
                                      "2530", (folder.folder / "sink.jsonl").string(), "--store", store.string()},
                                     (folder.folder / "sink.out").string()))
            << read_text(folder.folder / "sink.out.err");
        set_registry_value(setting::email_smtp, str("127.0.0.1:2530"));
        set_registry_value(setting::email_global, str("true"));
        set_registry_value(setting::email_from, str("PBX <pbx@example.test>"));
        domains.set(domain, domains_col::display, str("Office"), false);

        sales = make_queue("sales", {{acds_col::display, "Sales <&> Co"}, {acds_col::all_agents, "40"}});
        users.set(sales, users_col::email_cdr, str("Lead <lead@example.test>;boss@example.test"), false);
        // The day before, the day itself (15 November, local) and nothing
        // later: the mail lists the three calls of the 15th.
        add_record({sales, anna, at(-1, 10), 2000, 1000, 30000, 0, 0, "", "\"Early\" <sip:+15550111@x.test>"});
        add_record({sales, anna, at(9, 15), 3000, 2000, 65000, 0, 4000, "", "\"A <b>&\" <sip:+15550112@x.test>"});
        add_record({sales, 0, at(13, 40), 45000, 0, 0, 0, 0, "hw", "\"Gone\" <sip:+15550113@x.test>"});
        add_record({sales, anna, at(23, 45), 0, 5000, 120000, 10000, 0, "", "\"Late\" <sip:+15550114@x.test>"});
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        sink.stop(SIGKILL);
        pump_until([]() REQUIRES(ctrl_run_mutex) { return email_clients().empty(); }, seconds(20));
        email_clients().clear();
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        housekeeping_clock = saved_clock;
        seconds_sleeper = saved_sleeper;
        midnight_events_last_run.clear();
        maintenance_hooks = maintenance_duties{};
        account_upkeep_hooks = account_upkeep_duties{};
        acd_hooks.send_sms_notifications = nullptr;
        mail_lookup_hooks = mail_lookup_duties{};
        set_registry_value(setting::email_smtp, str());
        set_registry_value(setting::email_global, str());
        set_registry_value(setting::email_from, str());
        if (ns != nullptr) ns->leave();
        report_fixture::TearDown();
    }

    // One pass of the maintenance loop, as its thread runs it: without the
    // control half's mutex, which the midnight work takes for itself.
    void maintenance_pass_now() REQUIRES(ctrl_run_mutex)
    {
        ctrl_run_mutex.unlock();
        maintenance_pass();
        ctrl_run_mutex.lock();
    }
    int stored_mails() const
    {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(store)) n += entry.path().extension() == ".eml";
        return n;
    }
    // What Python's email package reads in the stored mail: the headers that
    // matter and each part's type and decoded text.
    std::string read_mail(int n)
    {
        const std::filesystem::path file = store / ("mail-" + std::to_string(n) + ".eml");
        return command_output(
            "/usr/bin/python3 -c \"import email,email.policy,sys\n"
            "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
            "print('to', m['To']); print('subject', m['Subject']); print('sms', m['sms'])\n"
            "for p in m.iter_parts(): print('part', p.get_content_type()); print(p.get_content())\" " +
            file.string());
    }

    static inline network_namespace* ns = nullptr;
    static inline std::filesystem::path tests_folder;
    std::filesystem::path store;
    peer_process sink;
    int sales = 0;
    atimestamp (*saved_clock)() = nullptr;
    void (*saved_sleeper)(int) = nullptr;
};

TEST_F(queue_mail_at_midnight, the_day_that_ended_reaches_the_sink_in_each_form)
{
    REQUIRE_PEER("/usr/bin/python3");
    struct form_case {
        const char* form;
        const char* calls_type;
        // The three calls of the day in the second part, in time order.
        std::vector<std::string> rows;
    };
    const std::vector<form_case> cases = {
        {"html",
         "text/html",
         {"<tr><td>\"A &#60;b&#62;&#38;\" &#60;sip:+15550112@x.test&#62;</td><td>&#60;sip:sales@pbx.example.test&#62;"
          "</td><td>09:15</td><td>40</td><td style=\"text-align:right\">00:03</td>"
          "<td style=\"text-align:right\">00:02</td><td style=\"text-align:right\">01:05</td>"
          "<td style=\"text-align:right\"></td><td style=\"text-align:right\">00:04</td></tr>",
          "<td>13:40</td><td></td><td style=\"text-align:right\">00:45</td><td style=\"text-align:right\"></td></tr>",
          "<td>23:45</td><td>40</td><td style=\"text-align:right\"></td><td style=\"text-align:right\">00:05</td>"
          "<td style=\"text-align:right\">02:00</td><td style=\"text-align:right\">00:10</td>"}},
        {"txt",
         "text/plain",
         {"\"A <b>&\" <sip:+15550112@x.test>\t<sip:sales@pbx.example.test>\t09:15\t40\t00:03\t00:02\t01:05\t\t00:04",
          "\"Gone\" <sip:+15550113@x.test>\t<sip:sales@pbx.example.test>\t13:40\t\t00:45\t",
          "\"Late\" <sip:+15550114@x.test>\t<sip:sales@pbx.example.test>\t23:45\t40\t\t00:05\t02:00\t00:10\t"}},
    };
    int mails = 0;
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.form);
        domains.set(domain, domains_col::cdr_as_att, str(c.form), false);
        midnight_events_last_run.clear();
        // 23:31 local: the first pass ends at 23:45 with nothing sent, the
        // next at 0:00 with the domain's midnight behind it.
        test_wall_time() = atimestamp(at(23, 31));
        // The earlier case's mails may still be leaving: count what is added.
        const auto queued = [] { return email_clients().empty() ? size_t(0) : email_clients().begin()->second.queue.size(); };
        const size_t queued_before = queued();
        maintenance_pass_now();
        EXPECT_EQ(test_wall_time().get_time(), int64_t(at(23, 45)));
        EXPECT_EQ(queued(), queued_before) << "nothing before the domain's midnight";
        maintenance_pass_now();
        EXPECT_GE(test_wall_time().get_time(), int64_t(at(24, 0)));
        mails += 2;
        ASSERT_TRUE(pump_until([&] { return stored_mails() == mails; }, seconds(30)))
            << stored_mails() << " mails of " << mails << "; sink: " << read_text(folder.folder / "sink.out.err");

        for (int n = mails - 1; n <= mails; n++) {
            const std::string mail = read_mail(n);
            EXPECT_NE(mail.find("subject Office: Queue Sales <&> Co on 2023/11/15\n"), std::string::npos) << mail;
            EXPECT_NE(mail.find("sms None\n"), std::string::npos) << "the text copy is no mail header: " << mail;
            const size_t body = mail.find("part text/html\n");
            const size_t calls = mail.find(std::string("part ") + c.calls_type + "\n", body + 1);
            ASSERT_NE(body, std::string::npos) << mail;
            ASSERT_NE(calls, std::string::npos) << mail;
            const std::string report = mail.substr(body, calls - body);
            EXPECT_NE(report.find("<h1 style=\"font-size:18px;margin:0 0 12px;color:#1d3b5c\">Queue report: "
                                  "Sales &#60;&#38;&#62; Co</h1>"),
                      std::string::npos)
                << report;
            EXPECT_NE(report.find("Calls</th><td style=\"padding:4px 0\">3</td>"), std::string::npos) << report;
            EXPECT_NE(report.find("Answered</th><td style=\"padding:4px 0\">2</td>"), std::string::npos) << report;
            EXPECT_NE(report.find("The list of calls is attached."), std::string::npos) << report;
            const std::string listed = mail.substr(calls);
            size_t previous = 0;
            for (const std::string& row : c.rows) {
                const size_t found = listed.find(row);
                EXPECT_NE(found, std::string::npos) << row << "\n" << listed;
                if (found == std::string::npos) continue;
                EXPECT_GT(found, previous) << "in time order: " << row;
                previous = found;
            }
            EXPECT_EQ(listed.find("Early"), std::string::npos) << "a call of the day before: " << listed;
        }
        EXPECT_NE(read_mail(mails - 1).find("to Lead <lead@example.test>\n"), std::string::npos);
        EXPECT_NE(read_mail(mails).find("to boss@example.test\n"), std::string::npos);
    }
    // One text copy per rendering (not per recipient), from the template's
    // own line, taken out of the mail's header.
    ASSERT_EQ(sms_texts.size(), 2u);
    for (const std::string& text : sms_texts) {
        EXPECT_EQ(text.rfind("Queue Sales ", 0), 0u) << text;
        EXPECT_NE(text.find(" Co on 2023/11/15: 3 calls, 2 answered"), std::string::npos) << text;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
