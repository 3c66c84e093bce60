// What a domain administrator of a started vantrel reaches through curl and
// the cookie jar of its login: every AJAX action of the admin pages answers,
// each XML answer passes xmllint, and none of them names an account, service
// flag, dial plan, trunk or template of the other domain; hold music is
// played to who administers its domain only, and file names that climb out
// of the audio folders ("../pbx.xml") play nothing and show nothing of the
// settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/prompt_finder.h"
#include "tests/support/started_pbx.h"
#include "tests/support/xml_lint.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the page access tests need the packed fixture templates"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string web = "-H 'Host: pbx.example.test' http://127.0.0.1:8080";

class admin_page_access : public namespace_suite<admin_page_access> {
public:
    static constexpr const char* namespace_tag = "pageaccess";

protected:
    void TearDown() override { pbx.server.stop(); }

    // Two domains with the same kinds of rows: pbx.example.test (40, 41,
    // the service flag "night", the plan "Office" over the trunk "Ours & Co",
    // hold music "hold_a") and other.example.test ("zed", "theirflag", the
    // plan "Theirs" over "Their trunk", hold music "hold_b" and one named
    // "../pbx.xml"); an administrator of each.
    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            write_table_rows(dir, "domains",
                             {"<row><name>pbx.example.test</name><country_code>1</country_code>"
                              "<area_code>978</area_code></row>",
                              "<row><name>other.example.test</name></row>"});
            write_text(dir / "domain_alias/3.xml", "<row><domain>2</domain><name>other.example.test</name></row>");
            write_text(dir / "domain_alias/index.txt", "4");
            write_text(dir / "users/3.xml", "<row><alias>3</alias><domain>2</domain><type>extensions</type><id>3</id>"
                                            "</row>");
            write_text(dir / "users/4.xml", "<row><alias>4</alias><domain>2</domain><type>srvflags</type><id>1</id>"
                                            "</row>");
            write_text(dir / "users/5.xml", "<row><alias>5</alias><domain>1</domain><type>srvflags</type><id>2</id>"
                                            "</row>");
            write_text(dir / "users/index.txt", "6");
            write_text(dir / "user_alias/3.xml", "<row><user>3</user><domain>2</domain><name>zed</name></row>");
            write_text(dir / "user_alias/4.xml", "<row><user>4</user><domain>2</domain><name>theirflag</name></row>");
            write_text(dir / "user_alias/5.xml", "<row><user>5</user><domain>1</domain><name>night</name></row>");
            write_text(dir / "user_alias/index.txt", "6");
            write_text(dir / "extensions/3.xml", "<row><first_name>Zed</first_name><display_name>Zulu</display_name>"
                                                 "</row>");
            write_text(dir / "extensions/index.txt", "4");
            write_table_rows(dir, "srvflags", {"<row><display>Their flag</display></row>",
                                               "<row><display>Night &amp; &lt;Day&gt;</display></row>"});
            write_table_rows(dir, "trunks", {"<row><name>Ours &amp; Co</name><domain>1</domain></row>",
                                             "<row><name>Their trunk</name><domain>2</domain></row>"});
            write_table_rows(dir, "dial_plan", {"<row><name>Office</name><domain>1</domain></row>",
                                                "<row><name>Theirs</name><domain>2</domain></row>"});
            write_table_rows(dir, "dial_plan_entry",
                             {"<row><id>1</id><preference>10</preference><trunk>1</trunk><pattern>9*</pattern></row>",
                              "<row><id>2</id><preference>10</preference><trunk>2</trunk><pattern>*</pattern></row>"});
            write_table_rows(dir, "webpages", {"<row><name>tpl.htm</name><domain>2</domain><content>THEIR PAGE"
                                               "</content></row>"});
            write_table_rows(dir, "admins",
                             {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>",
                              "<row><name>badm</name><domain>2</domain><password>other-pw</password></row>"});
            prompt_finder::tone_prompt_set music;
            music.add(dir / "audio_moh", "hold_a", 300);
            music.add(dir / "audio_moh", "hold_b", 300);
            write_table_rows(dir, "mohs", {"<row><name>A</name><file>hold_a.wav</file><domain>1</domain></row>",
                                           "<row><name>B</name><file>hold_b.wav</file><domain>2</domain></row>",
                                           "<row><name>C</name><file>../pbx.xml</file><domain>2</domain></row>"});
        };
        return pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                              "<pw_pass>not-empty-here</pw_pass><languages_web>en de</languages_web>") &&
               wait_until([&] { return ns->run("ss -H -lnt").find(":8080 ") != std::string::npos; },
                          std::chrono::seconds(10), std::chrono::milliseconds(50));
    }

    std::string jar(const std::string& login) const
    {
        return (pbx.folder.folder / (login.substr(0, login.find('@')) + ".jar")).string();
    }
    // curl in the namespace with the login's cookie jar; the body, then a
    // line with the status code.
    std::string curl(const std::string& login, const std::string& arguments)
    {
        return curl_with_jar(*ns, jar(login), arguments);
    }
    bool log_in(const std::string& account, const std::string& password)
    {
        return log_in_with_jar(*ns, jar(account), web, account, password);
    }

    struct answer {
        std::string status;
        std::string body;
    };
    answer get(const std::string& login, const std::string& path)
    {
        const std::string output = curl(login, web + "/" + path);
        const size_t end = output.rfind('\n');
        return {output.substr(end + 1), output.substr(0, end)};
    }
    // What python's wave module makes of the file the URL gives: channels,
    // sample width and rate, or the name of the error it raised.
    std::string wave_of(const std::string& login, const std::string& path)
    {
        const std::string file = (pbx.folder.folder / "fetched.wav").string();
        curl(login, "-o " + file + " " + web + "/" + path);
        return ns->run("python3 -c 'import sys,wave\ntry:\n w=wave.open(sys.argv[1])\n"
                       " print(w.getnchannels(), w.getsampwidth(), w.getframerate())\n"
                       "except Exception as e:\n print(type(e).__name__)' " +
                       file);
    }

    started_pbx pbx;
};


