// Booked conferences through the started vantrel: at start the call-outs of
// a booking still under way are scheduled again and placed at the next
// check, while a booking that has ended calls nobody; a booking with
// recording on is recorded once a caller comes in with its PIN, and the
// room's page goes on listing it. A booking of a time already over is
// refused in words; a room whose PIN a restore without passphrase left out
// stays closed, named on the Backup page, until it has a PIN again; so does
// one read in from another domain's archive made without passphrase, which
// no SOAP DBSet opens and which a second import of the archive does not
// count as made again.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

int64_t unix_seconds()
{
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string booking_row(const char* name, int64_t start, int64_t end, const char* numbers)
{
    return "<row><id>3</id><name>" + std::string(name) + "</name><upin>111111</upin><mpin>222222</mpin><start>" +
           std::to_string(start) + "</start><end>" + std::to_string(end) +
           "</end><moderator>1</moderator><numbers>" + numbers +
           "</numbers><initiate_call>true</initiate_call><status>pending</status></row>";
}

// A room of the domain with the number and conference columns given, as
// account 3 and conference row 1 of a working folder.
void write_room(const std::filesystem::path& dir, int domain, const std::string& number, const std::string& columns)
{
    const std::string owner = std::to_string(domain);
    write_text(dir / "users/3.xml",
               "<row><alias>3</alias><domain>" + owner + "</domain><type>conferences</type><id>1</id></row>");
    write_text(dir / "users/index.txt", "4");
    write_text(dir / "user_alias/3.xml", "<row><user>3</user><domain>" + owner + "</domain><name>" + number + "</name></row>");
    write_text(dir / "user_alias/index.txt", "4");
    write_table_rows(dir, "conferences", {"<row>" + columns + "</row>"});
}

// Room 800 of domain 1, a scheduled "Board room" with the extra columns
// given.
void write_room_800(const std::filesystem::path& dir, const std::string& more_columns)
{
    write_room(dir, 1, "800", "<name>Board room</name><type>scheduled</type>" + more_columns);
}

class conference_booking : public namespace_suite<conference_booking> {
public:
    static constexpr const char* namespace_tag = "confbook";

protected:
    // 40 calls room 800, types the PIN by INFO, streams a tone for the
    // seconds given and hangs up; whether sipp saw every answer it waited for.
    bool call_room(const std::string& pin, int seconds_in_room, const std::string& room = "800",
                   const std::string& password = "secret40-Xq")
    {
        const std::string offer =
            "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
            "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
        const sipp_caller caller{"40", room, offer};
        std::string steps = caller.start() + sipp_recv(200) + caller.request("ACK", 2, true);
        int cseq = 3;
        for (char key : pin)
            steps += "  <pause milliseconds=\"200\"/>\n" +
                     caller.request("INFO", cseq++, true, 0, "application/dtmf-relay",
                                    std::string("Signal=") + key + "\r\nDuration=160\r\n") +
                     sipp_recv(200);
        const std::filesystem::path tone = pbx.folder.folder / "tone.al";
        {
            std::string alaw;
            for (int i = 0; i < 8000; i++)
                alaw += char(prompt_finder::linear_to_alaw(int16_t(8000 * std::sin(2 * M_PI * 440 * i / 8000.0))));
            write_text(tone, alaw);
        }
        steps += "  <nop>\n    <action>\n      <exec rtp_stream=\"" + tone.string() + ",-1,8\"/>\n    </action>\n"
                 "  </nop>\n  <pause milliseconds=\"" + std::to_string(seconds_in_room * 1000) + "\"/>\n" +
                 "  <nop>\n    <action>\n      <exec rtp_stream=\"pause\"/>\n    </action>\n  </nop>\n" +
                 caller.request("BYE", cseq, true) + sipp_recv(200);
        const std::filesystem::path scenario = pbx.folder.folder / "room.xml";
        write_text(scenario, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"room\">\n" + steps +
                                 "</scenario>\n");
        const std::string output = ns->run(
            "sipp 127.0.0.1:5060 -sf " + scenario.string() + " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 16200 "
            "-au 40 -ap " + password + " -auth_uri " + room + "@pbx.example.test -m 1 -nostdin -timeout 40s -timeout_error "
            "-trace_err -error_file " + (pbx.folder.folder / "sipp_errors.txt").string() + " >/dev/null 2>&1; echo $?");
        return output.find('0') == 0;
    }

    // 40 calls the room and is turned away before any answer; the final
    // response's line as sipp received it, empty when none came.
    std::string refused_call(const std::string& room, const std::string& password)
    {
        const sipp_caller caller{"40", room, sipp_pcmu_offer()};
        const std::string steps = caller.start() + sipp_recv(403) + caller.request("ACK", 2, true, 3);
        const std::filesystem::path scenario = pbx.folder.folder / "refused.xml";
        write_text(scenario, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"refused\">\n" +
                                 steps + "</scenario>\n");
        const std::filesystem::path trace = pbx.folder.folder / "refused_messages.txt";
        ns->run("sipp 127.0.0.1:5060 -sf " + scenario.string() + " -t u1 -i 127.0.0.1 -p 5074 -mi 127.0.0.1 -mp 16300 "
                "-au 40 -ap " + password + " -auth_uri " + room + "@pbx.example.test -m 1 -nostdin -timeout 30s "
                "-timeout_error -trace_msg -message_file " + trace.string() + " >/dev/null 2>&1");
        const std::string seen = read_text(trace);
        const size_t line = seen.find("SIP/2.0 403");
        return line == std::string::npos ? std::string() : seen.substr(line, seen.find_first_of("\r\n", line) - line);
    }

    started_pbx pbx;
};


}  // namespace

