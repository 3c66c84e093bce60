// The shipped e-mail templates: each is read from vantrel.dat through the web
// file store that the wiring joins to the renderer, rendered with values that
// hold "<", "&", quotes and CR LF, and composed as its sender does (title as
// subject, "sms" entries taken out, Base64 HTML, the linked pictures as
// inline parts). The mails go to an aiosmtpd sink in a namespace of the
// test's own; Python's email package parses what arrived and headless
// Chromium shows each HTML body, whose screenshots stay in the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "core/text/text_utils.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "server/run_server.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/str_test_util.h"
#include "tests/support/tls_peers.h"
#include "web/templates/web_file_store.h"
#include "wiring/web_joins.h"
#include "wiring/wiring.h"

#ifndef VANTREL_MAIL_SCREENSHOTS
#error "the template tests need a folder for their screenshots"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// What a template shows and what its sender relies on. Every variable named
// here is given a hostile value; the switches get the value that shows
// their section.
struct template_case {
    const char* file;
    // Shown as text in the page, each through the HTML escaping.
    std::vector<const char*> shown;
    // Given to the template but never shown (a stored secret).
    std::vector<const char*> hidden;
    // Rows of a table that the sender builds, its cells escaped.
    std::vector<const char*> rows;
    // Of the shown ones, those the text message carries; none: no "sms".
    std::vector<const char*> sms;
    std::map<std::string, std::string> switches;
    // Inline pictures that the page links (the variable "images").
    std::vector<const char*> pictures;
};

const std::vector<const char*> star_codes = {"code_return", "code_dndd", "code_dnde",
                                             "code_vmd",    "code_vme",  "code_clrvm"};

std::vector<const char*> with_codes(std::vector<const char*> names)
{
    names.insert(names.end(), star_codes.begin(), star_codes.end());
    return names;
}

const std::vector<template_case>& cases()
{
    static const std::vector<template_case> all = {
        {"email_missed.htm", {"from", "to", "dest", "start", "ext"}, {}, {}, {"from", "start"}, {},
         {"email_call.png", "email_card.png"}},
        {"email_black_call.htm", {"extension", "name", "help", "num"}, {}, {}, {"num", "extension"}, {}, {}},
        {"email_dom_black_call.htm", {"help", "num", "domain"}, {}, {}, {}, {}, {}},
        {"email_pwreset.htm", {"extension", "name", "domain", "password", "link", "help", "minutes"}, {}, {},
         {"extension"}, {}, {}},
        {"email_welcome.htm",
         {"extension", "name", "domain", "link", "help", "getting_start_link", "pbx_uguide_link",
          "pw_pin_change_link"},
         {"password"}, {}, {"name", "extension", "domain"}, {}, {}},
        {"email_voicemail.htm",
         with_codes({"from", "ext", "to", "duration", "dest", "cid", "dom-adr", "dom-name", "text"}), {}, {},
         {"from", "duration"}, {{"transscript", "true"}, {"vmail_style", "attach"}, {"vmail_option", "read"}, {"dom-named", "true"}}, {}},
        {"email_fax.htm", with_codes({"from", "to", "dest", "cid", "pages"}), {}, {}, {"from", "pages"}, {}, {}},
        {"email_mb_full.htm", {"extension", "name", "help", "num"}, {}, {}, {"extension", "num"}, {}, {}},
        {"email_extstatus.htm",
         {"name", "dnd", "cfr", "cfa", "cfd", "cfb", "cfn", "call_redial", "call_return", "mb_timeout",
          "cfn_timeout", "registrations", "messages"},
         {}, {"regtable"}, {"name", "dnd", "cfa", "messages"}, {}, {}},
        {"email_performance.htm",
         {"date", "uptime", "mem_usage", "version", "build_date", "cwd", "mac", "callstat", "packet_stat",
          "email_stat", "wavstat", "sessions_stat"},
         {}, {}, {}, {}, {}},
        {"email_cdr.htm", {"date", "total_calls", "total_duration"}, {}, {"history"}, {}, {{"inline", "true"}}, {}},
        {"email_usr_cdr.htm", {"date", "total_calls", "total_duration", "total_idle"}, {}, {"history"},
         {"date", "total_calls", "total_duration"}, {{"inline", "true"}, {"acd", "false"}}, {}},
        {"email_ivr_cdr.htm", {"date", "total_calls", "total_duration"}, {}, {"history"}, {},
         {{"inline", "true"}, {"acd", "false"}}, {}},
        {"email_queue.htm",
         {"date", "name", "num_talk", "redirect_waiting", "redirect_ringing", "redirect_anonymous",
          "hangup_waiting", "hangup_ringing", "user_interaction", "reason_soap", "reason_other", "total_ivr",
          "total_ring", "total_talk", "total_hold", "total_idle", "avg_ivr", "avg_ring", "avg_talk", "avg_hold",
          "avg_idle", "total_calls", "total_completed"},
         {}, {"calls", "agents"}, {"name", "date", "total_calls", "num_talk"}, {{"inline", "true"}}, {}},
        {"email_acd_connect.htm", {"from", "to", "cmc", "name"}, {}, {}, {}, {}, {}},
        {"email_confstat.htm", {"conference"}, {}, {"participants"}, {}, {}, {}},
        {"email_dom_status.htm",
         {"domain", "date", "total", "extensions", "attendants", "conferences", "orbits", "hunts", "acds",
          "callingcards", "hoots", "srvflags", "ivrnodes", "colines", "registrations"},
         {}, {}, {}, {}, {}},
        {"email_billing.htm", {"month", "year", "currency", "domain", "name", "total"}, {}, {"table"}, {}, {}, {}},
    };
    return all;
}

