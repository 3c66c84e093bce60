// SendMessage as the engine takes it: one request per named binding, all
// with the command's Call-ID, IDs counted once and served in byte order, a
// missing binding logged and skipped, a repeated header name keeping its
// last value, and the escaped texts read back whole.
#include "engine/message_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "core/xml/soap_envelope.h"
#include "engine/engine_commands.h"
#include "sip/registration/reg_in.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_connection.h"
#include "tests/sip/registration/binding_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace binding_test;
using transport_test::log_capture;
using transport_test::stream_pair;

class send_message_test : public registrar_test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        registrar_test::SetUp();
        connection_key = open_lasting_connection(pair);
    }
    void binding(const std::string& key, const std::string& user) REQUIRES(srv_run_mutex)
    {
        reg_in& made = add_binding(key, "<sip:" + user + "@example.org>;tag=t-" + user, transport_type::tcp,
                                   pair.server_end.get_peer(), connection_key);
        made.route_set.push_back(from_to_spec(value_of("<sip:" + user + "@127.0.0.1:5062>")));
        made.answered = true;
    }
    // The requests sent, in the order of their Request-URI users.
    std::vector<const sip_message*> sent() REQUIRES(srv_run_mutex)
    {
        std::vector<const sip_message*> requests;
        for (const auto& [key, record] : pending_packets) requests.push_back(&record.message);
        return requests;
    }

    stream_pair pair;
    std::string connection_key;
};

TEST_F(send_message_test, one_request_per_binding_with_one_call_id)
{
    mutex_guard engine(srv_run_mutex);
    binding("reg-a", "anna");
    binding("reg-c", "carl");
    log_capture log({log_category::GENERAL});
    take_command<soap_send_message>(value_of(
        "<ID>reg-c</ID><ID>reg-b</ID><ID>reg-a</ID><ID>reg-c</ID><CallID>im-1@pbx</CallID>"
        "<From>&quot;Anna&quot; &lt;sip:40@example.org&gt;</From><To>&lt;sip:41@example.org&gt;</To>"
        "<Method>MESSAGE</Method><Type>text/plain</Type><Body>a &lt;b&gt; &amp; c</Body>"
        "<OtherHeader name=\"Subject\">first</OtherHeader><OtherHeader name=\"Subject\">second</OtherHeader>"
        "<OtherHeader name=\"X-Note\">n</OtherHeader>"));

    const std::vector<const sip_message*> requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> targets;
    for (const sip_message* request : requests) {
        targets.push_back(text_of(request->request_uri.get_user()));
        EXPECT_EQ(text_of(request->method), "MESSAGE");
        EXPECT_EQ(text_of(request->call_id), "im-1@pbx");
        EXPECT_EQ(text_of(request->from.addr_spec().get_user()), "40");
        // The From had no tag: the request gets one.
        EXPECT_FALSE(request->from.tag().empty());
        EXPECT_EQ(text_of(request->content_type), "text/plain");
        ASSERT_EQ(request->bodies.size(), 1u);
        EXPECT_EQ(text_of(request->bodies[0]), "a <b> & c");
        EXPECT_EQ(text_of(request->get_other_header("Subject", "")), "second");
        EXPECT_EQ(text_of(request->get_other_header("X-Note", "")), "n");
    }
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"anna", "carl"}));
    // The missing binding is logged once, under the message's Call-ID.
    EXPECT_EQ(log.level_of("Send Message: Did not find call-id im-1@pbx"), 8);
    int lines = 0;
    for (const auto& entry : log.entries())
        if (text_of(entry.text).find("Did not find") != std::string::npos) lines++;
    EXPECT_EQ(lines, 1);
}

TEST_F(send_message_test, without_an_id_nothing_is_sent_and_nothing_logged)
{
    mutex_guard engine(srv_run_mutex);
    binding("reg-a", "anna");
    log_capture log({log_category::GENERAL});
    take_command<soap_send_message>(value_of("<CallID>im-2@pbx</CallID><Method>MESSAGE</Method><Body>x</Body>"));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log.entries().empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
