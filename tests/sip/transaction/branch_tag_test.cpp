// Tests of the identifiers this server gives: Via branches and tags drawn at
// random, the INVITE's branch kept for its ACK and CANCEL, the To tag a
// repeated request gets again, and the reading of Via parameters.
#include "sip/transaction/branch_tag.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/pending_packet.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const options_text =
    "OPTIONS sip:100@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-1\r\n"
    "From: <sip:200@example.com>;tag=1\r\n"
    "To: <sip:100@example.com>\r\n"
    "Call-ID: abc\r\n"
    "CSeq: 7 OPTIONS\r\n"
    "Content-Length: 0\r\n\r\n";

bool random_characters(const str& text)
{
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

sip_message flagged(const char* method, uint32_t cseq, const char* from_tag)
{
    sip_message message{str(method), from_to_spec(str("<sip:a@example.com>;tag=") + str(from_tag)),
                        from_to_spec(str("<sip:b@example.com>")), str("call-1"), str()};
    message.cseq = cseq;
    message.invite_ack = true;
    return message;
}

rtimestamp clock_now;
rtimestamp test_clock() { return clock_now; }

TEST(branch_id, every_request_draws_its_own)
{
    mutex_guard engine(srv_run_mutex);
    // One message sent twice: a branch computed from it would come out alike.
    const sip_message request{str(options_text)};
    std::set<std::string> seen;
    for (int n = 0; n < 50; n++) {
        const str branch = request_branch(request);
        ASSERT_EQ(branch.leftstr(16), str(";branch=z9hG4bK-"));
        EXPECT_EQ(branch.length(), 16 + 32);
        EXPECT_TRUE(random_characters(branch.midstr(16)));
        seen.insert(text_of(branch));
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(branch_id, ack_and_cancel_of_an_invite_take_its_kept_branch)
{
    mutex_guard engine(srv_run_mutex);
    clear_pending_packets();
    const int32_t number = create_pending_packet(str("call-1"));
    sip_message& invite = find_pending_packet(number)->message;
    invite = flagged("INVITE", 5, "ours");
    invite.invite_ack = false;
    invite.branch = str(";branch=z9hG4bK-kept");
    struct row {
        const char* name;
        sip_message request;
        bool kept;
    } rows[] = {
        {"ACK of the failed INVITE", flagged("ACK", 5, "ours"), true},
        {"CANCEL", flagged("CANCEL", 5, "ours"), true},
        {"another number", flagged("ACK", 6, "ours"), false},
        {"another From tag", flagged("CANCEL", 5, "theirs"), false},
    };
    sip_message plain_ack = flagged("ACK", 5, "ours");
    plain_ack.invite_ack = false;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(request_branch(r.request) == str(";branch=z9hG4bK-kept"), r.kept);
    }
    // The ACK of a 2xx is a transaction of its own.
    EXPECT_NE(request_branch(plain_ack), str(";branch=z9hG4bK-kept"));
    clear_pending_packets();
    // The INVITE's record gone: a fresh one rather than a computed one.
    EXPECT_NE(request_branch(flagged("ACK", 5, "ours")), str(";branch=z9hG4bK-kept"));
}

TEST(answer_tag, a_repeated_request_gets_its_tag_again_and_no_other_request_gets_it)
{
    mutex_guard engine(srv_run_mutex);
    clock_now = monotonic_clock();
    rtimestamp_source = test_clock;
    clear_answer_tags();
    const sip_message first{str(options_text)};
    const str tag = answer_tag(first);
    EXPECT_EQ(tag.length(), 16);
    EXPECT_TRUE(random_characters(tag));
    EXPECT_EQ(answer_tag(sip_message{str(options_text)}), tag);

    // Requests of one Call-ID and request URI that are other transactions:
    // each gets a tag of its own.
    auto changed = [](const char* from, const char* to) {
        std::string text(options_text);
        text.replace(text.find(from), std::string(from).size(), to);
        return sip_message{str(text.c_str())};
    };
    std::set<std::string> tags{text_of(tag)};
    for (const sip_message& other : {changed("tag=1", "tag=2"), changed("z9hG4bK-1", "z9hG4bK-2"),
                                     changed("CSeq: 7", "CSeq: 8"), changed("Call-ID: abc", "Call-ID: abd")}) {
        tags.insert(text_of(answer_tag(other)));
    }
    EXPECT_EQ(tags.size(), 5u);

    // Past the transaction time the request is a new one.
    clock_now += rtimestamp::ms2ticks(answer_tag_keep_ms - 1);
    EXPECT_EQ(answer_tag(first), tag);
    clock_now += rtimestamp::ms2ticks(2);
    EXPECT_NE(answer_tag(first), tag);
    clear_answer_tags();
    rtimestamp_source = monotonic_clock;
}

// The kept tags are bounded: past the limit the oldest transactions lose
// theirs (a repeat then gets a fresh one), while the newest keep theirs and
// an expired one goes with the oldest.
TEST(answer_tag, the_oldest_go_past_the_limit_and_the_newest_stay)
{
    mutex_guard engine(srv_run_mutex);
    clock_now = monotonic_clock();
    rtimestamp_source = test_clock;
    clear_answer_tags();
    const auto request = [](int n) {
        std::string text(options_text);
        const std::string call_id = "Call-ID: abc";
        text.replace(text.find(call_id), call_id.size(), call_id + "-" + std::to_string(n));
        return sip_message{str(text.c_str())};
    };
    std::vector<str> tags;
    for (int n = 0; n < answer_tag_limit + 3; n++) tags.push_back(answer_tag(request(n)));
    for (int n = 0; n < 3; n++) EXPECT_NE(answer_tag(request(n)), tags[size_t(n)]) << n;
    for (int n = answer_tag_limit - 3; n < answer_tag_limit + 3; n++)
        EXPECT_EQ(answer_tag(request(n)), tags[size_t(n)]) << n;
    // Every one expired: each request is new, and the store starts over.
    clock_now += rtimestamp::ms2ticks(answer_tag_keep_ms + 1);
    const str last = answer_tag(request(answer_tag_limit + 2));
    EXPECT_NE(last, tags.back());
    EXPECT_EQ(answer_tag(request(answer_tag_limit + 2)), last);
    clear_answer_tags();
    rtimestamp_source = monotonic_clock;
}

TEST(branch_via_parameter, reads_one_parameter)
{
    struct row {
        const char* via;
        const char* name;
        const char* value;
    } rows[] = {
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-1", "branch", "z9hG4bK-1"},
        {"SIP/2.0/UDP 10.0.0.1:5060;BRANCH=z9hG4bK-1", "branch", "z9hG4bK-1"},
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-1", "Branch", "z9hG4bK-1"},
        {"SIP/2.0/UDP 10.0.0.1 ; branch = z9hG4bK-1 ;rport", "branch", "z9hG4bK-1"},
        // No ';': no parameters at all, even if the text looks like one.
        {"SIP/2.0/UDP 10.0.0.1:5060", "branch", ""},
        {"branch=x", "branch", ""},
        {"SIP/2.0/UDP 10.0.0.1;branch=", "branch", ""},
        {"SIP/2.0/UDP 10.0.0.1;branch=a", "maddr", ""},
        {"SIP/2.0/UDP 10.0.0.1;branchx=a;xbranch=b", "branch", ""},
        // A parameter without value, and the value after one.
        {"SIP/2.0/UDP 10.0.0.1;rport;branch=b", "rport", ""},
        {"SIP/2.0/UDP 10.0.0.1;rport;branch=b", "branch", "b"},
        {"SIP/2.0/UDP 10.0.0.1;rport=5070", "rport", "5070"},
        // Runs of ';' are one separator.
        {"SIP/2.0/UDP 10.0.0.1;;;branch=b;;", "branch", "b"},
        // IPv6: the colons of the sent-by and of a value are no separators.
        {"SIP/2.0/UDP [2001:db8::1]:5060;received=2001:db8::2;rport=5070", "received", "2001:db8::2"},
        {"SIP/2.0/UDP [2001:db8::1]:5060;received=2001:db8::2;rport=5070", "rport", "5070"},
        // Quoted values: unquoted, and their ';' and '=' split nothing.
        {"SIP/2.0/UDP h;x=\"a;branch=c\";branch=q", "x", "a;branch=c"},
        {"SIP/2.0/UDP h;x=\"a;branch=c\";branch=q", "branch", "q"},
        {"SIP/2.0/UDP h;x=\"say \\\"hi\\\"\"", "x", "say \"hi\""},
        // The first of two.
        {"SIP/2.0/UDP h;branch=1;branch=2", "branch", "1"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(get_via_parameter(str(r.via), str(r.name)), str(r.value)) << r.via << " / " << r.name;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
