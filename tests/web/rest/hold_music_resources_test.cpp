// Hold-music sources by scope: a domain administrator lists, adds, changes
// and deletes only his domain's sources; deleting a file source removes its
// file in the hold-music folder and nothing outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json/json.h"
#include "db/schema.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class hold_music_resources : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        std::filesystem::create_directories("audio_moh");
    }
    std::string root() { return basic("root", "root-pw"); }
    std::string domain_admin() { return basic("dadm", "dom-pw"); }
    std::string domain_moh() { return "/rest/domain/pbx.example.test/moh"; }

    int add_source(const char* name, const char* type, const char* file, int owner) REQUIRES(ctrl_run_mutex)
    {
        const int row = mohs.add(false);
        mohs.set(row, mohs_col::name, str(name), false);
        mohs.set(row, mohs_col::type, str(type), false);
        mohs.set(row, mohs_col::file, str(file), false);
        if (owner != 0) mohs.set(row, mohs_col::domain, str(owner, 1), false);
        return row;
    }
};

TEST_F(hold_music_resources, each_scope_lists_its_own_rows)
{
    EXPECT_EQ(body_of(rest("GET", domain_moh(), domain_admin())), "{\"maxsize\":16777216}");
    const int system_row = add_source("System", "file", "system.wav", 0);
    const int own = add_source("Ours", "file", "ours.wav", domain);
    const int foreign = add_source("Theirs", "stream", "", other_domain);
    EXPECT_EQ(body_of(rest("GET", domain_moh(), domain_admin())),
              "{\"maxsize\":16777216,\"" + std::to_string(own) +
                  "\":{\"name\":\"Ours\",\"file\":\"ours.wav\",\"type\":\"file\",\"domain\":\"" +
                  std::to_string(domain) + "\"}}");
    const json all(value_of(body_of(rest("GET", "/rest/system/moh", root()))));
    EXPECT_EQ(all.get_map().size(), 4);
    EXPECT_EQ(all.member_object(str(system_row, 1)).member_string(str("domain")), "");
    EXPECT_EQ(all.member_object(str(foreign, 1)).member_string(str("type")), "stream");
    EXPECT_EQ(status_of(rest("GET", "/rest/system/moh", domain_admin())), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("GET", "/rest/domain/other.example.test/moh", domain_admin())),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("PATCH", domain_moh(), domain_admin())), "HTTP/1.1 404 notfound");
}

// A source of a domain the super administrator hid is, for another system
// administrator, not there: not listed, not changed, not deleted, and no
// source is given to that domain; the super administrator reaches it.
TEST_F(hold_music_resources, a_hidden_domains_sources_are_not_there_for_another_system_administrator)
{
    domains.set(other_domain, domains_col::visible, str("false"), false);
    const std::string sysadm = basic("sysadm", "sys-pw");
    const int own = add_source("Ours", "file", "ours.wav", domain);
    const int hidden = add_source("Theirs", "stream", "", other_domain);
    const int missing = hidden + 10;
    const json listed(value_of(body_of(rest("GET", "/rest/system/moh", sysadm))));
    EXPECT_TRUE(listed.has_object(str(own, 1)));
    EXPECT_FALSE(listed.has_object(str(hidden, 1)));
    const auto path = [](int row) { return "/rest/system/moh/" + std::to_string(row); };
    // Each answered as the missing one is: nothing stored, in words.
    const std::string hidden_put = rest("PUT", path(hidden), sysadm, R"({"name":"Changed"})");
    EXPECT_EQ(status_of(hidden_put), "HTTP/1.1 404 notfound");
    EXPECT_EQ(body_of(hidden_put), R"({"error":"no such hold music source; nothing was stored"})");
    EXPECT_EQ(hidden_put, rest("PUT", path(missing), sysadm, R"({"name":"Changed"})"));
    EXPECT_EQ(body_of(rest("DELETE", path(hidden), sysadm)), body_of(rest("DELETE", path(missing), sysadm)));
    EXPECT_EQ(mohs.get(hidden, mohs_col::name), "Theirs");
    EXPECT_FALSE(mohs.exists(missing));
    rest("PUT", path(own), sysadm, "{\"domain\":\"" + std::to_string(other_domain) + "\"}");
    EXPECT_EQ(mohs.get(own, mohs_col::domain).to_int(), domain);
    EXPECT_TRUE(json(value_of(body_of(rest("GET", "/rest/system/moh", root())))).has_object(str(hidden, 1)));
    rest("PUT", path(hidden), root(), R"({"name":"Changed"})");
    EXPECT_EQ(mohs.get(hidden, mohs_col::name), "Changed");
}

