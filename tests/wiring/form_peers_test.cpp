// Forms of the administration pages against real phones, through the
// started vantrel: each form is posted with curl as a one-request
// administrator login (the credentials stand for the page's token). A saved
// key list reaches a registered sipp phone with a check-sync; an access
// list entry for 127.0.0.3 silences a sipp there until it is deleted, and
// one for every source is refused; an instant message to "4*" reaches the
// two registered extensions.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const char* const admin_password = "form-peers";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"forms\">" + steps + "</scenario>\n";
}

class forms_with_peers : public namespace_suite<forms_with_peers> {
public:
    static constexpr const char* namespace_tag = "formpeers";

protected:
    void TearDown() override
    {
        pbx.server.stop();
        for (peer_process& phone : phones) phone.stop();
    }

    bool start(const std::string& settings = std::string())
    {
        return pbx.start(*ns, std::string("<pw_user>root</pw_user><pw_pass>") + md5_of(admin_password) +
                                  "</pw_pass>" + settings);
    }
    std::string md5_of(const std::string& text) const
    {
        const std::string out = ns->run("printf '%s' '" + text + "' | md5sum");
        return out.substr(0, 32);
    }
    // The form fields posted to the page as the one-request administrator
    // of the test data's domain; the page's status code (the test data
    // has no page files: the effects tell what the form did).
    std::string post_form(const std::string& page, const std::string& fields)
    {
        const std::string reply =
            ns->run("curl -s --max-time 20 -o /dev/null -w '%{http_code}' --data 'user=root&pass=" +
                    std::string(admin_password) + "&domain=pbx.example.test&file=" + page + "&" + fields +
                    "' http://127.0.0.1/post.htm");
        return reply;
    }
    // A phone at the port that answers every MESSAGE and NOTIFY with 200
    // and keeps what it got in its message file.
    void start_phone(int index, int port)
    {
        const std::filesystem::path file = pbx.folder.folder / ("phone" + std::to_string(port) + ".xml");
        write_text(file, scenario(R"(
  <recv request="MESSAGE" optional="true" next="1"/>
  <recv request="NOTIFY"/>
  <label id="1"/>
)" + sipp_answer_last()));
        ASSERT_TRUE(phones[index].start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file.string(), "-t", "u1", "-i",
                                         "127.0.0.1", "-p", std::to_string(port), "-nostdin", "-trace_msg",
                                         "-message_file", received_file(port).string()},
                                        (pbx.folder.folder / ("phone_out" + std::to_string(port))).string(),
                                        (pbx.folder.folder / ("phone_err" + std::to_string(port))).string()));
    }
    std::filesystem::path received_file(int port) const
    {
        return pbx.folder.folder / ("received" + std::to_string(port) + ".txt");
    }
    std::string received(int port) const
    {
        std::string text = read_text(received_file(port));
        std::erase(text, '\r');
        return text;
    }
    // One sipp run of the steps from the address and port; its exit code.
    int run_sipp(const std::string& name, const std::string& text, const std::string& address, int port,
                 const std::string& options)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, text);
        const std::string command = "sipp 127.0.0.1:5060 -sf " + file.string() + " -t u1 -i " + address + " -p " +
                                    std::to_string(port) + " -m 1 " + options +
                                    " -nostdin -timeout 4s -timeout_error -trace_err -error_file " +
                                    (pbx.folder.folder / (name + "_errors.txt")).string() + " >/dev/null 2>&1";
        const int status = std::system(ns->inside(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Registers the extension with its contact at the port; supported: a
    // Supported header's value, if any.
    void register_phone(const std::string& extension, const std::string& password, int contact_port,
                        const std::string& supported = std::string())
    {
        std::string steps = register_steps(extension, std::to_string(contact_port));
        if (!supported.empty()) {
            const std::string header = "Supported: " + supported + "\n";
            for (size_t at = steps.find("Max-Forwards: 70"); at != std::string::npos;
                 at = steps.find("Max-Forwards: 70", at + header.size() + 1))
                steps.insert(at, header);
        }
        ASSERT_EQ(run_sipp("register" + extension, scenario(steps), "127.0.0.1", 5080 + contact_port % 10,
                           "-au " + extension + " -ap " + password + " -auth_uri pbx.example.test"),
                  0)
            << read_text(pbx.folder.folder / ("register" + extension + "_errors.txt")) << read_text(pbx.log);
    }
    // Whether 40's REGISTER from the address gets through to its 200.
    bool answered(const std::string& address)
    {
        return run_sipp("probe", scenario(register_steps("40", "[local_port]")), address, 5090,
                        "-au 40 -ap secret40-Xq -auth_uri pbx.example.test") == 0;
    }

    started_pbx pbx;
    peer_process phones[2];
};

TEST_F(forms_with_peers, a_saved_key_list_reaches_the_registered_phone_with_a_check_sync)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("curl");
    REQUIRE_PEER("ss");
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_table_rows(dir, "button_lists", {"<row><name>desk1</name><domain>1</domain></row>"});
        write_table_rows(dir, "buttons",
                         {"<row><profile>1</profile><number>1</number><type>speed</type><parameter>0301</parameter>"
                          "</row>"});
        add_row_columns(dir / "extensions/1.xml", "<profile>1</profile>");
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_NO_FATAL_FAILURE(start_phone(0, 5074));
    ASSERT_NO_FATAL_FAILURE(register_phone("40", "secret40-Xq", 5074, "replaces, buttons-desk1"));
    ASSERT_TRUE(wait_until([&] { return received(5074).find("n=0301") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << received(5074) << read_text(pbx.log);
    const size_t registered = received(5074).size();

    post_form("dom_buttons_edit.htm", "savebutton=1&button=1&a0=2&b0=speed&c0=0302&l0=Desk");
    ASSERT_TRUE(wait_until([&] { return received(5074).find("Event: check-sync;reboot=false", registered) !=
                                        std::string::npos; },
                           seconds(10), milliseconds(100)))
        << received(5074).substr(registered) << read_text(pbx.log);
    const std::string after = received(5074).substr(registered);
    EXPECT_NE(after.find("Content-Type: application/x-buttons"), std::string::npos) << after;
    EXPECT_NE(after.find("n=0302"), std::string::npos) << after;
    EXPECT_NE(after.find("NOTIFY sip:40@"), std::string::npos) << after;
}

TEST_F(forms_with_peers, an_access_list_entry_silences_its_address_until_it_is_deleted)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("curl");
    REQUIRE_PEER("ss");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(answered("127.0.0.3")) << read_text(pbx.folder.folder / "probe_errors.txt");

    // Every source blocked is no entry the form takes.
    post_form("reg_access.htm", "addaccess=1&ip=0.0.0.0&netmask=0&type=false");
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "accesslist" / "1.xml"));
    EXPECT_TRUE(answered("127.0.0.3"));

    post_form("reg_access.htm", "addaccess=1&ip=127.0.0.3&netmask=32&type=false&comment=test");
    ASSERT_TRUE(std::filesystem::exists(pbx.dir / "accesslist" / "1.xml")) << read_text(pbx.log);
    EXPECT_NE(read_text(pbx.dir / "accesslist" / "1.xml").find("127.0.0.3"), std::string::npos);
    EXPECT_FALSE(answered("127.0.0.3"));
    EXPECT_TRUE(answered("127.0.0.1"));

    post_form("reg_access.htm", "da=1");
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "accesslist" / "1.xml"));
    EXPECT_TRUE(answered("127.0.0.3")) << read_text(pbx.log);
}