// A value that would open an element, an entity, a quoted attribute and a
// header line of its own if it went in raw; the name in brackets finds it.
std::string hostile(const std::string& name)
{
    return "[" + name + "]<b data-injected=\"1\">&amp;\"q'\r\nBcc: evil@example.test";
}
// The same as a browser shows it: the line break as a line feed.
std::string shown_as(const std::string& name)
{
    return "[" + name + "]<b data-injected=\"1\">&amp;\"q'\nBcc: evil@example.test";
}

// This binary keeps the real settings writer (the wired server tests save
// through it), so the values are put into the store directly.
void set_registry_value(setting which, const str& value)
{
    std::vector<str> values(registry_count);
    copy_registry_values(values.data());
    values[number_of(which)] = value;
    store_registry_values(values.data());
}

std::string recipient(size_t index)
{
    return "t" + std::to_string(index + 1) + "@example.test";
}

struct composed {
    std::string title;
    std::vector<std::string> sms;
    std::vector<std::string> other_captures;
};

class email_templates : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("mailtpl"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override
    {
        REQUIRE_NAMESPACE(*ns);
        ASSERT_TRUE(ns->enter());
        mutex_guard guard(ctrl_run_mutex);
        saved_hooks = mail_lookup_hooks;
        saved_watch = run_server_hooks.watch_clients;
        saved_serve = run_server_hooks.serve_clients;
        join_clients();
        builtin_web_file_path = str((std::filesystem::path(VANTREL_BINARY).parent_path() / "vantrel.dat").c_str());
        read_builtin_web_files();
        run_server_hooks.watch_clients = watch_email_clients;
        run_server_hooks.serve_clients = serve_email_clients;
        set_registry_value(setting::c2d_root, str("https://pbx.example.test"));
    }

    void TearDown() override
    {
        sink.stop(SIGKILL);
        {
            mutex_guard guard(ctrl_run_mutex);
            email_clients().clear();
            mail_lookup_hooks = saved_hooks;
            builtin_web_files.files.clear();
            builtin_web_file_path = str("vantrel.dat");
            run_server_hooks.watch_clients = saved_watch;
            run_server_hooks.serve_clients = saved_serve;
            for (setting which : {setting::email_smtp, setting::c2d_root}) set_registry_value(which, str());
        }
        if (ns != nullptr) ns->leave();
    }

    // Renders the template as its sender does and queues the e-mail; the
    // title and the captured entries are kept for the comparison.
    static composed compose_and_send(const template_case& c, size_t index) REQUIRES(ctrl_run_mutex)
    {
        email_variables variables = {{"lang", "en"}, {"user", "40"}, {"narrow", "true"},
                                     {"email_source", "pbx@example.test"}};
        for (const auto* names : {&c.shown, &c.hidden})
            for (const char* name : *names) variables[str(name)] = value_of(hostile(name));
        for (const char* name : c.rows)
            variables[str(name)] = str("<tr><td>") + text_to_html(value_of(hostile(name))) + "</td></tr>\r\n";
        for (const auto& [name, value] : c.switches) variables[value_of(name)] = value_of(value);

        str stamp;
        const str text = mail_lookup_hooks.get_web_file(str(c.file), stamp, 0, 0);
        email_headers headers;
        const str html = render_email_template(text, variables, str(c.file), headers);
        composed result;
        result.title = text_of(get_html_title(html));
        for (const auto& [name, value] : headers)
            (name == "sms" ? result.sms : result.other_captures).push_back(text_of(value));
        std::erase_if(headers, [](const auto& pair) { return pair.first == "sms"; });

        const str encoded = base64_encode(utf8_to_char_refs(html), 18);
        const str images = variables[str("images")].trim(str(" "));
        str body;
        if (images.empty()) {
            set_email_header(str("Content-Type"), str("text/html;charset=\"utf-8\""), headers, true);
            set_email_header(str("Content-Transfer-Encoding"), str("base64"), headers, true);
            body = encoded;
        } else {
            const str boundary = mime_boundary();
            body = "This is a multi-part message in MIME format.\r\n";
            mime_add_boundary(body, boundary);
            mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
            mime_add_content(body, str("text/html;charset=\"utf-8\""), encoded, true);
            for (int n = 0;; n++) {
                const str picture = images.word(n, str(" "));
                if (picture.empty()) break;
                mime_add_boundary(body, boundary);
                mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
                mime_add_header(body, str("Content-Id"), str("<") + picture + ">");
                mime_add_content(body, str("image/png"), base64_encode(web_pages::get_file(picture), 18), true);
            }
            mime_end_boundary(body, boundary);
            set_email_header(str("Content-Type"),
                             str::sprintf("multipart/related;boundary=\"%s\"", str::make_arg(boundary)), headers,
                             true);
        }
        set_email_header(str("Subject"), get_html_title(html), headers, false);
        EXPECT_TRUE(send_email(0, str("Templates <pbx@example.test>"), value_of(recipient(index)), body, headers))
            << c.file;
        return result;
    }

    static network_namespace* ns;
    mail_lookup_duties saved_hooks;
    void (*saved_watch)() = nullptr;
    void (*saved_serve)() = nullptr;
    working_folder folder;
    peer_process sink;
};