TEST_F(conference_booking, a_start_rearms_only_the_booking_still_ahead)
{
    const int64_t now = unix_seconds();
    pbx.prepare = [&](const std::filesystem::path& dir) {
        // Room 800, booked by extension 40: once for an hour that has passed,
        // once for an hour that began a minute ago.
        write_room_800(dir, "");
        write_table_rows(dir, "schedules",
                         {booking_row("Finished", now - 7200, now - 3600, "5550140"),
                          booking_row("Running", now - 60, now + 3600, "5550141")});
    };
    ASSERT_TRUE(pbx.start(*ns, "<log_event_app>9</log_event_app><pw_pass>not-empty-here</pw_pass>"))
        << read_text(pbx.log);

    // Both entries would be due at once, the finished booking's first: once
    // the running one has called out, the finished one was not re-armed.
    ASSERT_TRUE(wait_until(
        [&] { return read_text(pbx.log).find("Conference: Running (40@pbx.example.test) calling") != std::string::npos; },
        seconds(60)))
        << read_text(pbx.log);
    const std::string log = read_text(pbx.log);
    EXPECT_EQ(log.find("Conference: Finished"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "Conference: Running"), 1) << log;
}

// The booking's moderator PIN brings the caller into the booking's own
// conference, which is recorded to the booking's file; the room's page, opened
// after another account's, lists the booking with the recording's player.
TEST_F(conference_booking, a_recorded_booking_is_recorded_from_the_call_and_stays_listed)
{
    const int64_t now = unix_seconds();
    pbx.prepare = [&](const std::filesystem::path& dir) {
        write_room_800(dir, "<intro>none</intro>");
        write_table_rows(dir, "schedules",
                         {"<row><id>3</id><name>Recorded review</name><upin>111111</upin><mpin>222222</mpin><start>" +
                          std::to_string(now - 60) + "</start><end>" + std::to_string(now + 3600) +
                          "</end><moderator>3</moderator><record>true</record><status>pending</status></row>"});
        write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<log_event_app>9</log_event_app><pw_pass>not-empty-here</pw_pass>"
                               "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"))
        << read_text(pbx.log);
    ASSERT_TRUE(wait_for_tcp_listener(*ns, 8080));

    ASSERT_TRUE(call_room("222222", 3)) << read_text(pbx.folder.folder / "sipp_errors.txt") << read_text(pbx.log);
    // GSM frames of 65 bytes for every 40 ms: more than a second's worth
    // after the RIFF head once the call has ended and the file is closed.
    const std::filesystem::path recording = pbx.dir / "recordings/conferenceb1.wav";
    ASSERT_TRUE(wait_until(
        [&] { return std::filesystem::exists(recording) && std::filesystem::file_size(recording) > 60 + 25 * 65; },
        seconds(20)))
        << (std::filesystem::exists(recording) ? std::filesystem::file_size(recording) : 0) << "\n"
        << read_text(pbx.log);
    EXPECT_EQ(read_text(recording).substr(0, 4), "RIFF");

    // The domain's administrator looks at extension 40's page, then at the
    // room's.
    const std::string jar = (pbx.folder.folder / "dadm.jar").string();
    const std::string web = "-H 'Host: pbx.example.test' http://127.0.0.1:8080";
    ASSERT_TRUE(log_in_with_jar(*ns, jar, web, "dadm", "dom-pw"));
    curl_with_jar(*ns, jar, "-o /dev/null " + web + "'/dom_account.htm?id=1'");
    const std::string room = curl_with_jar(*ns, jar, web + "'/dom_account.htm?id=3'");
    const size_t all = room.find("id=\"all_booking_table\"");
    ASSERT_NE(all, std::string::npos) << room;
    EXPECT_NE(room.find("Recorded review", all), std::string::npos) << room.substr(all, 1500);
    const size_t mine = room.find("id=\"booking_table\"");
    ASSERT_NE(mine, std::string::npos) << room;
    EXPECT_NE(room.find("playback.wav?conf=1", mine), std::string::npos) << room.substr(mine, 1500);
}