TEST_F(admin_page_access, every_ajax_action_answers_for_the_administrators_own_domain_only)
{
    for (const char* peer : {"curl", "xmllint"}) REQUIRE_PEER(peer);
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in("dadm", "dom-pw"));

    // Every action of the router, each way a page asks it. "has" must be in
    // the body; an XML answer must pass xmllint.
    const struct {
        std::string query;
        const char* status;
        const char* has;
        bool xml;
    } cases[] = {
        {"verify_agents&accounts=40%2041", "200", "<code>200</code>", true},
        {"verify_agents&accounts=40%20zed", "200", "<code>404</code>", true},
        {"verify_extension&extension=41", "200", "<code>200</code>", true},
        {"verify_extension&extension=zed", "200", "<code>404</code>", true},
        {"verify_service_flag&service_flag=night", "200", "<code>200</code>", true},
        {"verify_service_flag&service_flag=theirflag", "200", "<code>404</code>", true},
        {"search_suggest&extension=4", "200", "<N>41</N>", true},
        {"search_suggest&extension=z", "200", "<ResultSet>", true},
        {"search_suggest&autoattendant=a", "200", "<ResultSet>", true},
        {"search_suggest&conference=c", "200", "<ResultSet>", true},
        {"search_suggest&serviceflag=n", "200", "Night &amp; &lt;Day&gt;", true},
        {"search_suggest&serviceflag=t", "200", "<ResultSet>", true},
        {"search_suggest&ivr=i", "200", "<ResultSet>", true},
        {"search_suggest&speed=8", "200", "<ResultSet>", true},
        {"search_suggest&adrbook=z", "200", "<ResultSet>", true},
        {"search_suggest&accounts=z", "200", "<ResultSet>", true},
        {"search_suggest&accounts=t", "200", "<ResultSet>", true},
        {"search_suggest", "404", "", false},
        // The live queue views show the queue the session watches; this one
        // watches none.
        {"acd_agents", "404", "", false},
        {"acd_calls&c=talking&r=ringing&w=waiting", "404", "", false},
        // Calls are placed by POST only.
        {"csta&cmd=MakeCall", "404", "", false},
        // Bare texts the page scripts read as they are.
        {"get_user_id&user=41", "200", "2", false},
        {"get_user_id&user=zed", "200", "", false},
        {"get_user_type&user=night", "200", "srvflags", false},
        {"get_user_type&user=theirflag", "200", "", false},
        {"dialplan_test&dialplan=Office&input=9123", "200", "<trunk>Ours &amp; Co</trunk>", true},
        {"dialplan_test&dialplan=Theirs&input=123", "200", "<ResultSet></ResultSet>", true},
        {"load_template&page=tpl.htm&domain=2", "404", "", false},
        {"load_template&page=tpl.htm", "200", "<resultSet>", true},
        {"load_translation&page=dom_index.htm&lang=en", "200", "", false},
        {"no_such_action", "404", "", false},
    };
    for (const auto& c : cases) {
        const answer got = get("dadm", "'ajax.htm?action=" + c.query + "'");
        EXPECT_EQ(got.status, c.status) << c.query << "\n" << got.body;
        if (got.status != "200") continue;
        if (std::string(c.has).empty()) {
            EXPECT_TRUE(got.body.empty()) << c.query << "\n" << got.body;
        } else {
            EXPECT_NE(got.body.find(c.has), std::string::npos) << c.query << "\n" << got.body;
        }
        if (c.xml) {
            EXPECT_TRUE(xmllint_accepts(got.body)) << c.query << "\n" << got.body;
        }
        // Nothing of the other domain, unless the query itself named it.
        for (const char* theirs : {"zed", "Zed", "Zulu", "theirflag", "Their", "THEIR PAGE"}) {
            if (c.query.find(theirs) == std::string::npos) {
                EXPECT_EQ(got.body.find(theirs), std::string::npos) << c.query << ": " << theirs << "\n" << got.body;
            }
        }
    }
}

