// The mailbox-full notice received by a real mail server: aiosmtpd in a
// namespace of the test's own gets one HTML mail whose subject is the
// template's title, whose Base64 body shows every non-ASCII character as a
// character reference, and whose SMS part stayed out of the headers.
#include "pbx/voicemail/message_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "server/run_server.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

class mailbox_full_mail : public voicemail_fixture {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("vmfull");
        scripts = tests_source() / "support";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        voicemail_fixture::SetUp();
        REQUIRE_NAMESPACE(*ns);
        ASSERT_TRUE(ns->enter());
        run_server_hooks.watch_clients = watch_email_clients;
        run_server_hooks.serve_clients = serve_email_clients;
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            return name == "email_mb_full.htm"
                       ? str("<html><head><title>Mailbox of {ssi variable extension} is full</title></head><body>"
                             "{ssi header sms}Mailbox {ssi variable extension} full{ssi header}"
                             "<p>{ssi variable name}: {ssi variable num} messages, caf\xC3\xA9 closed.</p></body>"
                             "</html>")
                       : str();
        };
        mail_lookup_hooks.account_domain = [](int account) REQUIRES(ctrl_run_mutex) {
            return users.get(account, users_col::domain).to_int();
        };
        mail_lookup_hooks.get_extension_value = [](int account, extensions_col column) REQUIRES(ctrl_run_mutex) {
            return extensions.get(users.get(account, users_col::id).to_int(), column);
        };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        sink.stop(SIGKILL);
        pump_until([]() REQUIRES(ctrl_run_mutex) { return email_clients().empty(); }, seconds(20));
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        mail_lookup_hooks = mail_lookup_duties{};
        if (ns != nullptr) ns->leave();
        voicemail_fixture::TearDown();
    }

    static inline network_namespace* ns = nullptr;
    static inline std::filesystem::path scripts;
    peer_process sink;
};

TEST_F(mailbox_full_mail, the_owner_gets_one_html_mail_with_the_title_as_subject)
{
    REQUIRE_PEER("/usr/bin/python3");
    const std::filesystem::path store = folder.folder / "store";
    std::filesystem::create_directories(store);
    const std::string sink_log = (folder.folder / "sink.jsonl").string();
    ASSERT_TRUE(start_ready_peer(sink, ns->name,
                                 {"/usr/bin/python3", (scripts / "smtp_sink.py").string(), "2527", sink_log,
                                  "--store", store.string()},
                                 (folder.folder / "sink.out").string()))
        << read_text(folder.folder / "sink.out.err");
    set_setting(setting::email_smtp, "127.0.0.1:2527");
    set_setting(setting::email_global, "true");
    set_setting(setting::email_from, "pbx@example.test");
    set_extension(carl, extensions_col::email_address, "carl@example.test");
    set_extension(carl, extensions_col::first_name, "J\xC3\xBCrgen");
    const int before = emails_sent();
    send_mailbox_full_email(carl, 0, 3);
    ASSERT_TRUE(pump_until([&]() REQUIRES(ctrl_run_mutex) { return emails_sent() == before + 1; }, seconds(30)))
        << read_text(sink_log);
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(store / "mail-1.eml"); }, seconds(10)));

    // Python's mail parser reads what arrived.
    const std::string report = command_output(
        "/usr/bin/python3 -c \"import email,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
        "print('to', m['To']); print('subject', m['Subject']); print('type', m['Content-Type'])\n"
        "print('cte', m['Content-Transfer-Encoding']); print('sms', m['sms'])\n"
        "print('long', max(len(l) for l in m.get_payload().splitlines()))\n"
        "print('body', m.get_payload(decode=True).decode('ascii'))\" " +
        (store / "mail-1.eml").string());
    EXPECT_NE(report.find("to <carl@example.test>\n"), std::string::npos) << report;
    EXPECT_NE(report.find("subject Mailbox of 41 is full\n"), std::string::npos) << report;
    EXPECT_NE(report.find("type text/html;charset=\"utf-8\""), std::string::npos) << report;
    EXPECT_NE(report.find("cte base64"), std::string::npos) << report;
    EXPECT_NE(report.find("sms None"), std::string::npos) << report;
    EXPECT_NE(report.find("long 72\n"), std::string::npos) << report;
    EXPECT_NE(report.find("<p>J&#252;rgen: 3 messages, caf&#233; closed.</p>"), std::string::npos) << report;
    EXPECT_EQ(report.find("Mailbox 41 full"), std::string::npos) << "the SMS text is no part of the mail";
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
