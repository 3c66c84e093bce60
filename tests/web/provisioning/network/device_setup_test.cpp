// Learnt devices and their remote set-up on a started vantrel: a crafted DHCP
// request of a known maker lists the phone for the system administrator
// (and for nobody less), a flood of made-up MACs stays within the bound, and
// a set-up request drives a fake device web interface (Python on 127.0.0.2)
// through its login, upload and form, binding the MAC to the extension; the
// gateways of both makes get their configuration and their restart, and a
// repeated set-up leaves one trunk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/web/provisioning/network/peer_log.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string web = "http://127.0.0.1:8080";
const std::string device_port = "8099";

// A DHCPREQUEST of that MAC asking for that address with a lease, sent to
// the monitor's port; then count more with made-up MACs of the same maker.
const char* const dhcp_sender = R"(
import socket, struct, sys, time
def request(mac, address):
    fixed = struct.pack("!BBBB", 1, 1, 6, 0) + b"\x12\x34\x56\x78" + b"\0" * 4 + b"\0" * 16
    fixed += mac + b"\0" * 10 + b"\0" * 192 + bytes([99, 130, 83, 99])
    options = bytes([53, 1, 3, 50, 4]) + socket.inet_aton(address) + bytes([51, 4, 0, 0, 14, 16, 255])
    return fixed + options
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(request(bytes.fromhex(sys.argv[1]), sys.argv[2]), ("127.0.0.1", 67))
for i in range(int(sys.argv[3])):
    s.sendto(request(bytes.fromhex("001565") + struct.pack("!I", i)[1:], "10.0.0.9"), ("127.0.0.1", 67))
    # Paced so that a main loop sharing a busy machine drains its socket: the
    # flood is the count of phones, not the speed they are sent at.
    if i % 50 == 49: time.sleep(0.01)
)";

