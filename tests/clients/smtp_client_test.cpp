// The SMTP client: header encoding and reply parsing as tables, then whole
// deliveries served by the main loop's cycle inside a namespace of the
// test's own, against aiosmtpd (STARTTLS with AUTH, TLS from the first byte,
// AUTH offered without STARTTLS, every RCPT refused) with certificates made
// by openssl, and against a closed port. What arrived is read back with
// Python's email package.
#include "clients/smtp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "clients/email_sending.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "crypto/x509/certificate_store.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "server/run_server.h"
#include "tests/server/server_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/support/tls_peers.h"
#include "tests/support/waiting_main_loop.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// Decodes one Q-encoded word's text (between "?Q?" and "?=").
std::string q_decode(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '_') bytes += ' ';
        else if (text[i] == '=' && i + 2 < text.size() + 0) {
            bytes += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else bytes += text[i];
    }
    return bytes;
}

// Whether the bytes are whole UTF-8 characters, none cut at either end.
bool whole_utf8(const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char lead = bytes[i];
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        for (size_t k = 1; k < length; k++)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

TEST(encode_header, plain_values_stay_and_others_become_encoded_words)
{
    struct {
        std::string name;
        std::string value;
        std::string line;
    } cases[] = {
        {"Subject", "Hello", "Subject: Hello"},
        {"Subject", "Gr\xC3\xBCn", "Subject: =?UTF-8?Q?Gr=C3=BCn?="},
        {"X", "\xC3\xBC a_b=c?", "X: =?UTF-8?Q?=C3=BC_a=5Fb=3Dc=3F?="},
        {"Subject", "=?UTF-8?Q?x?=", "Subject: =?UTF-8?Q?=3D=3FUTF-8=3FQ=3Fx=3F=3D?="},
        // A name of 56 bytes starts the count above 66: an empty first word.
        {std::string(56, 'N'), "\xC3\xBC", std::string(56, 'N') + ": =?UTF-8?Q?" "?=\r\n =?UTF-8?Q?=C3=BC?="},
        // Plain ASCII that would reach 72 columns is folded all the same.
        {"Subject", std::string(70, 'a'),
         "Subject: =?UTF-8?Q?" + std::string(49, 'a') + "?=\r\n =?UTF-8?Q?" + std::string(21, 'a') + "?="},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(encode_header(value_of(c.name), value_of(c.value))), c.line) << c.value;
}

TEST(encode_header, folds_never_split_a_character_and_lines_stay_short)
{
    // Two-, three- and four-byte characters at every offset against the fold.
    for (const std::string character : {"\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x93\x9E"}) {
        for (int lead = 0; lead < 8; lead++) {
            std::string value(lead, 'x');
            for (int i = 0; i < 30; i++) value += character;
            const std::string line = text_of(encode_header(str("Subject"), value_of(value)));
            std::istringstream lines(line);
            std::string decoded;
            for (std::string piece; std::getline(lines, piece);) {
                if (!piece.empty() && piece.back() == '\r') piece.pop_back();
                EXPECT_LE(piece.size(), 76u) << line;
                const size_t open = piece.find("=?UTF-8?Q?");
                ASSERT_NE(open, std::string::npos) << line;
                const size_t close = piece.rfind("?=");
                const std::string word = q_decode(piece.substr(open + 10, close - open - 10));
                EXPECT_TRUE(whole_utf8(word)) << line;
                decoded += word;
            }
            EXPECT_EQ(decoded, value);
        }
    }
}

class smtp_reply : public ::testing::Test {
protected:
    // The system's own choice is the opposite of the client's, which was
    // loaded with its credentials (a domain's own mail account): the
    // client's counts.
    void SetUp() override { set_registry_value(setting::smtp_starttls, str("false")); }
    void TearDown() override { set_registry_value(setting::smtp_starttls, str()); }
};

TEST_F(smtp_reply, final_lines_capabilities_and_what_stays_for_later)
{
    mutex_guard guard(ctrl_run_mutex);
    struct {
        const char* input;
        const char* mechanism_before;
        int code;
        const char* mechanism;
        bool starttls;
        const char* left;
    } cases[] = {
        {"250-mail\r\n250-AUTH LOGIN PLAIN\r\n250 STARTTLS\r\n", "", 250, "PLAIN", true, ""},
        {"250-AUTH login\r\n250 OK\r\n", "", 250, "LOGIN", false, ""},
        {"250-AUTH CRAM-MD5\r\n250 OK\r\n", "PLAIN", 250, "", false, ""},   // nothing usable clears it
        {"250-AUTH=LOGIN\r\n250 OK\r\n", "PLAIN", 250, "PLAIN", false, ""}, // not an AUTH line
        {"530-AUTH PLAIN\r\n530 no\r\n", "", 530, "", false, ""},            // only 250 lines count
        {"220\r\n", "", 220, "", false, ""},                                 // the code alone is final
        {"250-AUTH PLAIN\r\n250-SIZE", "", 0, "PLAIN", false, "250-SIZE"},   // effect at once, no code yet
        {"250 OK\r\n354 go on\r\n", "", 250, "", false, "354 go on\r\n"},
        {"220-hello", "", 0, "", false, "220-hello"},
    };
    for (const auto& c : cases) {
        email_client client;
        client.tls_mode = "true";
        client.auth_mechanism = c.mechanism_before;
        client.input = c.input;
        bool starttls = false;
        EXPECT_EQ(parse_smtp_reply(client, starttls), c.code) << c.input;
        EXPECT_EQ(text_of(client.auth_mechanism), c.mechanism) << c.input;
        EXPECT_EQ(starttls, c.starttls) << c.input;
        EXPECT_EQ(text_of(client.input), c.left) << c.input;
    }
    set_registry_value(setting::smtp_starttls, str("true"));
    email_client client;
    client.tls_mode = "false";
    client.input = "250 STARTTLS\r\n";
    bool starttls = false;
    parse_smtp_reply(client, starttls);
    EXPECT_FALSE(starttls);
}

class smtp_states : public ::testing::Test {
protected:
    void TearDown() override
    {
        mutex_guard guard(ctrl_run_mutex);
        email_clients().clear();
        smtp_retry_pause_ms = 30000;
        for (setting which : {setting::email_smtp, setting::email_from}) set_registry_value(which, str());
    }
    static bool send_one() REQUIRES(ctrl_run_mutex)
    {
        return static_cast<bool>(
            send_email(0, str("<pbx@example.test>"), str("<ann@example.test>"), str("x\r\n"), email_headers()));
    }
    system_log_capture log{{log_category::EMAIL}};
};

TEST_F(smtp_states, a_host_without_address_backs_off_and_keeps_the_email_unchanged)
{
    mutex_guard guard(ctrl_run_mutex);
    const str server("mail.example.test:2500");
    set_registry_value(setting::email_smtp, server);
    ASSERT_TRUE(send_one());
    email_client& client = email_clients()[server];
    EXPECT_EQ(client.state, smtp_resolving);
    smtp_dns_answer(server, str("a"), str("mail.example.test"), str());
    EXPECT_EQ(client.state, smtp_resolving);  // AAAA asked next
    EXPECT_TRUE(log.has("mail.example.test:2500: DNS A returned "));
    smtp_dns_answer(server, str("aaaa"), str("mail.example.test"), str());
    EXPECT_EQ(client.state, smtp_idle);
    EXPECT_TRUE(log.has("mail.example.test:2500: Could not locate server"));
    EXPECT_TRUE(client.retry_timer.pending());
    // A new e-mail waits for the pause instead of starting an attempt.
    ASSERT_TRUE(send_one());
    EXPECT_EQ(client.state, smtp_idle);
    ASSERT_EQ(client.queue.size(), 2u);
    EXPECT_EQ(client.queue.front().tries, 0);
    // A late answer changes nothing.
    smtp_dns_answer(server, str("a"), str("mail.example.test"), str("127.0.0.1"));
    EXPECT_EQ(client.state, smtp_idle);

    // The pause ends and the next attempt asks again without a new e-mail.
    client.retry_timer.callback(http_thread_queue, 0, callback_argument([](const str& name) REQUIRES(ctrl_run_mutex) {
        smtp_start(email_clients()[name]);
    }, server));
    ASSERT_TRUE(wait_until([&]() REQUIRES(ctrl_run_mutex) {
        run_due_timers();
        return client.state == smtp_resolving;
    }, seconds(5)));
    smtp_dns_answer(server, str("a"), str("mail.example.test"), str());
    smtp_dns_answer(server, str("aaaa"), str("mail.example.test"), str("::1"));
    EXPECT_EQ(client.state, smtp_connecting);
    EXPECT_EQ(text_of(client.address), "::1");
    EXPECT_EQ(client.port, 2500);
}

// A mail server whose port is no port (a web port plus 65536, signed, too
// long) is never connected to: the refusal is logged in words and the
// e-mail waits as for a server without address.
TEST_F(smtp_states, a_port_that_is_no_port_connects_nowhere)
{
    mutex_guard guard(ctrl_run_mutex);
    for (const char* server_text : {"127.0.0.1:93616", "127.0.0.1:-37456", "127.0.0.1:4294995376"}) {
        SCOPED_TRACE(server_text);
        const str server(server_text);
        set_registry_value(setting::email_smtp, server);
        ASSERT_TRUE(send_one());
        email_client& client = email_clients()[server];
        EXPECT_EQ(client.state, smtp_idle);
        EXPECT_LT(client.connection.get_socket(), 0);
        EXPECT_TRUE(client.retry_timer.pending());
        EXPECT_EQ(log.count_containing(text_of(server) + ": Refused to connect: port "), 1);
    }
    EXPECT_EQ(log.count_containing("Connect to"), 0);
}

TEST_F(smtp_states, a_full_queue_drops_and_counts_the_email)
{
    mutex_guard guard(ctrl_run_mutex);
    // An address that takes no connection: the queue only fills.
    set_registry_value(setting::email_smtp, str("192.0.2.1:9"));
    for (size_t n = 0; n < max_queued_emails; n++) ASSERT_TRUE(send_one()) << n;
    const int failed = emails_failed();
    EXPECT_FALSE(send_one());
    EXPECT_EQ(emails_failed(), failed + 1);
    EXPECT_EQ(email_clients()[str("192.0.2.1:9")].queue.size(), max_queued_emails);
    EXPECT_EQ(log.level_of("192.0.2.1:9: Queue full, dropping email"), 2);
}

// One parsed message or record of the sink, as mail_check.py prints it.
struct sink_view {
    std::vector<std::map<std::string, std::string>> messages;
    std::vector<std::vector<std::string>> parts;  // per message
    std::vector<std::string> auths;
    std::vector<std::string> refused;
};

class smtp_peers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("smtp");
        scripts = tests_source() / "support";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override
    {
        REQUIRE_NAMESPACE(*ns);
        ASSERT_TRUE(ns->enter());
        run_server_hooks.watch_clients = watch_email_clients;
        run_server_hooks.serve_clients = serve_email_clients;
        set_registry_value(setting::email_from, str("PBX <pbx@example.test>"));
        set_registry_value(setting::email_certs, str("true"));
        sink_file = (folder.folder / "sink.jsonl").string();
    }

    void TearDown() override
    {
        sink.stop(SIGKILL);
        {
            mutex_guard guard(ctrl_run_mutex);
            email_clients().clear();
        }
        smtp_retry_pause_ms = 30000;
        for (setting which : {setting::email_from, setting::email_smtp, setting::email_user, setting::email_pass,
                              setting::smtp_starttls, setting::email_certs, setting::email_domain})
            set_registry_value(which, str());
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        ns->leave();
    }

    bool start_sink(int port, const std::vector<std::string>& options)
    {
        std::vector<std::string> command = {"/usr/bin/python3", (scripts / "smtp_sink.py").string(),
                                            std::to_string(port), sink_file};
        command.insert(command.end(), options.begin(), options.end());
        const std::string out = (folder.folder / "sink.out").string();
        const bool ready = start_ready_peer(sink, ns->name, command, out);
        if (!ready) ADD_FAILURE() << read_text(out + ".err");
        return ready;
    }

    // A test CA and a server certificate for 127.0.0.1 signed by it.
    bool make_certificates()
    {
        return make_test_ca(folder.folder / "pki", "Mail Test CA", {{"mail", "mail", "IP:127.0.0.1"}});
    }
    std::vector<std::string> certificate_pair() const
    {
        return {(folder.folder / "pki/mail.pem").string(), (folder.folder / "pki/mail.key").string()};
    }

    sink_view read_sink() const
    {
        sink_view view;
        const std::string printed =
            run_command("/usr/bin/python3 " + (scripts / "mail_check.py").string() + " " + sink_file + " 2>&1");
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "message") {
                view.messages.emplace_back();
                view.parts.emplace_back();
            } else if (key == "auth") {
                view.auths.push_back(value);
            } else if (key == "refused") {
                view.refused.push_back(value);
            } else if (key == "part" && !view.parts.empty()) {
                view.parts.back().push_back(value);
            } else if (!view.messages.empty()) {
                view.messages.back()[key] = value;
            }
        }
        return view;
    }

    // Messages the sink has accepted: its lines that carry one. Read here,
    // not by the Python reader, since a wait asks after every cycle of the
    // loop, and a process started each time would make the wait's bound a
    // handful of cycles on a busy machine.
    size_t sink_messages() const
    {
        size_t count = 0;
        std::istringstream lines(read_text(sink_file));
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"data\": ") != std::string::npos) count++;
        return count;
    }

    static std::string run_command(const std::string& command)
    {
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return output;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        pclose(pipe);
        return output;
    }

    // A message with a UTF-8 subject, an HTML part that shows an inline
    // picture by cid:, the picture, and an attachment of binary bytes; Cc and
    // Bcc recipients beside To.
    static bool send_rich_email() REQUIRES(ctrl_run_mutex)
    {
        const str boundary = mime_boundary();
        str body("This is a multi-part message in MIME format.\r\n");
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_content(body, str("text/html;charset=\"utf-8\""),
                         base64_encode(str("<html><img src=\"cid:logo.png\"> Gr\xC3\xBC\xC3\x9F" "e</html>"), 18), true);
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_header(body, str("Content-Id"), str("<logo.png>"));
        mime_add_content(body, str("image/png"), base64_encode(picture(), 18), true);
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_header(body, str("Content-Disposition"), str("attachment;filename=\"msg.wav\""));
        mime_add_content(body, str("audio/x-wav"), base64_encode(attachment(), 18), true);
        mime_end_boundary(body, boundary);
        email_headers headers;
        set_email_header(str("Content-Type"),
                         str::sprintf("multipart/related;boundary=\"%s\"", str::make_arg(boundary)), headers, true);
        set_email_header(str("Subject"), value_of(subject_text()), headers, false);
        set_email_header(str("Cc"), str("Carl <carl@example.test>"), headers, true);
        set_email_header(str("Bcc"), str("bea@example.test"), headers, true);
        set_email_header(str("-internal"), str("never sent"), headers, true);
        return static_cast<bool>(
            send_email(0, str("PBX <pbx@example.test>"), str("Ann Smith <ann@example.test>"), body, headers));
    }
    static std::string subject_text() { return "Voicemail f\xC3\xBCr Ann \xE2\x80\x93 Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x93\x9E from a rather long caller name to force a fold"; }
    static str picture()
    {
        std::string bytes = "\x89PNG\r\n\x1a\n";
        for (int i = 0; i < 300; i++) bytes += char(i * 7);
        return value_of(bytes);
    }
    static str attachment()
    {
        std::string bytes = "RIFF";
        for (int i = 0; i < 5000; i++) bytes += char((i * 31) ^ (i >> 3));
        bytes += "\r\n.\r\n";  // the end-of-data mark inside the content
        return value_of(bytes);
    }

    void expect_rich_email_arrived(bool over_tls)
    {
        const sink_view view = read_sink();
        ASSERT_EQ(view.messages.size(), 1u);
        auto message = view.messages[0];
        EXPECT_EQ(message["subject"], subject_text());
        EXPECT_EQ(message["from"], "pbx@example.test");
        // The envelope follows the header list: the caller's Cc and Bcc, then To.
        EXPECT_EQ(message["rcpt"], "carl@example.test,bea@example.test,ann@example.test");
        EXPECT_EQ(message["to"], "Ann Smith <ann@example.test>");
        EXPECT_EQ(message["cc"], "Carl <carl@example.test>");
        EXPECT_EQ(message["bcc"], "absent");
        EXPECT_EQ(message["tls"], over_tls ? "True" : "False");
        const auto& parts = view.parts[0];
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0].substr(0, 10), "text/html|");
        EXPECT_EQ(parts[1], "image/png|<logo.png>||" + text_of(hex_encode(picture(), false)));
        EXPECT_EQ(parts[2], "audio/x-wav||msg.wav|" + text_of(hex_encode(attachment(), false)));
        EXPECT_EQ(read_text(sink_file).find("never sent"), std::string::npos);
    }

    static network_namespace* ns;
    working_folder folder;
    system_log_capture log{{log_category::EMAIL, log_category::WEBCLIENT}};
    peer_process sink;
    std::string sink_file;
    inline static std::filesystem::path scripts;
};

