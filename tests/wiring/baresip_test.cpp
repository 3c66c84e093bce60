// A real softphone against the started vantrel: baresip, headless and with
// no module but its account reader, registers extension 40 over UDP and 41
// over TCP with Digest, and keeps both bindings through refreshes at the
// shortest expiry the registrar grants. What happened is read twice: from
// baresip's own output (its registration state line and its SIP trace) and
// from the server's side (the rows of "registrations" and the log).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/network_namespace.h"
#include "tests/support/row_columns.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string server_address = "127.0.0.1:5060";
const std::string phone_port = "5090";

// One SIP message of baresip's trace (-s): which way it went and its lines.
struct traced_message {
    std::string transport;  // "UDP" or "TCP"
    std::string source;
    std::string destination;
    std::string start_line;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of the name, case aside; empty when there is none.
    std::string header(const std::string& name) const
    {
        for (const auto& [key, value] : headers) {
            if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return value;
        }
        return std::string();
    }
    bool from_server() const { return source == server_address; }
    bool to_server() const { return destination == server_address; }
};

// The output without the colour escapes baresip writes around its trace.
std::string without_colours(const std::string& text)
{
    static const std::regex colour("\x1b\\[[0-9;]*m");
    return std::regex_replace(text, colour, "");
}

// The messages of the trace: each starts with a line "UDP a -> b" (or TCP),
// then the start line, then headers up to the blank line.
std::vector<traced_message> traced_messages(const std::string& output)
{
    static const std::regex direction("^(UDP|TCP) (\\S+) -> (\\S+)$");
    std::vector<traced_message> messages;
    std::istringstream lines(without_colours(output));
    std::string line;
    enum { outside, start, headers } state = outside;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch parts;
        if (std::regex_match(line, parts, direction)) {
            messages.push_back({parts[1], parts[2], parts[3], "", {}});
            state = start;
        } else if (state == start) {
            messages.back().start_line = line;
            state = headers;
        } else if (state == headers) {
            const size_t colon = line.find(':');
            if (line.empty() || colon == std::string::npos) {
                state = outside;
                continue;
            }
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            messages.back().headers.emplace_back(line.substr(0, colon), value);
        }
    }
    return messages;
}

// What one of baresip's registrations went through over one transport.
struct registration_exchange {
    std::set<std::string> call_ids;  // of the REGISTERs sent
    int challenges = 0;              // 401s with a Digest challenge of our realm
    int accepted = 0;                // 200s that bind the contact
    int accepted_without_credentials = 0;
    std::vector<int> announced;      // the expiry each of those 200s gave the contact
};

int expires_parameter(const std::string& contact)
{
    const size_t at = contact.find(";expires=");
    return at == std::string::npos ? -1 : std::atoi(contact.c_str() + at + 9);
}

registration_exchange exchange_over(const std::vector<traced_message>& messages, const std::string& transport)
{
    registration_exchange exchange;
    // Whether the REGISTER of each CSeq carried credentials.
    std::map<std::string, bool> credentials;
    for (const traced_message& message : messages) {
        if (message.transport != transport) continue;
        if (message.to_server() && message.start_line.rfind("REGISTER ", 0) == 0) {
            exchange.call_ids.insert(message.header("Call-ID"));
            credentials[message.header("CSeq")] = message.header("Authorization").rfind("Digest ", 0) == 0;
            continue;
        }
        if (!message.from_server() || message.header("CSeq").find("REGISTER") == std::string::npos) continue;
        if (message.start_line.rfind("SIP/2.0 401 ", 0) == 0 &&
            message.header("WWW-Authenticate").find("Digest realm=\"pbx.example.test\"") == 0)
            exchange.challenges++;
        if (message.start_line.rfind("SIP/2.0 200 ", 0) == 0) {
            // The answer to the closing unregister binds no contact.
            if (message.header("Contact").empty()) continue;
            const int expires = expires_parameter(message.header("Contact"));
            exchange.accepted++;
            exchange.announced.push_back(expires);
            if (!credentials[message.header("CSeq")]) exchange.accepted_without_credentials++;
        }
    }
    return exchange;
}


class baresip_phone : public namespace_suite<baresip_phone> {
public:
    static constexpr const char* namespace_tag = "baresip";

protected:
    void TearDown() override
    {
        phone.stop(SIGKILL);
        pbx.server.stop();
    }

    // The test data's domain and extensions. A granted expiry of 1 second
    // is the least the registrar gives (a minimum below 1 falls back to its
    // default); a request for more is held to 2.
    bool start_server()
    {
        const bool started = pbx.start(*ns,
                                       "<min_expires>1</min_expires><max_expires>2</max_expires>"
                                       "<save_registration>true</save_registration>"
                                       "<log_event_register>7</log_event_register>"
                                       "<pw_pass>not-empty-here</pw_pass>",
                                       2);
        log = pbx.log;
        return started;
    }

    // baresip's configuration folder: the account reader is its only
    // module (registration is in its core; no audio or video device is
    // opened), and it binds to loopback by address since the namespace has
    // no default route to find a local address by. Extension 40 asks for
    // the registrar's minimum over UDP; 41 asks for baresip's default hour
    // over TCP and must follow the shorter expiry the answer grants.
    bool start_phone()
    {
        baresip_setup setup;
        setup.sip_port = phone_port;
        setup.accounts = "<sip:40@pbx.example.test>;auth_pass=secret40-Xq;outbound=\"sip:" + server_address +
                         ";transport=udp\";regint=1\n"
                         "<sip:41@pbx.example.test>;auth_pass=secret41-Zw;outbound=\"sip:" + server_address +
                         ";transport=tcp\"\n";
        // -t: baresip leaves by itself should the test never stop it.
        setup.options = {"-s", "-t", "120"};
        phone_output = pbx.folder.folder / "baresip.txt";
        return start_baresip(phone, ns->name, pbx.folder.folder / "baresip", setup, phone_output);
    }

