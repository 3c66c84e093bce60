// The owner's mails received by real peers in a namespace of the test's
// own: aiosmtpd stores what arrives and Python's email package reads it (a
// missed call from a caller with a hostile display name; a voicemail whose
// WAV sox reads), and Python's http.server stands in for the transcription
// service, receiving the signed link whose token, once changed, is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "clients/http_client.h"
#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/text/encoding.h"
#include "pbx/accounts/accounts.h"
#include "pbx/presence/account_mails.h"
#include "pbx/presence/voicemail_mails.h"
#include "server/run_server.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

void watch_mail_and_web()
{
    watch_email_clients();
    watch_web_clients();
}
void serve_mail_and_web()
{
    serve_email_clients();
    serve_web_clients();
}

class mails_to_a_real_server : public voicemail_fixture {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("ownmail");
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
        run_server_hooks.watch_clients = watch_mail_and_web;
        run_server_hooks.serve_clients = serve_mail_and_web;
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            if (name == "email_missed.htm")
                return str("<html><head><title>Missed call from {ssi htmvar from}</title></head><body>"
                           "<p>From {ssi htmvar from} on {ssi htmvar ext}</p></body></html>");
            if (name == "email_voicemail.htm")
                return str("<html><head><title>Voicemail from {ssi htmvar dest}</title></head><body>"
                           "<p>{ssi start transscript true}Transcript: {ssi htmvar text}{ssi stop transscript true}"
                           "</p></body></html>");
            return str();
        };
        mail_lookup_hooks.account_domain = [](int account) REQUIRES(ctrl_run_mutex) {
            return users.get(account, users_col::domain).to_int();
        };
        mail_lookup_hooks.is_hunt = [](int account) REQUIRES(ctrl_run_mutex) { return is_hunt(account); };
        mail_lookup_hooks.get_extension_value = [](int account, extensions_col column) REQUIRES(ctrl_run_mutex) {
            return extensions.get(users.get(account, users_col::id).to_int(), column);
        };
        store = folder.folder / "store";
        std::filesystem::create_directories(store);
        sink_log = (folder.folder / "sink.jsonl").string();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        sink.stop(SIGKILL);
        service.stop(SIGKILL);
        pump_until([]() REQUIRES(ctrl_run_mutex) { return email_clients().empty() && web_client_entries() == 0; },
                   seconds(20));
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        mail_lookup_hooks = mail_lookup_duties{};
        if (ns != nullptr) ns->leave();
        voicemail_fixture::TearDown();
    }

    void start_sink() REQUIRES(ctrl_run_mutex)
    {
        ASSERT_TRUE(start_ready_peer(sink, ns->name,
                                     {"/usr/bin/python3", (scripts / "smtp_sink.py").string(), "2528", sink_log,
                                      "--store", store.string()},
                                     (folder.folder / "sink.out").string()))
            << read_text(folder.folder / "sink.out.err");
        set_setting(setting::email_smtp, "127.0.0.1:2528");
        set_setting(setting::email_global, "true");
        set_setting(setting::email_from, "pbx@example.test");
        set_extension(carl, extensions_col::email_address, "carl@example.test");
    }
    // Waits for the n-th stored mail.
    std::filesystem::path mail_file(int n)
    {
        const std::filesystem::path file = store / ("mail-" + std::to_string(n) + ".eml");
        pump_until([&] { return std::filesystem::exists(file); }, seconds(30));
        return file;
    }

    static inline network_namespace* ns = nullptr;
    static inline std::filesystem::path scripts;
    std::filesystem::path store;
    std::string sink_log;
    peer_process sink;
    peer_process service;
};

TEST_F(mails_to_a_real_server, a_hostile_display_name_reads_as_text_and_adds_no_header)
{
    REQUIRE_PEER("/usr/bin/python3");
    start_sink();
    set_extension(carl, extensions_col::email_missed, "email");
    const int call = make_call("attendant");
    cobjs.set(call, cobjs_col::from, str("\"<script>x</script>\r\nBcc: evil@example.test\" <sip:+4930123@x.test>"),
              false);
    send_missed_call_email(carl, call);
    const std::filesystem::path file = mail_file(1);
    ASSERT_TRUE(std::filesystem::exists(file)) << read_text(sink_log);
    const std::string report = command_output(
        "/usr/bin/python3 -c \"import email,email.policy,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
        "print('subject', repr(str(m['Subject']))); print('bcc', m['Bcc']); print('to', m['To'])\n"
        "print('long', max(len(l) for l in m.get_payload().splitlines()))\n"
        "print('body', m.get_payload(decode=True).decode('ascii'))\" " +
        file.string());
    EXPECT_NE(report.find("subject '"), std::string::npos) << report;
    EXPECT_NE(report.find("<script>x</script>"), std::string::npos) << "the subject reads as the name: " << report;
    EXPECT_EQ(report.find("\\r"), std::string::npos) << report;
    EXPECT_EQ(report.find("\\n"), std::string::npos) << report;
    EXPECT_NE(report.find("bcc None\n"), std::string::npos) << report;
    EXPECT_NE(report.find("to carl@example.test\n"), std::string::npos) << report;
    EXPECT_NE(report.find("long 72\n"), std::string::npos) << report;
    EXPECT_NE(report.find("From \"&#60;script&#62;x&#60;/script&#62;"), std::string::npos) << report;
    const size_t body = report.find("body ");
    EXPECT_EQ(report.find("<script>", body), std::string::npos) << report;
}