network_namespace* smtp_peers::ns = nullptr;

TEST_F(smtp_peers, starttls_and_auth_deliver_subject_picture_attachment_cc_and_bcc)
{
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(make_certificates());
    std::vector<std::string> options = {"--auth", "--starttls"};
    for (const auto& file : certificate_pair()) options.push_back(file);
    ASSERT_TRUE(start_sink(2525, options));
    set_registry_value(setting::email_smtp, str("127.0.0.1:2525"));
    set_registry_value(setting::email_user, str("mailer"));
    set_registry_value(setting::email_pass, str("s3cret:pass"));
    set_registry_value(setting::smtp_starttls, str("true"));
    const int sent_before = [] { mutex_guard guard(ctrl_run_mutex); return emails_sent(); }();
    {
        mutex_guard guard(ctrl_run_mutex);
        ASSERT_TRUE(send_rich_email());
    }
    ASSERT_TRUE(pump_until([&]() REQUIRES(ctrl_run_mutex) { return emails_sent() == sent_before + 1; }, seconds(20)));
    ASSERT_TRUE(pump_until([&]() REQUIRES(ctrl_run_mutex) { return email_clients().empty(); }, seconds(10)));
    expect_rich_email_arrived(true);
    EXPECT_EQ(read_sink().auths, std::vector<std::string>{"PLAIN|True|True"});
    // The credentials never reach the log: the AUTH line is shown masked.
    const std::string payload = text_of(base64_encode(str("\0mailer\0s3cret:pass", 19), 0x7FFFFFFF));
    bool masked = false;
    for (const auto& entry : log.entries()) {
        EXPECT_EQ(text_of(entry.tag).find(payload), std::string::npos);
        masked = masked || text_of(entry.tag) == "AUTH PLAIN ***\r\n";
    }
    EXPECT_TRUE(masked);
}

