// The queue's call table for the pages: one row per call in creation order
// with the state's label and the waited time, nothing for an empty queue;
// caller names and labels (which the AJAX request chooses) shown as text,
// checked in headless Chromium.
#include "pbx/acd/queue_calls_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tests/pbx/acd/acd_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class queue_calls_table : public acd_fixture {};

// What headless Chromium makes of the page: its DOM as serialised text.
std::string chromium_dom(const std::string& page)
{
    char folder[] = "/tmp/queue_calls_XXXXXX";
    if (mkdtemp(folder) == nullptr) return "";
    const std::string file = std::string(folder) + "/table.html";
    std::ofstream(file) << page;
    const std::string command = "chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage "
                                "--user-data-dir=" + std::string(folder) + "/profile --dump-dom file://" + file +
                                " 2>/dev/null";
    std::string dom;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) dom.append(buffer.data(), n);
        pclose(pipe);
    }
    std::system(("rm -rf " + std::string(folder)).c_str());
    return dom;
}

TEST_F(queue_calls_table, rows_in_creation_order_with_label_and_waited_time)
{
    const int queue = make_queue("sales");
    const str connected("Connected"), ringing("Ringing"), waiting("Waiting");
    EXPECT_EQ(text_of(acd_calls_table(domain, queue, connected, ringing, waiting)), "");

    const unsigned int now = test_wall_time().get_time();
    const int first = queue_call(queue, "waiting", now - 65);
    const int second = queue_call(queue, "connected", now - 3);
    cobjs.set(second, cobjs_col::ia, str(carl, 1), false);
    const int third = queue_call(queue, "ringing", now - 3725);
    const int fourth = queue_call(queue, "rejecting", now);
    queue_call(make_queue("support"), "waiting", now - 10);
    for (int call : {first, second, third, fourth})
        cobjs.set(call, cobjs_col::to, str("<sip:sales@pbx.example.test>"), false);
    acd_hooks.format_party = [](const str& party, int, const str& extra) {
        return extra.empty() ? party : party + " (" + extra + ")";
    };

    const auto caller = [](int call) {
        return "<td>\"Caller " + std::to_string(call) + "\" &#60;sip:+1978555" + std::to_string(1000 + call) +
               "@carrier.test&#62;</td>";
    };
    const std::string to = "<td>&#60;sip:sales@pbx.example.test&#62;</td>";
    EXPECT_EQ(text_of(acd_calls_table(domain, queue, connected, ringing, waiting)),
              "<tr>" + caller(first) + to + "<td>Waiting</td><td>1:05</td><td></td></tr>\r\n" + "<tr>" +
                  caller(second) + "<td>&#60;sip:sales@pbx.example.test&#62; (41)</td><td>Connected</td><td>0:03</td>"
                                   "<td></td></tr>\r\n" +
                  "<tr>" + caller(third) + to + "<td>Ringing</td><td>62:05</td><td></td></tr>\r\n" + "<tr>" +
                  caller(fourth) + to + "<td>Waiting</td><td>0:00</td><td></td></tr>\r\n");
}

TEST_F(queue_calls_table, hostile_caller_and_label_show_as_text_in_a_browser)
{
    const int queue = make_queue("sales");
    const int call = queue_call(queue, "waiting", test_wall_time().get_time() - 5);
    cobjs.set(call, cobjs_col::from, str("\"<img src=x onerror=alert(1)>&amp;\" <sip:1@x.test>"), false);
    // The label as the AJAX request's parameter c=<b>x</b> would give it.
    const std::string rows =
        text_of(acd_calls_table(domain, queue, str("<b>x</b>"), str("r"), str("<b>x</b>\" onclick=\"y")));
    EXPECT_EQ(rows.find("<b>"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("<img"), std::string::npos) << rows;

    const std::string dom = chromium_dom("<!DOCTYPE html><html><body><table>" + rows + "</table></body></html>");
    ASSERT_NE(dom.find("<table>"), std::string::npos) << "no page from chromium: " << dom;
    // Shown as text: escaped again in the serialised DOM, no element made.
    EXPECT_NE(dom.find("&lt;b&gt;x&lt;/b&gt;\" onclick=\"y"), std::string::npos) << dom;
    EXPECT_NE(dom.find("&lt;img src=x onerror=alert(1)&gt;&amp;amp;"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<b>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