// The room's page refuses a booking whose time is over, in words, and keeps
// nothing of it. Room 801 asks for a PIN: after a restore of an archive made
// without passphrase its PIN is gone, and the room stays closed instead of
// letting anyone in. The Backup page names it and extension 40, whose
// password was left out too; with a new password 40 calls again and is
// refused by the room, and with a new PIN the room takes the call.
TEST_F(conference_booking, a_past_booking_is_refused_and_a_room_without_its_pin_stays_closed)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sipp");
    const std::string super_password = "restore-Root-Pw7";
    pbx.prepare = [&](const std::filesystem::path& dir) {
        std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
        write_room_800(dir, "<intro>none</intro>");
        write_text(dir / "users/4.xml", "<row><alias>4</alias><domain>1</domain><type>conferences</type><id>2</id></row>");
        write_text(dir / "users/index.txt", "5");
        write_text(dir / "user_alias/4.xml", "<row><user>4</user><domain>1</domain><name>801</name></row>");
        write_text(dir / "user_alias/index.txt", "5");
        write_table_rows(dir, "conferences",
                         {"<row><name>Board room</name><type>scheduled</type><intro>none</intro></row>",
                          "<row><name>Team room</name><pin>1234</pin><intro>none</intro></row>"});
        write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<log_event_app>9</log_event_app><pw_user>admin</pw_user><pw_pass>" +
                                   text_of(md5_hex(value_of(super_password))) +
                                   "</pw_pass><ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"))
        << read_text(pbx.log);
    ASSERT_TRUE(wait_for_tcp_listener(*ns, 8080));

    const std::string jar = (pbx.folder.folder / "dadm.jar").string();
    const std::string web = "-H 'Host: pbx.example.test' http://127.0.0.1:8080";
    ASSERT_TRUE(log_in_with_jar(*ns, jar, web, "dadm", "dom-pw"));
    const std::string token = form_token(curl_with_jar(*ns, jar, web + "'/dom_account.htm?id=3'"));
    ASSERT_FALSE(token.empty());
    const std::string booked =
        curl_with_jar(*ns, jar, "-L --data token=" + token + " --data addconf=true --data room=800 --data name=Lapsed "
                                "--data-urlencode date=1/2/2020 --data start=10:00 --data end=11:00 " + web +
                                "/dom_account.htm");
    EXPECT_NE(booked.find("time is already over"), std::string::npos) << booked;
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "schedules/1.xml")) << read_text(pbx.dir / "schedules/1.xml");

    // The super administrator makes a backup without passphrase and
    // restores it.
    const std::string base = "http://127.0.0.1:8080";
    const std::string admin_jar = (pbx.folder.folder / "admin.jar").string();
    const std::string admin_token = log_in_for_token(*ns, admin_jar, base, "admin", super_password, "/reg_backup.htm");
    ASSERT_FALSE(admin_token.empty()) << read_text(pbx.log);
    const std::filesystem::path archive = pbx.folder.folder / "open.tar";
    curl_with_jar(*ns, admin_jar, "-o " + archive.string() + " " + base + "/pbx.tar");
    ASSERT_GT(std::filesystem::file_size(archive), 0u);
    const std::string restored =
        curl_with_jar(*ns, admin_jar, "-L -F token=" + admin_token + " -F savetar=1 -F tar=@" + archive.string() +
                                          " -F passphrase= " + base + "/reg_backup.htm");
    const size_t told = restored.find("id=\"restore_set_anew\"");
    ASSERT_NE(told, std::string::npos) << restored << read_text(pbx.log);
    const std::string notice = restored.substr(told, restored.find("</div>", told) - told);
    EXPECT_NE(notice.find("801@pbx.example.test"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("800@pbx.example.test"), std::string::npos) << notice;
    EXPECT_NE(notice.find("40@pbx.example.test"), std::string::npos) << notice;
    // The mark outlives the restart: it is in the room's row file.
    EXPECT_NE(read_text(pbx.dir / "conferences/2.xml").find("<secrets_out>pin</secrets_out>"), std::string::npos)
        << read_text(pbx.dir / "conferences/2.xml");

    // Nobody may clear the mark from outside; a new password for 40 and
    // then a new PIN for the room are set through REST.
    const auto rest = [&](const std::string& account, const std::string& body) {
        return ns->run("curl -s --max-time 20 -u admin:" + super_password + " -X POST -d '" + body + "' " + base +
                       "/rest/domain/pbx.example.test/user_settings/" + account);
    };
    EXPECT_NE(rest("801", R"({"secrets_out":""})").find("only the server"), std::string::npos);
    EXPECT_EQ(rest("40", R"({"password":"Fresh-Sip-Pw7x"})"), "{}");
    EXPECT_EQ(refused_call("801", "Fresh-Sip-Pw7x"), "SIP/2.0 403 Room Closed Until A New PIN Is Set")
        << read_text(pbx.log);
    EXPECT_EQ(rest("801", R"({"pin":"4321"})"), "{}");
    EXPECT_TRUE(call_room("4321", 1, "801", "Fresh-Sip-Pw7x"))
        << read_text(pbx.folder.folder / "sipp_errors.txt") << read_text(pbx.log);
    EXPECT_EQ(read_text(pbx.dir / "conferences/2.xml").find("secrets_out"), std::string::npos)
        << read_text(pbx.dir / "conferences/2.xml");
}