TEST_F(smtp_peers, tls_from_the_first_byte_delivers_the_same_email)
{
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(make_certificates());
    std::vector<std::string> options = {"--auth", "--tls"};
    for (const auto& file : certificate_pair()) options.push_back(file);
    ASSERT_TRUE(start_sink(2465, options));
    set_registry_value(setting::email_smtp, str("127.0.0.1:2465"));
    set_registry_value(setting::email_user, str("mailer"));
    set_registry_value(setting::email_pass, str("s3cret:pass"));
    set_registry_value(setting::smtp_starttls, str("tls"));
    {
        mutex_guard guard(ctrl_run_mutex);
        ASSERT_TRUE(send_rich_email());
    }
    ASSERT_TRUE(pump_until([&] { return sink_messages() == 1; }, seconds(20)));
    expect_rich_email_arrived(true);
    EXPECT_EQ(read_sink().auths, std::vector<std::string>{"PLAIN|True|True"});
}

TEST_F(smtp_peers, credentials_never_go_to_a_server_without_starttls)
{
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_sink(2526, {"--auth"}));
    set_registry_value(setting::email_smtp, str("127.0.0.1:2526"));
    set_registry_value(setting::email_user, str("mailer"));
    set_registry_value(setting::email_pass, str("s3cret:pass"));
    set_registry_value(setting::smtp_starttls, str("true"));
    const int failed_before = [] { mutex_guard guard(ctrl_run_mutex); return emails_failed(); }();
    {
        mutex_guard guard(ctrl_run_mutex);
        ASSERT_TRUE(send_rich_email());
    }
    // Every attempt is refused on our side; the tenth drops the e-mail.
    ASSERT_TRUE(pump_until([&]() REQUIRES(ctrl_run_mutex) { return emails_failed() == failed_before + 1; }, seconds(30)));
    EXPECT_EQ(log.count_containing("No STARTTLS, credentials not sent in clear"), 10);
    const sink_view view = read_sink();
    EXPECT_TRUE(view.auths.empty());
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(log.count_containing("s3cret"), 0);
}