class device_setup : public namespace_suite<device_setup> {
public:
    static constexpr const char* namespace_tag = "devsetup";

protected:
    void SetUp() override
    {
        namespace_suite::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        REQUIRE_PEER("curl");
        REQUIRE_PEER("python3");
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::create_directories(dir / "html");
            write_text(dir / "html/scan.xml",
                       "<scan-settings><scan mac=\"001565\">Yealink</scan><scan mac=\"00A0BA\">Patton</scan>"
                       "<scan mac=\"0004F2\">Odd &quot;Vendor&quot;</scan></scan-settings>");
            write_text(dir / "html/patton.cfg",
                       "[{dhcp-or-static-ip} {static-mask}|{static-gateway-line1}|{static-gateway-line2}]\n"
                       "ip {pbx-ip} port {pbx-port}\n{fxoline1}\n{fxoline2}\n{fxoline3}\n");
            write_text(dir / "html/ac.ini", "[SIP]\nProxyIP = {pbx-ip}:{pbx-port}\n");
            // The shipped pages, for the sign-in of the WebSocket pages.
            std::filesystem::copy_file(VANTREL_BUILTIN_FILES, dir / "vantrel.dat");
            add_row_columns(dir / "extensions" / "1.xml", "<web_pass>web40-pw</web_pass>");
            write_table_rows(dir, "admins",
                             {"<row><name>sysadm</name><password>sys-pw</password></row>",
                              "<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
        };
        ASSERT_TRUE(pbx.start_web(*ns, "<ip_dhcp_monitor>1</ip_dhcp_monitor><log_event_tftp>9</log_event_tftp>"
                                       "<log_event_webclient>9</log_event_webclient>"))
            << read_text(pbx.log);
        device_log = (pbx.folder.folder / "device.jsonl").string();
        ASSERT_TRUE(device.start({"ip", "netns", "exec", ns->name, "python3",
                                  VANTREL_SOURCE_DIR "/tests/web/provisioning/network/fake_device.py", "127.0.0.2",
                                  device_port, device_log},
                                 (pbx.folder.folder / "device_out.txt").string(),
                                 (pbx.folder.folder / "device_err.txt").string()));
        // Python's start alone took over 10 s on a busy machine.
        ASSERT_TRUE(wait_until([&] { return ns->run("ss -H -lnt").find("127.0.0.2:" + device_port) !=
                                            std::string::npos; },
                               busy_machine_bound, milliseconds(50)))
            << read_text(pbx.folder.folder / "device_err.txt");
    }
    void TearDown() override
    {
        device.stop(SIGKILL);
        pbx.server.stop();
    }

    // curl as that administrator: the body, then a line with the status.
    std::string rest(const std::string& credentials, const std::string& more) const
    {
        return ns->run("curl -s --max-time 20 -H 'Host: pbx.example.test' -u " + credentials +
                       " -w '\\n%{http_code}' " + more + " " + web + "/rest/system/prov_phones");
    }
    std::string post(const std::string& json) const
    {
        const std::string path = (pbx.folder.folder / "setup.json").string();
        std::ofstream(path) << json;
        return rest("sysadm:sys-pw", "-H 'Content-Type: application/json' --data-binary @" + path);
    }
    std::vector<std::string> device_requests() const { return peer_log_lines(device_log); }
    bool device_saw(size_t count) const { return peer_log_reaches(device_log, count, busy_machine_bound); }
    std::string requests_text() const { return peer_log_text(device_log); }

    started_pbx pbx;
    peer_process device;
    std::string device_log;
};

TEST_F(device_setup, a_dhcp_request_lists_the_phone_and_a_flood_stays_bounded)
{
    ns->run("python3 -c '" + std::string(dhcp_sender) + "' 001565a1b2c3 192.168.7.50 0");
    std::string listed;
    ASSERT_TRUE(wait_until([&] { listed = rest("sysadm:sys-pw", ""); return listed.find("192.168.7.50") !=
                                                                                   std::string::npos; },
                           busy_machine_bound))
        << listed << read_text(pbx.log);
    EXPECT_NE(listed.find("{\"vendor\":\"Yealink\",\"mac\":\"00:15:65:A1:B2:C3\",\"ip\":\"192.168.7.50\"}"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("\"domains\":[{\"id\":1,\"name\":\"pbx.example.test\"}]"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"users\":[{\"id\":1,\"name\":\"40\""), std::string::npos) << listed;
    EXPECT_EQ(listed.substr(listed.rfind('\n') + 1), "200");
    // A vendor text is written as a JSON string, whatever it holds.
    ns->run("python3 -c '" + std::string(dhcp_sender) + "' 0004f2000009 192.168.7.60 0");
    ASSERT_TRUE(wait_until([&] { listed = rest("sysadm:sys-pw", ""); return listed.find("192.168.7.60") !=
                                                                                   std::string::npos; },
                           busy_machine_bound));
    EXPECT_NE(listed.find("{\"vendor\":\"Odd \\\"Vendor\\\"\",\"mac\":\"00:04:F2:00:00:09\""), std::string::npos)
        << listed;
    // A domain administrator sees no device of any domain.
    const std::string refused = rest("dadm:dom-pw", "");
    EXPECT_EQ(refused, "\n403");

    ns->run("python3 -c '" + std::string(dhcp_sender) + "' 001565a1b2c4 192.168.7.51 10000");
    ASSERT_TRUE(wait_until([&] { return count_of(read_text(pbx.log), "is on address 10.0.0.9") >= 9000; },
                           seconds(180)));
    listed = rest("sysadm:sys-pw", "");
    const int devices = count_of(listed, "\"vendor\":");
    EXPECT_LE(devices, 1024);
    EXPECT_GE(devices, 1000);
}

TEST_F(device_setup, a_yealink_is_logged_into_given_its_wallpaper_and_form_and_bound)
{
    const std::string base = "http://127.0.0.2:" + device_port;
    const std::string answer =
        post("{\"vendor\":\"Yealink\",\"mac\":\"001565A1B2C3\",\"domain\":\"1\",\"extension\":\"1\","
             "\"url\":\"" + base + "/servlet?m=mod_data&p=login&q=login\",\"body\":\"username=admin&pwd=admin\","
             "\"url2\":\"" + base + "/servlet?p=account-register&q=write\",\"body2\":\"AccountEnable=1\","
             "\"content\":\"application/x-www-form-urlencoded\\r\\nX-Injected: 1\",\"cookie\":\"first=1\"}");
    EXPECT_EQ(answer, "{}\n200");
    ASSERT_TRUE(device_saw(3)) << requests_text() << read_text(pbx.log);
    const std::vector<std::string> requests = device_requests();
    EXPECT_NE(requests[0].find("\"path\": \"/servlet?m=mod_data&p=login&q=login\""), std::string::npos);
    EXPECT_NE(requests[0].find("\"cookie\": \"first=1\""), std::string::npos);
    EXPECT_NE(requests[0].find("\"body\": \"username=admin&pwd=admin\""), std::string::npos);
    // A CR LF in a value adds no header line of its own.
    EXPECT_NE(requests[0].find("\"type\": \"application/x-www-form-urlencodedX-Injected: 1\""), std::string::npos)
        << requests[0];
    EXPECT_NE(requests[1].find("uploadWallpaper"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("\"cookie\": \"JSESSIONID=fake-session-1\""), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("multipart/form-data; boundary=----WebKitFormBoundaryvgAy96Cu3k8LcEa2"),
              std::string::npos);
    EXPECT_NE(requests[2].find("\"path\": \"/servlet?p=account-register&q=write\""), std::string::npos);
    EXPECT_NE(requests[2].find("\"cookie\": \"JSESSIONID=fake-session-1\""), std::string::npos);
    EXPECT_NE(requests[2].find("\"body\": \"AccountEnable=1\""), std::string::npos);

    // The extension has the phone's MAC and waits for it.
    EXPECT_TRUE(wait_until(
        [&] {
            const std::string row = read_text(pbx.dir / "extensions/1.xml");
            return row.find("<mac>001565A1B2C3</mac>") != std::string::npos &&
                   row.find("<pnp_open>") != std::string::npos;
        },
        busy_machine_bound))
        << read_text(pbx.dir / "extensions/1.xml");
}

// What each phone make's sequence sends, request by request: each expected
// line holds texts the logged request must contain.
struct vendor_case {
    const char* name;
    std::string request;
    std::vector<std::vector<std::string>> expected;
};

TEST_F(device_setup, each_phone_make_gets_its_sequence_of_requests)
{
    const std::string base = "http://127.0.0.2:" + device_port;
    const std::string polycom_basic = "Basic UG9seWNvbTo0NTY=";
    const std::vector<vendor_case> cases = {
        {"kvir",
         "{\"vendor\":\"kvir\",\"url\":\"" + base + "/k-login\",\"body\":\"a=1\",\"url2\":\"" + base +
             "/k-apply\",\"body2\":\"b=2\"",
         {{"\"POST\", \"path\": \"/k-login\"", "\"body\": \"a=1\""},
          {"\"POST\", \"path\": \"/k-apply\"", "\"body\": \"b=2\""},
          {"\"POST\", \"path\": \"/k-apply\"", "\"body\": \"b=2\""},
          {"\"POST\", \"path\": \"/k-apply\"", "\"body\": \"b=2\""}}},
        {"Grandstream GET",
         "{\"vendor\":\"Grandstream\",\"url\":\"" + base + "/gs-get\",\"body\":\"GET\",\"url2\":\"" + base +
             "/gs-up\",\"cookie\":\"gsck\"",
         {{"\"GET\", \"path\": \"/gs-get\"", "\"cookie\": \"\\\"gsck\\\" type=admin; Version="},
          {"\"GET\", \"path\": \"/gs-up\""},
          {"\"GET\", \"path\": \"/manager?action=needapply\""},
          {"\"GET\", \"path\": \"/manager?action=reboot\""}}},
        {"Grandstream login",
         "{\"vendor\":\"Grandstream\",\"url\":\"" + base +
             "/cgi-bin/dologin\",\"body\":\"username=admin\",\"url2\":\"" + base +
             "/cgi-bin/api.values.post\",\"body2\":\"P270=1\"",
         {{"\"POST\", \"path\": \"/cgi-bin/dologin\"", "\"body\": \"username=admin\""},
          {"\"POST\", \"path\": \"/cgi-bin/api.values.post\"", "\"body\": \"P270=1&sid=S1\""},
          {"\"POST\", \"path\": \"/cgi-bin/api-sys_operation\"", "\"body\": \"request=REBOOT&sid=S1\""}}},
        {"Polycom",
         "{\"vendor\":\"Polycom\",\"url\":\"" + base + "/form-submit\",\"body\":\"x=1\",\"cookie\":\"Polycom:456\","
             "\"url2\":\"" + base + "/form-submit/Reboot\",\"body2\":\"Polycom:456\"",
         {{"\"POST\", \"path\": \"/form-submit\"", "\"cookie\": \"Authorization=" + polycom_basic + "\"",
           "\"authorization\": \"" + polycom_basic + "\""},
          {"\"POST\", \"path\": \"/form-submit/Reboot\"", "\"authorization\": \"" + polycom_basic + "\"",
           "\"length\": 0"}}},
        {"Linksys",
         "{\"vendor\":\"Linksys\",\"url\":\"" + base + "/admin/apply.cgi\",\"body\":\"s=1\",\"url2\":\"" + base +
             "/admin/reboot\"",
         {{"\"POST\", \"path\": \"/admin/apply.cgi\""}, {"\"GET\", \"path\": \"/admin/reboot\""}}},
        {"Cisco-ATA",
         "{\"vendor\":\"Cisco-ATA\",\"url\":\"" + base + "/ata/apply\",\"body\":\"s=2\",\"url2\":\"" + base +
             "/ata/reboot\"",
         {{"\"POST\", \"path\": \"/ata/apply\""}, {"\"GET\", \"path\": \"/ata/reboot\""}}},
    };
    size_t seen = 0;
    for (const vendor_case& c : cases) {
        EXPECT_EQ(post(c.request + ",\"mac\":\"0004F2000001\",\"domain\":\"1\",\"extension\":\"2\"}"), "{}\n200")
            << c.name;
        ASSERT_TRUE(device_saw(seen + c.expected.size())) << c.name << "\n" << requests_text();
        const std::vector<std::string> requests = device_requests();
        for (size_t i = 0; i < c.expected.size(); i++)
            for (const std::string& part : c.expected[i])
                EXPECT_NE(requests[seen + i].find(part), std::string::npos)
                    << c.name << " request " << i << " lacks " << part << "\n" << requests[seen + i];
        seen += c.expected.size();
    }
    // Nothing more came than each sequence sends.
    EXPECT_FALSE(wait_until([&] { return device_requests().size() > seen; }, seconds(2))) << requests_text();
}

TEST_F(device_setup, a_reported_answer_reaches_the_administrators_pages_only)
{
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null"), 0);
    peer_process pages;
    const std::string said = (pbx.folder.folder / "pages.txt").string();
    ASSERT_TRUE(pages.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3",
                             VANTREL_SOURCE_DIR "/tests/web/provisioning/network/setup_reports.py", "8080", "sysadm",
                             "sys-pw", "40@pbx.example.test", "web40-pw"},
                            said, said + ".err"));
    ASSERT_TRUE(wait_until([&] { return count_of(read_text(said), " open") == 2; }, busy_machine_bound))
        << read_text(said) << read_text(said + ".err");
    EXPECT_NE(read_text(said).find("sessions True True"), std::string::npos) << read_text(said);
    const std::string request = "{\"vendor\":\"Cisco-SPA\",\"mac\":\"0004F2000002\",\"url\":\"http://127.0.0.2:" +
                                device_port + "/status\",\"body\":\"GET\",\"domain\":\"1\",\"extension\":\"2\"}";
    EXPECT_EQ(post(request), "{}\n200");
    // The pages' script gives the administrator's page 90 s for its text.
    ASSERT_TRUE(wait_until([&] { return count_of(read_text(said), "\n") >= 5; }, seconds(120)))
        << read_text(said) << read_text(said + ".err");
    const std::string text = read_text(said);
    // The page's own request comes back beside the device's answer.
    EXPECT_NE(text.find("admin {\"response\":\"{\\\"vendor\\\":\\\"Cisco-SPA\\\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"data\":\"device-status\"}"), std::string::npos) << text;
    EXPECT_NE(text.find("user none"), std::string::npos) << text;
    pages.stop(SIGKILL);
}

TEST_F(device_setup, gateways_get_their_configuration_and_restart_and_one_trunk)
{
    const std::string base = "http://127.0.0.2:" + device_port;
    const std::string patton =
        "{\"vendor\":\"Patton\",\"mac\":\"00A0BA112233\",\"domain\":\"1\",\"extension\":\"1\",\"ip\":\"127.0.0.2\","
        "\"url\":\"" + base + "/import\",\"url2\":\"" + base + "/restart\","
        "\"body\":\"patton.cfg,127.0.0.1:5060,2,3\","
        "\"body2\":\"--XyZ\\r\\nContent-Disposition: form-data; name=\\\"file\\\"\\r\\n\\r\\n\","
        "\"content\":\"multipart/form-data; boundary=XyZ\",\"cookie\":\"admin:gw-pw\"}";
    EXPECT_EQ(post(patton), "{}\n200");
    ASSERT_TRUE(device_saw(2)) << requests_text() << read_text(pbx.log);
    std::vector<std::string> requests = device_requests();
    EXPECT_NE(requests[0].find("\"path\": \"/import\""), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("\"authorization\": \"Basic YWRtaW46Z3ctcHc=\""), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("ip 127.0.0.1 port 5060\\nroute call 1 dest-interface IF_FXO_1\\n"
                               "route call 2 dest-interface IF_FXO_2\\n\\n\\r\\n--XyZ--"),
              std::string::npos)
        << requests[0];
    EXPECT_NE(requests[0].find("[dhcp ||]\\n"), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("\"method\": \"GET\", \"path\": \"/restart\""), std::string::npos) << requests[1];
    const std::filesystem::path generated = pbx.dir / "generated/pbx.example.test/genpatton.cfg";
    ASSERT_TRUE(std::filesystem::exists(generated));
    struct stat status {};
    ASSERT_EQ(stat(generated.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const std::string audiocodes =
        "{\"vendor\":\"AudioCodes\",\"mac\":\"00908F445566\",\"domain\":\"1\",\"extension\":\"1\","
        "\"ip\":\"127.0.0.2\",\"url\":\"" + base + "/form\",\"url2\":\"" + base + "/upload\","
        "\"body\":\"ac.ini,127.0.0.1,user=admin\",\"body2\":\"--AbC\\r\\n\\r\\n\","
        "\"content\":\"application/x-www-form-urlencoded,multipart/form-data; boundary=AbC\","
        "\"cookie\":\"c1=one,c2=two\"}";
    EXPECT_EQ(post(audiocodes), "{}\n200");
    ASSERT_TRUE(device_saw(5)) << requests_text() << read_text(pbx.log);
    requests = device_requests();
    EXPECT_NE(requests[2].find("\"path\": \"/form\""), std::string::npos) << requests[2];
    EXPECT_NE(requests[2].find("\"cookie\": \"c1=one\""), std::string::npos) << requests[2];
    EXPECT_NE(requests[3].find("\"path\": \"/upload\""), std::string::npos) << requests[3];
    EXPECT_NE(requests[3].find("ProxyIP = 127.0.0.1:5060"), std::string::npos) << requests[3];
    EXPECT_NE(requests[3].find("Load INI File\\r\\n--AbC--"), std::string::npos) << requests[3];
    EXPECT_NE(requests[4].find("\"method\": \"GET\", \"path\": \"/Restart\", \"cookie\": \"c2=two\""),
              std::string::npos)
        << requests[4];

    // The same gateway again, now with a fixed address: uploaded again with
    // its address, mask and a whole default route, and no second trunk.
    std::string fixed = patton;
    const std::string dynamic_ip = "\"ip\":\"127.0.0.2\"";
    fixed.replace(fixed.find(dynamic_ip), dynamic_ip.size(), "\"ip\":\"192.0.2.50,255.255.255.0,192.0.2.1,static\"");
    EXPECT_EQ(post(fixed), "{}\n200");
    ASSERT_TRUE(device_saw(7)) << requests_text();
    requests = device_requests();
    EXPECT_NE(requests[5].find("[192.0.2.50 255.255.255.0|context ip router|route 0.0.0.0 0.0.0.0 192.0.2.1 0]\\n"),
              std::string::npos)
        << requests[5];
    int patton_trunks = 0;
    int audiocodes_trunks = 0;
    for (const std::string& row : pbx.table_rows("trunks")) {
        patton_trunks += count_of(row, "<name>Patton-00A0BA112233</name>");
        audiocodes_trunks += count_of(row, "<name>AudioCodes-00908F445566</name>");
    }
    EXPECT_EQ(patton_trunks, 1) << read_text(pbx.log);
    EXPECT_EQ(audiocodes_trunks, 1);
}

// The word GET as a gateway's first form reads the device's page as the
// phones do: one GET with the gateway's credentials, nothing posted, and
// no trunk made for a gateway that was only looked at.
TEST_F(device_setup, a_gateway_told_get_only_reads_its_page)
{
    const std::string base = "http://127.0.0.2:" + device_port;
    const struct {
        const char* vendor;
        const char* cookie;
        const char* credentials;
    } cases[] = {
        {"Patton", "admin:gw-pw", "\"authorization\": \"Basic YWRtaW46Z3ctcHc=\""},
        {"AudioCodes", "c1=one,c2=two", "\"cookie\": \"c1=one\""},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vendor);
        const std::string request = std::string("{\"vendor\":\"") + c.vendor +
                                    "\",\"mac\":\"00A0BA998877\",\"domain\":\"1\",\"extension\":\"1\","
                                    "\"ip\":\"127.0.0.2\",\"url\":\"" + base + "/status\",\"url2\":\"" + base +
                                    "/restart\",\"body\":\"GET\",\"cookie\":\"" + c.cookie + "\"}";
        EXPECT_EQ(post(request), "{}\n200");
        ASSERT_TRUE(device_saw(seen + 1)) << requests_text() << read_text(pbx.log);
        const std::string first = device_requests()[seen];
        EXPECT_NE(first.find("\"method\": \"GET\", \"path\": \"/status\""), std::string::npos) << first;
        EXPECT_NE(first.find(c.credentials), std::string::npos) << first;
        seen += 1;
    }
    EXPECT_FALSE(wait_until([&] { return device_requests().size() > seen; }, seconds(2))) << requests_text();
    for (const std::string& row : pbx.table_rows("trunks")) EXPECT_EQ(count_of(row, "00A0BA998877"), 0) << row;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
