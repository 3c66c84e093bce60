// Configuration documents in the test's working folder: statuses that apply
// and that do not, rows written and removed, settings set and the ones
// locked, folders emptied only inside the working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/schema.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "web/soap/soap_config_load.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

class soap_config_load : public accounts_fixture {
protected:
    void apply(int status, const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        on_config_available(str("config"), str("cfg.example.test:443"), str(), status, str(body.c_str()),
                            http_headers());
    }
};

TEST_F(soap_config_load, documents_apply_only_with_a_success_status)
{
    const std::string document = "<?xml version=\"1.0\"?><cfg:Config xmlns:cfg=\"urn:c\"><cfg:SetEntry table=\"adrbook\" "
                                 "row=\"12x\"><Column name=\"name\">1</Column><column name=\"first\">A</column>"
                                 "<Column name=\"name\">2</Column></cfg:SetEntry></cfg:Config>"
                                 "<Config><SetEntry table=\"adrbook\" row=\"13\"><Column name=\"first\">B</Column>"
                                 "</SetEntry></Config>";
    for (int status : {199, 300, 404}) {
        apply(status, document);
        EXPECT_FALSE(adrbook.exists(12)) << status;
    }
    apply(204, document);
    EXPECT_EQ(adrbook.get(12, adrbook_col::first), str("A"));
    EXPECT_EQ(adrbook.get(12, adrbook_col::name), str("2"));
    EXPECT_EQ(adrbook.get(13, adrbook_col::first), str("B"));

    apply(200, "<Config><SetEntry table=\"adrbook\" row=\"12\"/><SetEntry table=\"adrbook\" row=\"0\">"
               "<Column name=\"first\">C</Column></SetEntry><SetEntry Table=\"adrbook\" row=\"13\"/></Config>");
    EXPECT_FALSE(adrbook.exists(12));
    EXPECT_TRUE(adrbook.exists(13));
    apply(200, "<Other><Config><DeleteTable table=\"adrbook\"/></Config></Other>"
               "<Config><DeleteTable table=\"webpages\"/></Config>");
    EXPECT_TRUE(adrbook.exists(13));
    apply(200, "<Config><DeleteTable table=\"adrbook\"/></Config>");
    EXPECT_FALSE(adrbook.exists(13));
}

TEST_F(soap_config_load, settings_are_set_except_the_ones_that_hand_over_the_server)
{
    const str trusted = registry_value(setting::soap_trusted_ip);
    const str admin_name = registry_value(setting::pw_user);
    apply(200, "<Config><SetSetting name=\"SOAP_Trusted_IP\">0.0.0.0/0</SetSetting>"
               "<SetSetting name=\"pw_user\">intruder</SetSetting>"
               "<SetSetting name=\"web_timeout\">77</SetSetting><SetSetting name=\"no_such\">1</SetSetting>"
               "</Config>");
    EXPECT_EQ(registry_value(setting::soap_trusted_ip), trusted);
    EXPECT_EQ(registry_value(setting::pw_user), admin_name);
    EXPECT_EQ(registry_value(setting::web_timeout), str("77"));
    for (int locked : {99, 100, 102, 117, 118}) EXPECT_TRUE(setting_locked_from_documents(locked)) << locked;
    EXPECT_FALSE(setting_locked_from_documents(98));
}

TEST_F(soap_config_load, folders_are_emptied_only_inside_the_working_directory)
{
    const fs::path outside = fs::temp_directory_path() / ("soap_outside_" + std::to_string(getpid()));
    touch(outside / "keep.txt");
    touch(outside / "sub" / "keep.txt");
    touch("recordings/a.wav");
    touch("recordings/.hidden");
    touch("recordings/sub/b.wav");
    touch("recordings/.git/c.wav");
    touch("x/keep.txt");
    fs::create_directory_symlink(outside, "recordings/link");
    for (const std::string& refused : {std::string("../x"), outside.string(), std::string("/tmp"), std::string(""),
                                       std::string("."), std::string("recordings/../x"), std::string("recordings/link"),
                                       // A link further up the path leads out just the same.
                                       std::string("recordings/link/sub")}) {
        apply(200, "<Config><DeleteDirectory>" + refused + "</DeleteDirectory></Config>");
        EXPECT_FALSE(delete_directory_files(str(refused.c_str()))) << refused;
    }
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "sub" / "keep.txt"));
    EXPECT_TRUE(fs::exists("x/keep.txt"));
    EXPECT_TRUE(fs::exists("recordings/a.wav"));

    apply(200, "<Config><DeleteDirectory>recordings/</DeleteDirectory></Config>");
    EXPECT_FALSE(fs::exists("recordings/a.wav"));
    EXPECT_FALSE(fs::exists("recordings/.hidden"));
    EXPECT_FALSE(fs::exists("recordings/sub/b.wav"));
    EXPECT_TRUE(fs::exists("recordings/sub"));
    EXPECT_TRUE(fs::exists("recordings/.git/c.wav"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    fs::remove_all(outside);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