TEST_F(smtp_peers, a_refused_recipient_is_retried_ten_times_then_dropped_and_others_still_go)
{
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_sink(2527, {"--refuse-rcpt"}));
    set_registry_value(setting::email_smtp, str("127.0.0.1:2527"));
    set_registry_value(setting::smtp_starttls, str("false"));
    const int failed_before = [] { mutex_guard guard(ctrl_run_mutex); return emails_failed(); }();
    {
        mutex_guard guard(ctrl_run_mutex);
        email_headers headers;
        set_email_header(str("Subject"), str("refused"), headers, false);
        ASSERT_TRUE(send_email(0, str("<pbx@example.test>"), str("<nobody@example.test>"), str("x\r\n"), headers));
        ASSERT_TRUE(send_email(0, str("<pbx@example.test>"), str("<ann@example.test>"), str("y\r\n"), headers));
    }
    ASSERT_TRUE(pump_until([&]() REQUIRES(ctrl_run_mutex) { return emails_failed() == failed_before + 1; }, seconds(30)));
    const sink_view view = read_sink();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].at("rcpt"), "ann@example.test");
    EXPECT_EQ(log.level_of("Dropping email after 10 retries"), 3);
    EXPECT_EQ(log.count_containing("SMTP Server returned 550"), 10);
    EXPECT_EQ(read_sink().refused.size(), 10u);
    ASSERT_TRUE(pump_until([&]() REQUIRES(ctrl_run_mutex) { return email_clients().empty(); }, seconds(10)));
}

