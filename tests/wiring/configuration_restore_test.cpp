// The configuration archive restored through the upload form of a started
// vantrel, posted by curl as a browser posts it: an archive GNU tar made in
// the old V7 layout replaces the table folders and is loaded; files outside
// the table folders stay; an archive with a name that leaves the working
// directory changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the restore form needs the packed web files"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";
const std::string super_password = "restore-Root-Pw7";

class configuration_restore : public namespace_suite<configuration_restore> {
public:
    static constexpr const char* namespace_tag = "restore";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
        };
        return pbx.start_web(*ns, "<pw_user>admin</pw_user><pw_pass>" + text_of(md5_hex(value_of(super_password))) +
                                      "</pw_pass>");
    }
    std::string curl(const std::string& arguments)
    {
        return curl_with_jar(*ns, (pbx.folder.folder / "admin.jar").string(), arguments);
    }
    std::string log_in()
    {
        return log_in_for_token(*ns, (pbx.folder.folder / "admin.jar").string(), base, "admin", super_password,
                                "/reg_domains.htm");
    }
    static std::string status_of(const std::string& output) { return output.substr(output.rfind('\n') + 1); }
    std::string post_archive(const std::string& token, const std::filesystem::path& archive)
    {
        return curl("-F token=" + token + " -F savetar=1 -F tar=@" + archive.string() + " " + base + "/reg_index.htm");
    }

    started_pbx pbx;
};

TEST_F(configuration_restore, a_v7_archive_from_gnu_tar_replaces_the_table_folders)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string token = log_in();
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);

    // The archive: the running settings and users, a new address book row,
    // and no row 2 of the users folder.
    const std::filesystem::path stage = pbx.folder.folder / "stage";
    std::filesystem::create_directories(stage / "adrbook");
    std::filesystem::copy_file(pbx.dir / "pbx.xml", stage / "pbx.xml");
    for (const char* table : {"domains", "domain_alias", "users", "user_alias", "extensions"})
        std::filesystem::copy(pbx.dir / table, stage / table);
    std::filesystem::remove(stage / "users/2.xml");
    write_text(stage / "adrbook/1.xml", "<row><domain>1</domain><first>Restored</first></row>");
    write_text(stage / "adrbook/index.txt", "2");
    ASSERT_TRUE(std::filesystem::exists(pbx.dir / "users/2.xml"));
    ASSERT_TRUE(run_quietly("cd " + stage.string() +
                            " && tar --format=v7 -cf ../restore.tar pbx.xml adrbook domains domain_alias users "
                            "user_alias extensions"));
    write_text(pbx.dir / "notes.xml", "not in any archive");

    // First an archive one of whose names climbs out: nothing changes.
    const std::string make_bad =
        "python3 -c 'import io, tarfile\n"
        "t = tarfile.open(\"bad.tar\", \"w\", format=tarfile.USTAR_FORMAT)\n"
        "i = tarfile.TarInfo(\"adrbook/1.xml\"); i.size = 6; t.addfile(i, io.BytesIO(b\"<row/>\"))\n"
        "i = tarfile.TarInfo(\"../escaped.xml\"); i.size = 6; t.addfile(i, io.BytesIO(b\"<row/>\"))\n"
        "t.close()'";
    ASSERT_TRUE(run_quietly("cd " + pbx.folder.folder.string() + " && " + make_bad));
    EXPECT_EQ(status_of(post_archive(token, pbx.folder.folder / "bad.tar")), "200");
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find("This is not a tar file ../escaped.xml") !=
                                        std::string::npos; },
                           std::chrono::seconds(5), std::chrono::milliseconds(20)))
        << read_text(pbx.log);
    EXPECT_FALSE(std::filesystem::exists(pbx.folder.folder / "escaped.xml"));
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "adrbook/1.xml"));
    EXPECT_TRUE(std::filesystem::exists(pbx.dir / "users/2.xml"));

    EXPECT_EQ(status_of(post_archive(token, pbx.folder.folder / "restore.tar")), "200");
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find("Configuration: Successfully loaded configuration") !=
                                        std::string::npos; },
                           std::chrono::seconds(5), std::chrono::milliseconds(20)))
        << read_text(pbx.log);
    EXPECT_EQ(read_text(pbx.dir / "adrbook/1.xml"), "<row><domain>1</domain><first>Restored</first></row>");
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "users/2.xml"));
    EXPECT_EQ(read_text(pbx.dir / "users/1.xml"), read_text(stage / "users/1.xml"));
    EXPECT_EQ(read_text(pbx.dir / "notes.xml"), "not in any archive");

    // The restarted server still serves the logged-in administrator.
    EXPECT_TRUE(wait_until([&] { return status_of(curl(base + "/reg_domains.htm")) == "200"; },
                           std::chrono::seconds(10), std::chrono::milliseconds(100)));

    // An archive without the settings file keeps the settings as they are.
    const std::string settings = read_text(pbx.dir / "pbx.xml");
    ASSERT_TRUE(run_quietly("cd " + stage.string() + " && tar --format=v7 -cf ../tables.tar adrbook"));
    EXPECT_EQ(status_of(post_archive(token, pbx.folder.folder / "tables.tar")), "200");
    EXPECT_TRUE(wait_until([&] { return count_of(read_text(pbx.log), "Configuration: Successfully loaded configuration") ==
                                        2; },
                           std::chrono::seconds(5), std::chrono::milliseconds(20)));
    EXPECT_EQ(read_text(pbx.dir / "pbx.xml"), settings);
    EXPECT_EQ(read_text(pbx.dir / "adrbook/1.xml"), "<row><domain>1</domain><first>Restored</first></row>");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