network_namespace* email_templates::ns = nullptr;

TEST_F(email_templates, each_reaches_the_sink_parses_and_shows_its_values_as_text)
{
    REQUIRE_PEER("/usr/bin/python3");
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    const std::filesystem::path store = folder.folder / "store";
    const std::filesystem::path out = VANTREL_MAIL_SCREENSHOTS;
    std::filesystem::create_directories(store);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const std::string sink_log = (folder.folder / "sink.jsonl").string();
    const int port = free_tcp_port();
    ASSERT_TRUE(start_ready_peer(sink, ns->name,
                                 {"/usr/bin/python3", VANTREL_SOURCE_DIR "/tests/support/smtp_sink.py",
                                  std::to_string(port), sink_log, "--store", store.string()},
                                 (folder.folder / "sink.out").string()))
        << read_text(folder.folder / "sink.out.err");
    set_registry_value(setting::email_smtp, value_of("127.0.0.1:" + std::to_string(port)));

    std::vector<composed> sent;
    int sent_before = 0;
    {
        mutex_guard guard(ctrl_run_mutex);
        sent_before = emails_sent();
        for (size_t i = 0; i < cases().size(); i++) {
            ASSERT_FALSE(web_pages::get_file(str(cases()[i].file)).empty()) << cases()[i].file << " is not shipped";
            sent.push_back(compose_and_send(cases()[i], i));
        }
    }
    const int count = int(cases().size());
    ASSERT_TRUE(pump_until([&]() REQUIRES(ctrl_run_mutex) { return emails_sent() == sent_before + count; },
                           seconds(60)));
    ASSERT_TRUE(pump_until([&]() REQUIRES(ctrl_run_mutex) { return email_clients().empty(); }, seconds(10)));

    const std::string report = command_output("/usr/bin/python3 " VANTREL_SOURCE_DIR
                                              "/tests/wiring/email_render_check.py " + store.string() + " " +
                                              sink_log + " " + out.string() + " 2>&1");
    ASSERT_EQ(report.find("error"), std::string::npos) << report;

    // Each mail is found by its recipient, whatever order the sink saw.
    std::map<std::string, int> by_recipient;
    for (int n = 1; n <= count; n++) by_recipient[read_text(out / (std::to_string(n) + ".rcpt"))] = n;
    for (size_t i = 0; i < cases().size(); i++) {
        const template_case& c = cases()[i];
        SCOPED_TRACE(c.file);
        ASSERT_EQ(by_recipient.count(recipient(i) + "\n"), 1u);
        const std::string n = std::to_string(by_recipient[recipient(i) + "\n"]);
        const auto file = [&](const char* kind) { return read_text(out / (n + "." + kind)); };

        // The subject is the page's title as plain text: a value reads as
        // itself, its line break a blank; it never ends the header or starts
        // another.
        EXPECT_FALSE(sent[i].title.empty());
        EXPECT_EQ(file("subject"), sent[i].title);
        EXPECT_EQ(sent[i].title.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(sent[i].title.find("&#"), std::string::npos);
        const bool multipart = !c.pictures.empty();
        EXPECT_EQ(file("headers"), multipart ? "Content-Type\nSubject\nFrom\nTo\nDate\nMessage-ID\nMIME-Version\n"
                                             : "Content-Type\nContent-Transfer-Encoding\nSubject\nFrom\nTo\nDate\n"
                                               "Message-ID\nMIME-Version\n");
        EXPECT_EQ(file("defects"), "");

        std::string parts = "text/html|\n";
        for (const char* picture : c.pictures) parts += std::string("image/png|<") + picture + ">\n";
        EXPECT_EQ(file("parts"), parts);

        // Text messages: the captured entries only, with the escaped values
        // and no raw markup; nothing else goes to the header list.
        EXPECT_TRUE(sent[i].other_captures.empty());
        EXPECT_EQ(sent[i].sms.size(), c.sms.empty() ? 0u : 1u);
        for (const char* name : c.sms) {
            ASSERT_FALSE(sent[i].sms.empty());
            EXPECT_NE(sent[i].sms[0].find(text_of(text_to_html(value_of(hostile(name))))), std::string::npos)
                << name;
        }
        for (const std::string& text : sent[i].sms) EXPECT_EQ(text.find("<b "), std::string::npos);

        // The browser shows every value as text and made no element of one.
        const std::string shown = file("shown");
        EXPECT_EQ(file("injected"), "0");
        EXPECT_EQ(file("html").find("{ssi"), std::string::npos);
        for (const auto* names : {&c.shown, &c.rows})
            for (const char* name : *names) EXPECT_NE(shown.find(shown_as(name)), std::string::npos) << name;
        for (const char* name : c.hidden)
            EXPECT_EQ(file("html").find("[" + std::string(name) + "]"), std::string::npos) << name;
        EXPECT_TRUE(std::filesystem::file_size(out / (n + ".png")) > 1000);
    }
}

}  // namespace