// What mail servers and filters read: a Message-ID of the server's name,
// headers as RFC 5322 writes them, no Content-Length, a date with its zone,
// and a text whose lines start with "." arriving whole. Python's strict
// policy finds no defect.
TEST_F(smtp_peers, a_message_passes_a_strict_reader_and_its_dotted_lines_arrive_whole)
{
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_sink(2526, {}));
    set_registry_value(setting::email_smtp, str("127.0.0.1:2526"));
    set_registry_value(setting::smtp_starttls, str("false"));
    set_registry_value(setting::email_domain, str("pbx.example.test"));
    const std::string text = "Hello Ann,\r\n.\r\n.hidden line\r\n..two dots\r\nend\r\n";
    {
        mutex_guard guard(ctrl_run_mutex);
        email_headers headers;
        set_email_header(str("Subject"), str("Your voicemail"), headers, false);
        set_email_header(str("Content-Type"), str("text/plain; charset=\"utf-8\""), headers, true);
        ASSERT_TRUE(send_email(0, str("PBX <pbx@example.test>"), str("Ann Smith <ann@example.test>"),
                               value_of(text), headers));
    }
    ASSERT_TRUE(pump_until([&] { return sink_messages() == 1; }, seconds(20)));
    const sink_view view = read_sink();
    ASSERT_EQ(view.messages.size(), 1u);
    auto message = view.messages[0];
    EXPECT_EQ(message["strict"], "ok");
    EXPECT_EQ(message["nospace"], "");
    EXPECT_EQ(message["content_length"], "absent");
    EXPECT_EQ(message["subject"], "Your voicemail");
    EXPECT_TRUE(std::regex_match(message["message_id"], std::regex("<[0-9a-f]{24}@pbx\\.example\\.test>")))
        << message["message_id"];
    const std::regex date_form("[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}");
    EXPECT_TRUE(std::regex_match(message["date"], date_form)) << message["date"];
    EXPECT_EQ(message["date"].substr(message["date"].size() - 5), "+0000") << message["date"];
    ASSERT_EQ(view.parts[0].size(), 1u);
    EXPECT_EQ(view.parts[0][0], "text/plain|||" + text_of(hex_encode(value_of(text), false)));
}