    // The rows of "registrations", one text each.
    std::vector<std::string> registration_rows() const { return pbx.table_rows("registrations"); }

    // The row whose source address starts with the prefix; empty if none.
    std::string row_from(const std::string& source_prefix) const
    {
        for (const std::string& row : registration_rows())
            if (xml_row_column(row, "adr").rfind(source_prefix, 0) == 0) return row;
        return std::string();
    }

    started_pbx pbx;
    std::filesystem::path log;  // the server's
    std::filesystem::path phone_output;
    peer_process phone;
};


TEST_F(baresip_phone, registers_with_digest_over_udp_and_tcp_and_stays_registered_across_refreshes)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("ss");
    ASSERT_TRUE(start_server()) << read_text(log);
    ASSERT_TRUE(start_phone());

    // Both bindings appear as rows, from the phone's UDP port and from its
    // TCP connection.
    const std::string udp_source = "udp:127.0.0.1:" + phone_port;
    const std::string tcp_source = "tcp:127.0.0.1:";
    ASSERT_TRUE(wait_until([&] { return !row_from(udp_source).empty() && !row_from(tcp_source).empty(); },
                           seconds(15), milliseconds(50)))
        << read_text(phone_output) << read_text(log);
    const std::string udp_row = row_from(udp_source);
    const std::string tcp_row = row_from(tcp_source);
    EXPECT_EQ(xml_row_column(udp_row, "tuser"), "1") << udp_row;
    EXPECT_EQ(xml_row_column(tcp_row, "tuser"), "2") << tcp_row;
    EXPECT_EQ(xml_row_column(udp_row, "user_agent").rfind("baresip ", 0), 0u) << udp_row;
    const std::string udp_call = xml_row_column(udp_row, "callid");
    const std::string tcp_call = xml_row_column(tcp_row, "callid");
    const double first_udp_expiry = stamp_seconds(xml_row_column(udp_row, "ad"));
    ASSERT_FALSE(udp_call.empty());
    ASSERT_FALSE(tcp_call.empty());

    // Two refreshes of each binding: answered for the phone (three 200s in
    // its trace, the first registration included), and applied by the
    // server (two "refreshed" lines each in its log). The rows must be
    // there at every look meanwhile.
    auto refreshed_lines = [&](const std::string& text, const std::string& call) {
        int count = 0;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
            if (line.find("Registration " + call + " (CSeq ") != std::string::npos &&
                line.find(") refreshed: ") != std::string::npos)
                count++;
        return count;
    };
    bool row_lost = false;
    const bool refreshed = wait_until(
        [&] {
            if (row_from(udp_source).empty() || row_from(tcp_source).empty()) row_lost = true;
            const std::string server_log = read_text(log);
            const std::vector<traced_message> trace = traced_messages(read_text(phone_output));
            return refreshed_lines(server_log, udp_call) >= 2 && refreshed_lines(server_log, tcp_call) >= 2 &&
                   exchange_over(trace, "UDP").accepted >= 3 && exchange_over(trace, "TCP").accepted >= 3;
        },
        seconds(30), milliseconds(100));
    EXPECT_TRUE(refreshed) << read_text(phone_output) << read_text(log);
    EXPECT_FALSE(row_lost);
    EXPECT_EQ(count_of(read_text(log), " ended"), 0) << read_text(log);
    // Each refresh moved the binding's end on; the file follows within the
    // round of the bindings' writes.
    EXPECT_TRUE(wait_until(
        [&] { return stamp_seconds(xml_row_column(row_from(udp_source), "ad")) > first_udp_expiry; }, seconds(5),
        milliseconds(100)))
        << row_from(udp_source);

    // baresip's own word: each account is registered.
    const std::string output = without_colours(read_text(phone_output));
    EXPECT_NE(output.find("40@pbx.example.test: {0/UDP/v4} 200 Ok"), std::string::npos) << output;
    EXPECT_NE(output.find("41@pbx.example.test: {0/TCP/v4} 200 Ok"), std::string::npos) << output;

    // Its trace: one binding per transport (one Call-ID), challenged, every
    // 200 the answer to a REGISTER with Digest credentials, and the
    // contact's expiry as granted (spread by up to 2 seconds), which the
    // phone then follows.
    const std::vector<traced_message> trace = traced_messages(read_text(phone_output));
    const std::pair<const char*, std::string> bindings[] = {{"UDP", udp_call}, {"TCP", tcp_call}};
    for (const auto& [transport, call] : bindings) {
        const registration_exchange exchange = exchange_over(trace, transport);
        SCOPED_TRACE(transport);
        EXPECT_EQ(exchange.call_ids, std::set<std::string>{call});
        EXPECT_GE(exchange.accepted, 3);
        EXPECT_GE(exchange.challenges, 1);
        EXPECT_EQ(exchange.accepted_without_credentials, 0);
        for (int expires : exchange.announced) {
            EXPECT_GE(expires, 1);
            EXPECT_LE(expires, 4);
        }
    }

    // Told to stop, baresip unregisters both contacts, and the rows go.
    phone.stop(SIGTERM, seconds(10));
    EXPECT_TRUE(wait_until([&] { return registration_rows().empty(); }, seconds(10), milliseconds(100)))
        << read_text(log);
    const std::string server_log = read_text(log);
    EXPECT_EQ(count_of(server_log, ": 200 Ok, 0 seconds"), 2) << server_log;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