TEST_F(mails_to_a_real_server, a_voicemail_arrives_with_a_wav_that_sox_reads)
{
    REQUIRE_PEER("/usr/bin/python3");
    REQUIRE_PEER("/usr/bin/sox");
    start_sink();
    set_extension(carl, extensions_col::email_vmail, "attach");
    set_extension(carl, extensions_col::vmail_option, "delete");
    const int message = seed_message(carl, "vmail", "true", "", false);
    messages.set(message, messages_col::from, str("<sip:+4930123@x.test>"), false);
    const std::string wav = text_of(messages.get(message, messages_col::filename));
    std::filesystem::create_directories(std::filesystem::path(wav).parent_path());
    ASSERT_EQ(std::system(("/usr/bin/sox -n -r 8000 -c 1 -b 16 " + wav + " synth 2 sine 440").c_str()), 0);
    send_voicemail_to_text(message);
    const std::filesystem::path file = mail_file(1);
    ASSERT_TRUE(std::filesystem::exists(file)) << read_text(sink_log);
    const std::filesystem::path received = folder.folder / "received.wav";
    const std::string report = command_output(
        "/usr/bin/python3 -c \"import email,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
        "print('subject', m['Subject'])\n"
        "for p in m.walk():\n"
        "  if p.get_filename(): print('file', p.get_filename(), p.get_content_type()); "
        "open(sys.argv[2],'wb').write(p.get_payload(decode=True))\" " +
        file.string() + " " + received.string());
    EXPECT_NE(report.find("subject Voicemail from +4930123\n"), std::string::npos) << report;
    EXPECT_NE(report.find("file msg" + std::to_string(message) + ".wav audio/wav"), std::string::npos) << report;
    const std::string duration = command_output("/usr/bin/sox --i -D " + received.string());
    EXPECT_NEAR(std::stod(duration.empty() ? "0" : duration), 2.0, 0.01) << duration;
    EXPECT_FALSE(messages.exists(message)) << "deleted once the mail was queued";
}

TEST_F(mails_to_a_real_server, the_transcription_service_gets_a_signed_link_and_its_text_reaches_the_mail)
{
    REQUIRE_PEER("/usr/bin/python3");
    start_sink();
    const std::string service_log = (folder.folder / "service.jsonl").string();
    ASSERT_TRUE(start_ready_peer(service, ns->name,
                                 {"/usr/bin/python3", (scripts / "http_sink.py").string(), "2529", service_log},
                                 (folder.folder / "service.out").string()))
        << read_text(folder.folder / "service.out.err");
    set_extension(carl, extensions_col::email_vmail, "plain");
    set_setting(setting::voicecloud_custid, "cust");
    set_setting(setting::voicecloud_devkey, "key");
    set_setting(setting::voicecloud_apiurl, "http://127.0.0.1:2529/api");
    domains.set(domain, domains_col::voice2text, str("true"), false);
    const int message = seed_message(carl, "vmail", "true");
    messages.set(message, messages_col::from, str("<sip:+4930123@x.test>"), false);
    messages.set(message, messages_col::callid, str("c-9@x.test"), false);
    const int mails_before = emails_sent();
    send_voicemail_to_text(message);
    ASSERT_TRUE(pump_until([&] { return !read_text(service_log).empty(); }, seconds(30)));

    // The service reads the link from its request as any web service would.
    const std::string parts = command_output(
        "/usr/bin/python3 -c \"import json,sys,urllib.parse\n"
        "r=json.loads(open(sys.argv[1]).readline())\n"
        "q=urllib.parse.parse_qs(urllib.parse.urlsplit(r['path']).query)\n"
        "print(q['action'][0], q['username'][0], q['devkey'][0], q['callerid'][0], q['metadata'][0])\n"
        "assert q['fileurl']==q['customcallback']\n"
        "s=urllib.parse.urlsplit(q['fileurl'][0]).path.split('/')\n"
        "print(urllib.parse.unquote(s[3]), s[5], s[6], s[7])\" " +
        service_log);
    std::istringstream read(parts);
    std::string action, user, key, caller, metadata, account, id, expiry, token;
    read >> action >> user >> key >> caller >> metadata >> account >> id >> expiry >> token;
    EXPECT_EQ(action + " " + user + " " + key + " " + caller + " " + metadata, "sendfile cust key +4930123 c-9@x.test")
        << parts;
    EXPECT_EQ(account, "41@pbx.example.test") << parts;
    EXPECT_EQ(id, std::to_string(message));
    ASSERT_EQ(token.size(), 64u) << parts;
    EXPECT_TRUE(message_link_valid(carl, message, str(expiry.c_str()), str(token.c_str())));
    std::string changed = token;
    changed[10] = changed[10] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(message_link_valid(carl, message, str(expiry.c_str()), str(changed.c_str())));
    EXPECT_EQ(emails_sent(), mails_before) << "no mail before the transcript";

    // Its answer, posted back to the link.
    send_voicemail_email(str(id.c_str()), str(), str(), 200, str("transcribed_text=hello+world%21&metadata=c-9"),
                         http_headers());
    const std::filesystem::path file = mail_file(1);
    ASSERT_TRUE(std::filesystem::exists(file)) << read_text(sink_log);
    const std::string body = command_output(
        "/usr/bin/python3 -c \"import email,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
        "print(m.get_payload(decode=True).decode('ascii'))\" " +
        file.string());
    EXPECT_NE(body.find("Transcript: hello world!"), std::string::npos) << body;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