namespace {

// The sections a switch variable shows or hides, rendered from the shipped
// files without sending: the right text for each value, and the rest of the
// page (its closing line) whatever the value, so that no section is left
// open.
TEST(email_template_sections, each_switch_shows_only_its_section_and_closes_it)
{
    mutex_guard guard(ctrl_run_mutex);
    const mail_lookup_duties saved = mail_lookup_hooks;
    join_clients();
    builtin_web_file_path = str((std::filesystem::path(VANTREL_BINARY).parent_path() / "vantrel.dat").c_str());
    read_builtin_web_files();
    struct {
        const char* file;
        const char* variable;
        const char* value;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    } sections[] = {
        {"email_voicemail.htm", "transscript", "true", {"Transcript:", "[text]"}, {}},
        {"email_voicemail.htm", "transscript", "false", {}, {"Transcript:", "[text]"}},
        {"email_voicemail.htm", "vmail_style", "attach", {"The recording is attached."}, {}},
        {"email_voicemail.htm", "vmail_style", "plain", {}, {"The recording is attached."}},
        {"email_voicemail.htm", "vmail_option", "delete", {"removed from your mailbox"}, {"marked as heard"}},
        {"email_voicemail.htm", "vmail_option", "read", {"marked as heard"}, {"removed from your mailbox"}},
        {"email_voicemail.htm", "vmail_option", "", {}, {"marked as heard", "removed from your mailbox"}},
        {"email_cdr.htm", "inline", "true", {"[history]"}, {"is attached"}},
        {"email_cdr.htm", "inline", "false", {"The list of calls is attached."}, {"[history]"}},
        {"email_usr_cdr.htm", "inline", "true", {"[history]"}, {"is attached"}},
        {"email_usr_cdr.htm", "inline", "false", {"The list of calls is attached."}, {"[history]"}},
        {"email_ivr_cdr.htm", "inline", "true", {"[history]"}, {"is attached"}},
        {"email_ivr_cdr.htm", "inline", "false", {"The list of calls is attached."}, {"[history]"}},
        {"email_queue.htm", "inline", "true", {"[calls]", "[agents]"}, {"is attached"}},
        {"email_queue.htm", "inline", "false", {"The list of calls is attached.", "[agents]"}, {"[calls]"}},
    };
    for (const auto& c : sections) {
        SCOPED_TRACE(std::string(c.file) + " " + c.variable + "=" + c.value);
        email_variables variables = {{"lang", "en"}, {"text", "[text]"}, {"history", "<tr><td>[history]</td></tr>"},
                                     {"calls", "<tr><td>[calls]</td></tr>"}, {"agents", "<tr><td>[agents]</td></tr>"}};
        variables[str(c.variable)] = str(c.value);
        str stamp;
        email_headers headers;
        const std::string html = text_of(render_email_template(
            mail_lookup_hooks.get_web_file(str(c.file), stamp, 0, 0), variables, str(c.file), headers));
        for (const char* text : c.present) EXPECT_NE(html.find(text), std::string::npos) << text;
        for (const char* text : c.absent) EXPECT_EQ(html.find(text), std::string::npos) << text;
        EXPECT_NE(html.find("sent automatically by your phone system.</p>"), std::string::npos);
        EXPECT_EQ(html.substr(html.size() - 7), "</html>");
    }
    mail_lookup_hooks = saved;
    builtin_web_files.files.clear();
    builtin_web_file_path = str("vantrel.dat");
}

// The voicemail mail names the domain by its display name and address, or
// by its address alone where it has no display name: never an empty name
// before the address in brackets.
TEST_F(email_templates, the_voicemail_names_a_domain_without_a_display_name_by_its_address)
{
    mutex_guard guard(ctrl_run_mutex);
    str stamp;
    const str text = mail_lookup_hooks.get_web_file(str("email_voicemail.htm"), stamp, 0, 0);
    for (const auto& [display, shown] : {std::pair{"Office", ">Office (pbx.example.com)</td>"},
                                         std::pair{"", ">pbx.example.com</td>"}}) {
        SCOPED_TRACE(display);
        email_variables variables = {{"lang", "en"}, {"dom-adr", "pbx.example.com"}, {"dom-name", display},
                                     {"dom-named", *display ? "true" : "false"}};
        email_headers headers;
        const std::string html = text_of(render_email_template(text, variables, str("email_voicemail.htm"), headers));
        EXPECT_NE(html.find(shown), std::string::npos) << html;
        if (!*display) {
            EXPECT_EQ(html.find("(pbx.example.com)"), std::string::npos) << html;
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