TEST(smtp_message_text, headers_date_and_id_are_written_once_and_dots_are_doubled)
{
    email message;
    message.text = str(".start\r\nmiddle .\r\n.\r\n");
    set_email_header(str("Subject"), str("Hi"), message.headers, false);
    set_email_header(str("-internal"), str("kept here"), message.headers, true);
    set_email_header(str("Date"), str("yesterday"), message.headers, true);
    set_email_header(str("Content-Length"), str("99"), message.headers, true);
    const std::string block =
        text_of(smtp_message_text(message, str("Fri, 01 Jul 2016 02:00:00 +0000"), str("<id1@pbx.example.test>")));
    EXPECT_EQ(block,
              "Subject: Hi\r\n"
              "Date: Fri, 01 Jul 2016 02:00:00 +0000\r\n"
              "Message-ID: <id1@pbx.example.test>\r\n"
              "MIME-Version: 1.0\r\n"
              "\r\n"
              "..start\r\nmiddle .\r\n..\r\n"
              ".\r\n");
    // A text without a last line end gets one before the ending dot.
    message.text = str("no end");
    const std::string unended = text_of(smtp_message_text(message, str("d"), str("<id2@h>")));
    EXPECT_EQ(unended.substr(unended.size() - 13), "\r\nno end\r\n.\r\n");
}

