// SMS reaching a real web service: Python's http.server in a namespace of
// the test's own stands for the gateway, and the requests it received show
// the template filled with each cell number and the text in its forms.
#include "pbx/voicemail/sms_notices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>

#include "clients/email_template.h"
#include "clients/http_client.h"
#include "server/run_server.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

class sms_gateway : public voicemail_fixture {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("vmsms");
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
        run_server_hooks.watch_clients = watch_web_clients;
        run_server_hooks.serve_clients = serve_web_clients;
        requests = (folder.folder / "gateway.jsonl").string();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        gateway.stop(SIGKILL);
        pump_until([]() REQUIRES(ctrl_run_mutex) { return web_client_entries() == 0; }, seconds(20));
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        if (ns != nullptr) ns->leave();
        voicemail_fixture::TearDown();
    }
    void add_cell(int account, const char* number) REQUIRES(ctrl_run_mutex)
    {
        const int cell = cells.add(false);
        cells.set(cell, cells_col::user, str(account, 1), false);
        cells.set(cell, cells_col::number, str(number), false);
    }
    // The paths with query of the requests the gateway received, in order.
    std::vector<std::string> received() const
    {
        std::vector<std::string> paths;
        std::istringstream lines(read_text(requests));
        const std::regex path("\"path\": *\"([^\"]*)\"");
        for (std::string line; std::getline(lines, line);) {
            std::smatch found;
            if (std::regex_search(line, found, path)) paths.push_back(found[1]);
        }
        return paths;
    }

    static inline network_namespace* ns = nullptr;
    static inline std::filesystem::path scripts;
    peer_process gateway;
    std::string requests;
};

TEST_F(sms_gateway, each_cell_number_gets_the_text_in_the_forms_the_template_names)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start_ready_peer(gateway, ns->name,
                                 {"/usr/bin/python3", (scripts / "http_sink.py").string(), "8094", requests},
                                 (folder.folder / "gateway.out").string()));
    domains.set(domain, domains_col::sms_adr,
                str("http://127.0.0.1:8094/send?to={to-e164}&raw={to}&text={text}&utf={text-utf}"
                    "{if to 2222}&short=yes{fi to 2222}"),
                false);
    add_cell(carl, "+4930123456");
    add_cell(carl, "2222");
    email_headers parts = {{str("sms"), str("Mailbox 41 full: 2 & more")}};
    send_sms_notifications(carl, parts);
    ASSERT_TRUE(pump_until([&] { return received().size() == 2; }, seconds(20))) << read_text(requests);
    const std::string text = "&text=Mailbox+41+full%3a+2+%26+more&utf=4d00610069006c0062006f0078002000340031002000"
                             "660075006c006c003a00200032002000260020006d006f0072006500";
    EXPECT_EQ(received(), (std::vector<std::string>{"/send?to=4930123456&raw=%2b4930123456" + text,
                                                    "/send?to=2222&raw=2222" + text + "&short=yes"}));
}

// The notice templates are HTML, and the values they show are escaped for
// it; their "sms" part still reaches the phone as the plain text it stands
// for.
TEST_F(sms_gateway, a_rendered_sms_part_arrives_as_plain_text)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start_ready_peer(gateway, ns->name,
                                 {"/usr/bin/python3", (scripts / "http_sink.py").string(), "8095", requests},
                                 (folder.folder / "gateway.out").string()));
    domains.set(domain, domains_col::sms_adr, str("http://127.0.0.1:8095/send?text={text}&iso={text-iso}"), false);
    add_cell(carl, "2222");
    email_variables variables = {{str("from"), str("<Anna & Bert>")}};
    email_headers parts;
    const str html = render_email_template(str("<p>{ssi htmvar from}</p>{ssi header sms}Call from "
                                               "{ssi htmvar from}{ssi header}"),
                                           variables, str("test.htm"), parts);
    EXPECT_EQ(text_of(html), "<p>&#60;Anna &#38; Bert&#62;</p>");
    send_sms_notifications(carl, parts);
    ASSERT_TRUE(pump_until([&] { return received().size() == 1; }, seconds(20))) << read_text(requests);
    EXPECT_EQ(received().front(), "/send?text=Call+from+%3cAnna+%26+Bert%3e&iso=Call+from+%3cAnna+%26+Bert%3e");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
