// Tests of the derived identifiers: Via branch hashes against digests worked
// out independently, To tags of repeated and redirected requests, and the
// reading of Via parameters.
#include "sip/transaction/branch_tag.h"

#include <gtest/gtest.h>

#include "core/string/str.h"
#include "sip/message/sip_message.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

sip_message request(const char* method, const char* call_id, uint32_t cseq, const char* top_via = nullptr,
                    bool invite_ack = false)
{
    sip_message message;
    message.is_request = true;
    message.method = str(method);
    message.call_id = str(call_id);
    message.cseq = cseq;
    if (top_via != nullptr) message.vias.push_back(str(top_via));
    message.invite_ack = invite_ack;
    return message;
}

// Expected digests are MD5 of the texts in the comments, computed outside
// this code base.
TEST(branch_id, hashes_call_id_upstream_branch_cseq_and_method)
{
    struct row {
        sip_message message;
        const char* digest;
    } rows[] = {
        // "abc 1OPTIONS"
        {request("OPTIONS", "abc", 1), "47cb0b42ebc4f0ec7171dbe0bce3d170"},
        // "abc z9hG4bK-77 1OPTIONS": the upstream branch, its name in any case.
        {request("OPTIONS", "abc", 1, "SIP/2.0/UDP 10.0.0.1:5060;rport;BRANCH=z9hG4bK-77"),
         "c1c80f826493b382e62e81b17386ff69"},
        // A Via with an empty or no branch adds nothing, not even the blank.
        {request("OPTIONS", "abc", 1, "SIP/2.0/UDP 10.0.0.1:5060;branch="), "47cb0b42ebc4f0ec7171dbe0bce3d170"},
        {request("OPTIONS", "abc", 1, "SIP/2.0/UDP 10.0.0.1:5060"), "47cb0b42ebc4f0ec7171dbe0bce3d170"},
        // "abc 4294967295OPTIONS": the largest number in full, no sign.
        {request("OPTIONS", "abc", 4294967295u), "321f7d077748bea9229851a9fec45922"},
        // "abc 1INVITE" for the INVITE and for its flagged ACK and CANCEL.
        {request("INVITE", "abc", 1), "11a45aed57034fc16ae3b66b4f7ee273"},
        {request("CANCEL", "abc", 1, nullptr, true), "11a45aed57034fc16ae3b66b4f7ee273"},
        {request("ACK", "abc", 1, nullptr, true), "11a45aed57034fc16ae3b66b4f7ee273"},
        // Unflagged they are transactions of their own: "abc 1CANCEL", "abc 1ACK".
        {request("CANCEL", "abc", 1), "c3190e27654ad6f78fac146d576fb5de"},
        {request("ACK", "abc", 1), "843d54197da9d9ed8cf4b7cd1c8f84d8"},
        // "abc 2INVITE": a re-INVITE is a new transaction.
        {request("INVITE", "abc", 2), "db654649d9a95ca722d4d7c2df39c86a"},
    };
    int index = 0;
    for (const row& r : rows) {
        EXPECT_EQ(make_branch_id(r.message), str(r.digest)) << "row " << index;
        index++;
    }
}

TEST(branch_id, resent_request_keeps_its_branch)
{
    const char* text =
        "OPTIONS sip:100@example.com SIP/2.0\r\n"
        "From: <sip:200@example.com>;tag=1\r\n"
        "To: <sip:100@example.com>\r\n"
        "Call-ID: abc\r\n"
        "CSeq: 1 OPTIONS\r\n"
        "Content-Length: 0\r\n\r\n";
    sip_message first{str(text)};
    sip_message second{str(text)};
    EXPECT_EQ(make_branch_id(first), make_branch_id(second));
    EXPECT_EQ(make_branch_id(first), str("47cb0b42ebc4f0ec7171dbe0bce3d170"));
}

TEST(branch_to_tag, derived_from_request_uri_and_call_id)
{
    auto options = [](const char* uri, const char* call_id) {
        str text = str("OPTIONS ") + str(uri) +
                   str(" SIP/2.0\r\nFrom: <sip:200@example.com>;tag=1\r\nTo: <sip:100@example.com>\r\n"
                       "Call-ID: ") +
                   str(call_id) + str("\r\nCSeq: 7 OPTIONS\r\nContent-Length: 0\r\n\r\n");
        sip_message message(text);
        derive_to_tag(message);
        return message;
    };
    // First ten hex digits of MD5("sip:100@example.com abc") and of the
    // variants with another URI or Call-ID.
    sip_message first = options("sip:100@example.com", "abc");
    EXPECT_EQ(first.to.tag(), str("584e7fad5c"));
    EXPECT_EQ(first.to.serialize(), str("<sip:100@example.com>;tag=584e7fad5c"));
    EXPECT_EQ(options("sip:100@example.com", "abc").to.tag(), str("584e7fad5c"));
    EXPECT_EQ(options("sip:101@example.com", "abc").to.tag(), str("eeea7fb3cd"));
    EXPECT_EQ(options("sip:100@example.com", "abd").to.tag(), str("c5b45e5e51"));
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