TEST_F(smtp_peers, a_closed_port_is_tried_again_after_growing_pauses_without_charging_the_email)
{
    smtp_retry_pause_ms = 200;
    set_registry_value(setting::email_smtp, str("127.0.0.1:2599"));
    set_registry_value(setting::smtp_starttls, str("false"));
    {
        mutex_guard guard(ctrl_run_mutex);
        email_headers headers;
        ASSERT_TRUE(send_email(0, str("<pbx@example.test>"), str("<ann@example.test>"), str("x\r\n"), headers));
    }
    std::vector<steady_clock::time_point> connects;
    ASSERT_TRUE(pump_until(
        [&] {
            while (int(connects.size()) < log.count_containing("Connect to 127.0.0.1:2599"))
                connects.push_back(steady_clock::now());
            return connects.size() >= 4;
        },
        seconds(20)));
    // 200, 400, 800 ms: each pause at least the one it doubles.
    for (size_t i = 1; i < connects.size(); i++)
        EXPECT_GE(duration_cast<milliseconds>(connects[i] - connects[i - 1]).count(), 150 << (i - 1)) << i;
    mutex_guard guard(ctrl_run_mutex);
    ASSERT_EQ(email_clients().size(), 1u);
    const email_client& client = email_clients().begin()->second;
    ASSERT_EQ(client.queue.size(), 1u);
    EXPECT_EQ(client.queue.front().tries, 0);
}

// A call event sends its mail on another thread while the main loop waits
// with the sockets it knew: the server's greeting must not wait for that
// wait's time-out (a minute here) to be read.
TEST_F(smtp_peers, an_email_sent_while_the_loop_waits_goes_out_at_once)
{
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_sink(2529, {}));
    set_registry_value(setting::email_smtp, str("127.0.0.1:2529"));
    set_registry_value(setting::smtp_starttls, str("false"));
    waiting_main_loop loop;
    ASSERT_TRUE(loop.started());
    {
        mutex_guard guard(ctrl_run_mutex);
        ASSERT_TRUE(send_email(0, str("<pbx@example.test>"), str("<ann@example.test>"), str("x\r\n"), email_headers()));
    }
    EXPECT_TRUE(wait_until([&] { return sink_messages() == 1; }, seconds(10), milliseconds(50)));
}