TEST_F(hold_music_resources, a_domain_administrator_adds_and_changes_only_his_domain_s_sources)
{
    // The installation's shared file, which a domain's source may play.
    add_source("Shared", "file", "jazz.wav", 0);
    const std::string added = body_of(rest("POST", domain_moh(), domain_admin(),
                                           "{\"name\":\"Jazz\",\"type\":\"file\",\"file\":\"jazz.wav\","
                                           "\"domain\":\"" + std::to_string(other_domain) + "\",\"extra\":1}"));
    const int row = std::stoi(added);
    EXPECT_EQ(text_of(mohs.get(row, mohs_col::name)), "Jazz");
    EXPECT_EQ(text_of(mohs.get(row, mohs_col::file)), "jazz.wav");
    // The domain is the administrator's, whatever the body says.
    EXPECT_EQ(mohs.get(row, mohs_col::domain).to_int(), domain);

    // Names that climb or point into another folder are refused in words,
    // and nothing of the change is stored.
    for (const char* file : {"../pbx.xml", "sub/x.wav", "/etc/passwd"}) {
        const std::string refused = rest("PUT", domain_moh() + "/" + added, domain_admin(),
                                         std::string("{\"file\":\"") + file + "\",\"name\":\"Other\"}");
        EXPECT_EQ(status_of(refused), "HTTP/1.1 400 Bad Request") << file;
        EXPECT_NE(body_of(refused).find("nothing was stored"), std::string::npos) << refused;
        EXPECT_EQ(text_of(mohs.get(row, mohs_col::file)), "jazz.wav") << file;
    }
    // Members that are no strings are ignored.
    EXPECT_EQ(body_of(rest("PUT", domain_moh() + "/" + added, domain_admin(), R"({"name":7})")), added);
    EXPECT_EQ(text_of(mohs.get(row, mohs_col::name)), "Jazz");

    const int foreign = add_source("Theirs", "file", "theirs.wav", other_domain);
    EXPECT_EQ(status_of(rest("PUT", domain_moh() + "/" + std::to_string(foreign), domain_admin(), "{\"name\":\"Mine\"}")),
              "HTTP/1.1 404 notfound");
    EXPECT_EQ(text_of(mohs.get(foreign, mohs_col::name)), "Theirs");
    EXPECT_EQ(body_of(rest("DELETE", domain_moh() + "/" + std::to_string(foreign), domain_admin())), "0");
    EXPECT_TRUE(mohs.exists(foreign));

    // The system administrator may move a source.
    rest("PUT", "/rest/system/moh/" + std::to_string(foreign), root(), "{\"domain\":\"\"}");
    EXPECT_EQ(text_of(mohs.get(foreign, mohs_col::domain)), "");
}

TEST_F(hold_music_resources, deleting_a_file_source_removes_its_file_and_no_other)
{
    std::ofstream("audio_moh/jazz.wav") << "RIFF";
    std::ofstream("audio_moh/stream.wav") << "RIFF";
    std::ofstream("outside.wav") << "RIFF";
    const int file_source = add_source("Jazz", "file", "jazz.wav", domain);
    const int stream = add_source("Radio", "stream", "stream.wav", domain);
    const int climbing = add_source("Bad", "file", "../outside.wav", domain);
    for (int row : {file_source, stream, climbing})
        EXPECT_EQ(body_of(rest("DELETE", domain_moh() + "/" + std::to_string(row), domain_admin())),
                  std::to_string(row));
    EXPECT_EQ(mohs.size(), 0);
    EXPECT_FALSE(std::filesystem::exists("audio_moh/jazz.wav"));
    EXPECT_TRUE(std::filesystem::exists("audio_moh/stream.wav"));
    EXPECT_TRUE(std::filesystem::exists("outside.wav"));
    EXPECT_EQ(body_of(rest("DELETE", domain_moh() + "/abc", domain_admin())), "0");
}

TEST_F(hold_music_resources, a_domain_source_takes_no_file_of_the_system_or_another_domain)
{
    // The folder is shared: deleting a source that named another owner's
    // file would delete that file.
    const char* const files[] = {"theirs.wav", "noise.wav", "ours.wav"};
    for (const char* file : files) std::ofstream(std::string("audio_moh/") + file) << "RIFF";
    add_source("Theirs", "file", "theirs.wav", other_domain);
    const int own = add_source("Ours", "file", "ours.wav", domain);
    auto post = [&](const std::string& file) REQUIRES(ctrl_run_mutex) {
        return body_of(rest("POST", domain_moh(), domain_admin(),
                            R"({"name":"Mine","type":"file","file":")" + file + "\"}"));
    };
    // Another domain's file, a file no source names (the system's) and a
    // name no file has yet, which a later upload could take: refused in
    // words, no source made.
    const int sources = mohs.size();
    for (const char* file : {"theirs.wav", "noise.wav", "new.wav"}) {
        const std::string refused = rest("POST", domain_moh(), domain_admin(),
                                         R"({"name":"Mine","type":"file","file":")" + std::string(file) + "\"}");
        EXPECT_EQ(status_of(refused), "HTTP/1.1 403 Permission Denied") << file;
        EXPECT_NE(body_of(refused).find("neither this source's nor the installation's shared one"),
                  std::string::npos)
            << refused;
        EXPECT_EQ(mohs.size(), sources) << file;
        EXPECT_TRUE(file == std::string("new.wav") || std::filesystem::exists(std::string("audio_moh/") + file))
            << file;
    }
    // A file the domain's own sources name, or the installation's shared
    // one; removing a source that plays it leaves it to the others.
    add_source("Shared", "file", "noise.wav", 0);
    for (const char* file : {"ours.wav", "noise.wav"}) {
        const std::string id = post(file);
        EXPECT_EQ(text_of(mohs.get(std::stoi(id), mohs_col::file)), file);
        EXPECT_EQ(body_of(rest("DELETE", domain_moh() + "/" + id, domain_admin())), id);
        EXPECT_TRUE(std::filesystem::exists(std::string("audio_moh/") + file)) << file;
    }
    // The system administrator places any file.
    rest("PUT", "/rest/system/moh/" + std::to_string(own), root(), R"({"file":"theirs.wav"})");
    EXPECT_EQ(text_of(mohs.get(own, mohs_col::file)), "theirs.wav");
    for (const char* file : files) std::filesystem::remove(std::string("audio_moh/") + file);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