TEST_F(forms_with_peers, an_instant_message_to_a_pattern_reaches_both_registered_extensions)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("curl");
    REQUIRE_PEER("ss");
    // The sender, 42, has no phone of its own.
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_text(dir / "users/3.xml", "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
        write_text(dir / "users/index.txt", "4");
        write_text(dir / "user_alias/3.xml", "<row><user>3</user><domain>1</domain><name>42</name><display>42</display></row>");
        write_text(dir / "user_alias/index.txt", "4");
        write_text(dir / "extensions/3.xml", "<row><password>secret42-Yp</password></row>");
        write_text(dir / "extensions/index.txt", "4");
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_NO_FATAL_FAILURE(start_phone(0, 5074));
    ASSERT_NO_FATAL_FAILURE(start_phone(1, 5075));
    ASSERT_NO_FATAL_FAILURE(register_phone("40", "secret40-Xq", 5074));
    ASSERT_NO_FATAL_FAILURE(register_phone("41", "secret41-Zw", 5075));

    post_form("usr_im.htm", "account=42&sendim=1&im_dest=4*&im_msg=form+says+hello");
    for (int port : {5074, 5075}) {
        EXPECT_TRUE(wait_until([&] { return received(port).find("form says hello") != std::string::npos; },
                               seconds(10), milliseconds(100)))
            << port << ": " << received(port) << read_text(pbx.log);
        EXPECT_NE(received(port).find("sip:42@"), std::string::npos) << received(port);
    }
    EXPECT_EQ(count_of(received(5074), "form says hello"), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