TEST_F(smtp_peers, auth_login_answers_are_masked_in_the_log)
{
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_sink(2528, {"--auth", "--login-only"}));
    set_registry_value(setting::email_smtp, str("127.0.0.1:2528"));
    set_registry_value(setting::email_user, str("mailer"));
    set_registry_value(setting::email_pass, str("s3cret:pass"));
    // No STARTTLS asked for: credentials may go in clear.
    set_registry_value(setting::smtp_starttls, str("false"));
    {
        mutex_guard guard(ctrl_run_mutex);
        ASSERT_TRUE(send_email(0, str("<pbx@example.test>"), str("<ann@example.test>"), str("x\r\n"), email_headers()));
    }
    ASSERT_TRUE(pump_until([&] { return sink_messages() == 1; }, seconds(20))) << [&] {
        std::string all;
        for (const auto& entry : log.entries()) all += text_of(entry.text) + "\n" + text_of(entry.tag) + "\n";
        return all + read_text(folder.folder / "sink.out.err");
    }();
    EXPECT_EQ(read_sink().auths, std::vector<std::string>{"LOGIN|True|False"});
    int masked = 0;
    for (const auto& entry : log.entries()) {
        const std::string tag = text_of(entry.tag);
        EXPECT_EQ(tag.find(text_of(base64_encode(str("mailer"), 0x7FFFFFFF))), std::string::npos);
        EXPECT_EQ(tag.find(text_of(base64_encode(str("s3cret:pass"), 0x7FFFFFFF))), std::string::npos);
        if (tag == "***\r\n") masked++;
    }
    EXPECT_EQ(masked, 2);
}

TEST_F(smtp_peers, a_silent_server_times_out_charges_the_email_and_is_tried_again)
{
    REQUIRE_PEER("/usr/bin/python3");
    const std::string out = (folder.folder / "silent.out").string();
    const std::string peers = (scripts.parent_path() / "clients/http_peers.py").string();
    ASSERT_TRUE(sink.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3", peers, "silent", "2529"},
                           out, out + ".err"));
    ASSERT_TRUE(wait_until([&] { return read_text(out).find("ready") != std::string::npos; }, seconds(30)));
    smtp_attempt_timeout_ms = 300;
    smtp_retry_pause_ms = 100;
    set_registry_value(setting::email_smtp, str("127.0.0.1:2529"));
    set_registry_value(setting::smtp_starttls, str("false"));
    {
        mutex_guard guard(ctrl_run_mutex);
        ASSERT_TRUE(send_email(0, str("<pbx@example.test>"), str("<ann@example.test>"), str("x\r\n"), email_headers()));
    }
    // No further e-mail is queued: the client comes back by itself.
    ASSERT_TRUE(pump_until([&] { return log.count_containing("Connect to 127.0.0.1:2529") >= 3; }, seconds(20)));
    smtp_attempt_timeout_ms = 60000;
    EXPECT_EQ(log.level_of("Timeout"), 3);
    mutex_guard guard(ctrl_run_mutex);
    const email_client& client = email_clients().begin()->second;
    ASSERT_EQ(client.queue.size(), 1u);
    EXPECT_GE(client.queue.front().tries, 2);
}

TEST_F(smtp_peers, a_server_that_never_answers_quit_charges_only_the_refusals)
{
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_sink(2530, {"--refuse-rcpt", "--hang-on-quit"}));
    smtp_attempt_timeout_ms = 300;
    set_registry_value(setting::email_smtp, str("127.0.0.1:2530"));
    set_registry_value(setting::smtp_starttls, str("false"));
    {
        mutex_guard guard(ctrl_run_mutex);
        ASSERT_TRUE(send_email(0, str("<pbx@example.test>"), str("<nobody@example.test>"), str("x\r\n"),
                               email_headers()));
    }
    ASSERT_TRUE(pump_until([&] { return log.count_containing("SMTP Server returned 550") >= 3; }, seconds(20)));
    smtp_attempt_timeout_ms = 60000;
    EXPECT_GE(log.count_containing("Timeout"), 2);
    mutex_guard guard(ctrl_run_mutex);
    const email_client& client = email_clients().begin()->second;
    ASSERT_EQ(client.queue.size(), 1u);
    // Each refusal counts once; the time-outs waiting for the goodbye do not.
    EXPECT_EQ(client.queue.front().tries, log.count_containing("SMTP Server returned 550"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