TEST_F(admin_page_access, hold_music_plays_to_its_domains_administrator_and_names_stay_in_their_folders)
{
    for (const char* peer : {"curl", "python3"}) REQUIRE_PEER(peer);
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in("dadm", "dom-pw"));
    ASSERT_TRUE(log_in("badm@other.example.test", "other-pw"));

    const std::string played = "1 2 8000\n";
    EXPECT_EQ(wave_of("dadm", "'audio.wav?type=moh&id=1'"), played);
    EXPECT_EQ(wave_of("badm", "'audio.wav?type=moh&id=2'"), played);
    // Each administrator hears no hold music of the other domain: what
    // comes is no RIFF file (wave's own error).
    EXPECT_EQ(wave_of("badm", "'audio.wav?type=moh&id=1'"), "Error\n");
    EXPECT_EQ(wave_of("dadm", "'audio.wav?type=moh&id=2'"), "Error\n");

    // Names that climb out of the folders, given as a parameter or stored in
    // a row, neither play nor show the settings file.
    for (const char* path : {"'playback.wav?file=../pbx.xml'", "'playback.wav?file=..%2Fpbx.xml'",
                             "'audio.wav?type=moh&id=3'", "'audio.wav?file=../pbx.xml'",
                             "'playrec.wav?file=../pbx.xml'", "'message.wav?msg=../pbx.xml'",
                             "'dom_index.htm?file=../pbx.xml'", "'ajax.htm?action=load_template&page=../pbx.xml'"}) {
        for (const char* login : {"dadm", "badm"}) {
            const answer got = get(login, path);
            EXPECT_EQ(got.body.find("pw_pass"), std::string::npos) << login << " " << path << "\n" << got.body;
            EXPECT_EQ(got.body.find("not-empty-here"), std::string::npos) << login << " " << path;
            EXPECT_NE(got.body.substr(0, 4), "RIFF") << login << " " << path;
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