// Room 801 of the second domain asks for PINs. Its domain, exported
// without a passphrase and read into the first domain on the Backup page,
// brings the room without them: the import names it as refusing every
// caller, the Backup page, the account list and the room's page keep saying
// so at every view, nobody clears the mark over SOAP DBSet, and the room
// turns 40 away until it has a PIN again. A second import of the archive
// makes nothing and counts nothing as made.
TEST_F(conference_booking, a_pin_room_read_from_a_domain_archive_without_passphrase_stays_closed_until_its_pin_is_set)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sipp");
    const std::string super_password = "import-Root-Pw7";
    pbx.prepare = [&](const std::filesystem::path& dir) {
        std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
        add_second_domain(dir);
        write_room(dir, 2, "801", "<name>Team room</name><pin>4321</pin><upin>1234</upin><intro>none</intro>");
        write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<log_event_app>9</log_event_app><pw_user>admin</pw_user><pw_pass>" +
                                   text_of(md5_hex(value_of(super_password))) +
                                   "</pw_pass><ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                                   "<soap_trusted_ip>127.0.0.1</soap_trusted_ip>"))
        << read_text(pbx.log);
    ASSERT_TRUE(wait_for_tcp_listener(*ns, 8080));
    const std::string base = "http://127.0.0.1:8080";
    const std::string jar = (pbx.folder.folder / "admin.jar").string();
    const std::string token = log_in_for_token(*ns, jar, base, "admin", super_password, "/reg_backup.htm");
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);

    const std::filesystem::path archive = pbx.folder.folder / "other.tar";
    curl_with_jar(*ns, jar, "-o " + archive.string() + " --data 'token=" + token +
                                "&domain=2&passphrase=&passphrase_repeat=' " + base + "/domain.tar");
    ASSERT_GT(std::filesystem::file_size(archive), 0u);
    EXPECT_EQ(read_text(archive).find("4321"), std::string::npos);
    // The Backup page as it tells the import's end: at once for an archive
    // read within the request, else at a later view once the job is done.
    const auto import_archive = [&] {
        std::string page = curl_with_jar(*ns, jar, "-L -F token=" + token + " -F importdomain=true -F domain=1 -F archive=@" +
                                                       archive.string() + " -F passphrase= " + base + "/reg_backup.htm");
        wait_until(
            [&] {
                if (page.find("id=\"domain_import_done\"") != std::string::npos) return true;
                page = curl_with_jar(*ns, jar, base + "/reg_backup.htm");
                return false;
            },
            seconds(30), milliseconds(200));
        return page;
    };
    const auto notice = [](const std::string& page, const std::string& id) {
        const size_t at = page.find("id=\"" + id + "\"");
        return at == std::string::npos ? std::string() : page.substr(at, page.find("</div>", at) - at);
    };
    const std::string closed = "801@pbx.example.test: refuses every caller until its PIN is set";

    const std::string imported = import_archive();
    EXPECT_NE(notice(imported, "domain_import_done").find("801 (refuses every caller until its PIN is set)"),
              std::string::npos)
        << imported << read_text(pbx.log);
    EXPECT_NE(notice(imported, "restore_set_anew").find(closed), std::string::npos) << imported;
    // Not said once: every view of the Backup page lists it.
    EXPECT_NE(notice(curl_with_jar(*ns, jar, base + "/reg_backup.htm"), "restore_set_anew").find(closed),
              std::string::npos);

    // The account list and the room's page, as the domain's administrator
    // sees them, say it beside the room.
    const std::string web = "-H 'Host: pbx.example.test' " + base;
    const std::string dadm_jar = (pbx.folder.folder / "dadm.jar").string();
    ASSERT_TRUE(log_in_with_jar(*ns, dadm_jar, web, "dadm", "dom-pw"));
    const std::string list = curl_with_jar(*ns, dadm_jar, web + "/dom_accounts_list.txt");
    std::smatch room;
    ASSERT_TRUE(std::regex_search(list, room, std::regex("\\{\"id\":([0-9]+),\"account\":\"801\"[^}]*\\}"))) << list;
    EXPECT_NE(room.str(0).find("\"closed\":\"refuses every caller until its PIN is set\""), std::string::npos)
        << room.str(0);
    const std::string room_page = curl_with_jar(*ns, dadm_jar, web + "'/dom_account.htm?id=" + room.str(1) + "'");
    EXPECT_NE(room_page.find("id=\"room_closed_words\">refuses every caller until its PIN is set<"), std::string::npos)
        << room_page;

    // The mark is in the room's row file, and SOAP DBSet may not clear it,
    // not even for the super administrator.
    std::string mark_file;
    for (const auto& entry : std::filesystem::directory_iterator(pbx.dir / "conferences"))
        if (read_text(entry.path()).find("<secrets_out>pin upin</secrets_out>") != std::string::npos)
            mark_file = entry.path().string();
    ASSERT_FALSE(mark_file.empty()) << read_text(pbx.log);
    const std::string conference_row = std::filesystem::path(mark_file).stem().string();
    const std::filesystem::path soap_body = pbx.folder.folder / "dbset.xml";
    write_text(soap_body, "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                          "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><DBSet>"
                          "<Table>conferences</Table><Index>" + conference_row +
                          "</Index><Column><Name>secrets_out</Name><Value></Value></Column></DBSet>"
                          "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
    const std::string fault = ns->run("curl -s --max-time 20 -w '\\n%{http_code}' -H 'Content-Type: text/xml' "
                                      "--data-binary @" + soap_body.string() + " " + base + "/soap");
    EXPECT_EQ(fault.substr(fault.rfind('\n') + 1), "500") << fault;
    EXPECT_NE(fault.find("only the server"), std::string::npos) << fault;
    EXPECT_NE(read_text(mark_file).find("<secrets_out>pin upin</secrets_out>"), std::string::npos)
        << read_text(mark_file);

    EXPECT_EQ(refused_call("801", "secret40-Xq"), "SIP/2.0 403 Room Closed Until A New PIN Is Set")
        << read_text(pbx.log);
    const std::string set = ns->run("curl -s --max-time 20 -u admin:" + super_password +
                                    " -X POST -d '{\"pin\":\"4321\"}' " + base +
                                    "/rest/domain/pbx.example.test/user_settings/801");
    EXPECT_EQ(set, "{}");
    EXPECT_TRUE(call_room("4321", 1, "801"))
        << read_text(pbx.folder.folder / "sipp_errors.txt") << read_text(pbx.log);
    // The PIN set is taken off the mark; the participants' PIN, still not
    // given, stays on it.
    EXPECT_NE(read_text(mark_file).find("<secrets_out>upin</secrets_out>"), std::string::npos) << read_text(mark_file);
    EXPECT_EQ(curl_with_jar(*ns, jar, base + "/reg_backup.htm").find("id=\"restore_set_anew\""), std::string::npos);

    // The same archive again: nothing is made, the room is there already.
    const std::string again = import_archive();
    const std::string done = notice(again, "domain_import_done");
    EXPECT_NE(done.find("id=\"domain_import_made\">0<"), std::string::npos) << again;
    EXPECT_NE(done.find("id=\"domain_import_made_list\"></pre>"), std::string::npos) << done;
    EXPECT_NE(notice(again, "domain_import_present").find("801"), std::string::npos) << again;
}

}  // namespace VANTREL_TEST_FILE_ID
