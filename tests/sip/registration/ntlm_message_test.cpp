// NTLM against the MS-NLMP example values (user "User", domain "Domain",
// password "Password", server challenge 0123456789abcdef, client challenge
// aaaaaaaaaaaaaaaa, time 0, random session key 55..55), the decoding of
// CHALLENGE messages a server may send, the AUTHENTICATE message we build and
// the two signature forms, checked the way the server checks them.
#include "sip/registration/ntlm_message.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/text/random.h"
#include "crypto/md4.h"

#include "sip/registration/ntlm_signature.h"
#include "tests/sip/registration/ntlm_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// 1601-01-01, the zero of Windows file time, in seconds since 1970.
constexpr int64_t file_time_zero = -11644473600;

str example_random(int n)
{
    return n == 8 ? str(static_cast<char>(0xaa), 8) : str(static_cast<char>(0x55), n);
}

class ntlm_message_test : public ::testing::Test {
protected:
    void SetUp() override { ntlm_random_source = example_random; }
    void TearDown() override { ntlm_random_source = random_string; }
};

TEST_F(ntlm_message_test, ms_nlmp_ntlmv2_example)
{
    EXPECT_EQ(hex_of(ntlm_nt_hash(str("Password"))), "a4f49c406510bdcab6824ee7c30fd852");
    NtlmType2Msg challenge(challenge_base64(challenge_spec()), file_time_zero);
    ASSERT_TRUE(challenge.IsOk());
    const str v2_hash = challenge.NtlmV2Hash(str("Password"), str("User"), str("Domain"));
    EXPECT_EQ(hex_of(v2_hash), "0c868a403bfd7a93a3001ef22ef02e3f");

    const str response = challenge.NtlmV2Response(v2_hash);
    EXPECT_EQ(hex_of(response.leftstr(16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(hex_of(response.midstr(16)), "0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000" +
                                               hex_of(example_target_info()) + "00000000");
    EXPECT_EQ(hex_of(challenge.SessionBaseKey()), "8de40ccadbc14a82f15cb0ad0de95ca3");
    EXPECT_EQ(hex_of(challenge.ClientChallenge()), "aaaaaaaaaaaaaaaa");
}

TEST_F(ntlm_message_test, ms_nlmp_example_as_an_authenticate_message)
{
    NtlmType2Msg challenge(challenge_base64(challenge_spec()), file_time_zero);
    ASSERT_TRUE(challenge.IsOk());
    EXPECT_EQ(text_of(challenge.TargetName()), "Server");
    EXPECT_EQ(text_of(challenge.NetbiosDomainName()), "Domain");
    EXPECT_EQ(text_of(challenge.NetbiosComputerName()), "Server");

    const authenticate_fields f = read_authenticate(challenge.BuildType3Msg(str("Domain\\User"), str("Password")));
    ASSERT_TRUE(f.ok);
    EXPECT_TRUE(f.packed);
    EXPECT_TRUE(f.lm.empty());
    EXPECT_TRUE(f.workstation.empty());
    EXPECT_EQ(f.domain, wide("Domain"));
    EXPECT_EQ(f.user, wide("User"));
    EXPECT_EQ(hex_of(f.nt.leftstr(16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(hex_of(f.session_key), "c5dad2544fc9799094ce1ce90bc9d03e");
    EXPECT_EQ(hex_of(challenge.GetSessionKey()), "55555555555555555555555555555555");
    EXPECT_TRUE(challenge.IsExtendedSecurity());
    // Offered: NTLM, SEAL, 56 and the version; none of them is taken.
    EXPECT_EQ(f.flags, uint32_t(NEGOTIATE_UNICODE | REQUEST_TARGET | NEGOTIATE_SIGN | NEGOTIATE_DATAGRAM_STYLE |
                                NEGOTIATE_ALWAYS_SIGN | NEGOTIATE_NTLM2_KEY | NEGOTIATE_TARGET_INFO |
                                NEGOTIATE_128 | NEGOTIATE_KEY_EXCHANGE));
    EXPECT_EQ(server_session_key(unhex_text("0c868a403bfd7a93a3001ef22ef02e3f"), f), challenge.GetSessionKey());
}

TEST_F(ntlm_message_test, names_of_the_answer)
{
    const struct {
        const char* name;
        uint32_t flags;
        const char* user_text;
        str domain, user;
        // What the server hashes: the upper-cased name and the domain.
        const char* hashed;
    } cases[] = {
        {"domain from the user text", 0xe28a8233, "Corp\\alice", wide("Corp"), wide("alice"), "ALICECorp"},
        {"second backslash ends the name", 0xe28a8233, "Corp\\alice\\x", wide("Corp"), wide("alice"),
         "ALICECorp"},
        {"leading backslash is part of the name", 0xe28a8233, "\\alice", wide("Server"), wide("\\alice"),
         "\\ALICEServer"},
        {"no target name: the NetBIOS domain", 0xe28a8233, "alice", wide("Domain"), wide("alice"), "ALICEDomain"},
        {"oem names go as given", NEGOTIATE_OEM | NEGOTIATE_TARGET_INFO, "Corp\\alice", str("Corp"), str("alice"),
         "ALICECorp"},
        {"neither flag: as given", NEGOTIATE_TARGET_INFO, "alice", str("Server"), str("alice"), "ALICEServer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        challenge_spec spec;
        spec.flags = c.flags;
        if (!(c.flags & NEGOTIATE_UNICODE)) spec.target_name = str("Server");
        if (text_of(c.domain) == text_of(wide("Domain"))) spec.target_name = str();
        NtlmType2Msg challenge(challenge_base64(spec), 0);
        ASSERT_TRUE(challenge.IsOk());
        const authenticate_fields f = read_authenticate(challenge.BuildType3Msg(str(c.user_text), str("pw")));
        EXPECT_TRUE(f.packed);
        EXPECT_EQ(f.domain, c.domain);
        EXPECT_EQ(f.user, c.user);
        const str v2_hash = hmac_md5(ntlm_nt_hash(str("pw")), wide(c.hashed));
        EXPECT_EQ(f.nt.leftstr(16), hmac_md5(v2_hash, unhex_text("0123456789abcdef") + f.nt.midstr(16)));
        EXPECT_FALSE(f.flags & NEGOTIATE_NTLM);
    }
}

TEST_F(ntlm_message_test, challenges_a_server_may_send)
{
    challenge_spec plain;
    challenge_spec no_info;
    no_info.flags &= ~uint32_t(NEGOTIATE_TARGET_INFO);
    challenge_spec no_context;
    no_context.context = false;
    no_context.target_name = str();
    challenge_spec stamped;
    const str stamp = unhex_text("0090d336b734c301");
    stamped.target_info = av_pair(2, wide("Domain")) + av_pair(7, stamp) + le32(0);
    challenge_spec repeated_item;
    repeated_item.target_info = av_pair(2, wide("First")) + av_pair(9, wide("x")) + av_pair(2, wide("Second")) + le32(0);

    {
        SCOPED_TRACE("no target information: an empty block in the blob");
        NtlmType2Msg m(challenge_base64(no_info), 0);
        ASSERT_TRUE(m.IsOk());
        EXPECT_TRUE(m.TargetInformation().empty());
        EXPECT_TRUE(m.NetbiosDomainName().empty());
        const str blob = m.NtlmV2Blob();
        EXPECT_EQ(blob.length(), 28 + 4);
        // The caller's time as Windows file time: 1970 is 116444736000000000.
        EXPECT_EQ(hex_of(blob.midstr(8, 8)), "00803ed5deb19d01");
    }
    {
        SCOPED_TRACE("target information right after the challenge");
        NtlmType2Msg m(challenge_base64(no_context), 0);
        ASSERT_TRUE(m.IsOk());
        EXPECT_EQ(m.TargetInformation(), example_target_info());
        EXPECT_EQ(text_of(m.NetbiosDomainName()), "Domain");
    }
    {
        SCOPED_TRACE("the server's timestamp wins over the caller's time");
        NtlmType2Msg m(challenge_base64(stamped), 1700000000);
        EXPECT_EQ(m.NtlmV2Blob().midstr(8, 8), stamp);
    }
    {
        SCOPED_TRACE("unknown items skipped, a repeated one replaces");
        NtlmType2Msg m(challenge_base64(repeated_item), 0);
        EXPECT_EQ(text_of(m.NetbiosDomainName()), "Second");
    }
    {
        SCOPED_TRACE("a list without its end marker keeps the pairs it holds whole");
        challenge_spec unterminated;
        unterminated.target_info = av_pair(2, wide("Domain"));
        NtlmType2Msg m(challenge_base64(unterminated), 0);
        ASSERT_TRUE(m.IsOk());
        EXPECT_EQ(text_of(m.NetbiosDomainName()), "Domain");
    }
    for (const char* bad : {"", "TlRMTVNTUAABAAAA", "bm90IG50bG0gYXQgYWxs"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(NtlmType2Msg(str(bad), 0).IsOk());
    }
}

// A length that reaches past the message, or past the target information
// block it belongs to, refuses the whole challenge: nothing is padded with
// zeros and no answer is built on it.
TEST_F(ntlm_message_test, lengths_past_their_message_refuse_the_challenge)
{
    const str whole = challenge_message(challenge_spec());
    challenge_spec stamp_past_block;
    stamp_past_block.target_info = av_pair(2, wide("Domain")) + le16(7) + le16(0xffff);
    challenge_spec pair_past_block;
    pair_past_block.target_info = le16(2) + le16(40) + wide("Domain");
    challenge_spec short_stamp;
    short_stamp.target_info = av_pair(7, unhex_text("0090d336")) + le32(0);
    // The target name's offset (bytes 16 to 19) and the information block's
    // length (bytes 40 and 41) written over.
    const str name_offset_wraps = whole.leftstr(16) + le32(0xfffffff8) + whole.midstr(20);
    const str info_past_end = whole.leftstr(40) + le16(0xff) + whole.midstr(42);
    const struct {
        const char* name;
        str message;
    } cases[] = {
        {"cut inside the target information", whole.leftstr(whole.length() - 10)},
        {"cut inside the fixed part", whole.leftstr(26)},
        {"cut inside the information descriptor", whole.leftstr(44)},
        {"a timestamp pair claiming 65535 bytes", challenge_message(stamp_past_block)},
        {"a name pair longer than its block", challenge_message(pair_past_block)},
        {"a timestamp that is not 8 bytes", challenge_message(short_stamp)},
        {"a target name offset that wraps", name_offset_wraps},
        {"a target information block past the end", info_past_end},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(NtlmType2Msg(base64_encode(c.message, 2147483647), 0).IsOk());
    }
}

// The input the fuzz target found: a 52-byte challenge whose only pair,
// "07 00 ff ff", claims a 65535-byte timestamp. Once read as 64 KB of
// zeros, it wrapped the AUTHENTICATE message's 16-bit NT length.
TEST_F(ntlm_message_test, the_fuzzed_timestamp_pair_gets_no_answer)
{
    const str message = challenge_message(challenge_spec{0xe28a8233, str(), le16(7) + le16(0xffff), true,
                                                         unhex_text("0123456789abcdef")});
    ASSERT_EQ(message.length(), 52);
    EXPECT_FALSE(NtlmType2Msg(base64_encode(message, 2147483647), 0).IsOk());
}

// A target information block the message really holds but that the NT
// response, which repeats it, cannot carry in 16 bits: no answer, where a
// wrapped length would tell the server a shorter response than it gets.
TEST_F(ntlm_message_test, an_answer_too_long_for_its_lengths_is_not_built)
{
    const struct {
        const char* name;
        int filler;
        bool answered;
    } cases[] = {
        {"the largest block that fits", 0xFFFF - 48 - 8, true},
        {"one byte more", 0xFFFF - 48 - 8 + 1, false},
        {"near 64 KB", 0xFFFF - 8 - 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        challenge_spec spec;
        spec.target_name = str();
        spec.target_info = av_pair(9, str(char(0), c.filler)) + le32(0);
        NtlmType2Msg challenge(challenge_base64(spec), 0);
        ASSERT_TRUE(challenge.IsOk());
        const str answer = challenge.BuildType3Msg(str("Domain\\User"), str("Password"));
        EXPECT_EQ(!answer.empty(), c.answered);
        if (c.answered) {
            EXPECT_TRUE(read_authenticate(answer).packed);
        }
    }
    // A user name of more than 32767 characters widens past 16 bits.
    NtlmType2Msg challenge(challenge_base64(challenge_spec()), 0);
    EXPECT_TRUE(challenge.BuildType3Msg(str("Domain\\") + str('u', 32768), str("pw")).empty());
}

TEST_F(ntlm_message_test, without_key_exchange_the_session_base_key_signs)
{
    challenge_spec spec;
    spec.flags &= ~uint32_t(NEGOTIATE_KEY_EXCHANGE);
    NtlmType2Msg challenge(challenge_base64(spec), file_time_zero);
    const authenticate_fields f = read_authenticate(challenge.BuildType3Msg(str("Domain\\User"), str("Password")));
    EXPECT_TRUE(f.session_key.empty());
    EXPECT_FALSE(f.flags & NEGOTIATE_KEY_EXCHANGE);
    EXPECT_EQ(hex_of(challenge.GetSessionKey()), "8de40ccadbc14a82f15cb0ad0de95ca3");
}

TEST(ntlm_unicode, utf8_credentials_become_utf16le)
{
    const struct {
        const char* utf8;
        const char* utf16le;
    } cases[] = {
        {"Ab", "41006200"},
        {"\xc3\xa9", "e900"},              // e acute: one code unit, not two widened bytes
        {"\xe2\x82\xac", "ac20"},         // euro sign
        {"\xf0\x9d\x84\x9e", "34d81edd"},  // beyond the basic plane: a surrogate pair
        {"\xff\xc3", "ff00c300"},          // no valid sequence: each byte for itself
        {"\xe0\x80\x80", "e00080008000"},  // overlong form refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf16le);
        const std::string expected = c.utf16le;
        EXPECT_EQ(hex_of(utf16le_from_utf8(str(c.utf8))), expected);
    }
    // The NT hash of a non-ASCII password hashes its UTF-16LE form.
    EXPECT_EQ(ntlm_nt_hash(str("p\xc3\xa4ss")), md4_binary(unhex_text("7000e40073007300")));
}

TEST(ntlm_signature, both_forms_verify_at_the_server)
{
    const str key = unhex_text("55555555555555555555555555555555");
    const str message = str("<NTLM><0badcafe><1><SIP Communications Service><sip/lync.example.com>");
    const str plain1 = NtlmMessageSignature(message, key);
    const str plain2 = NtlmMessageSignature(message, key);
    EXPECT_TRUE(server_verifies(plain1, message, key, false));
    EXPECT_FALSE(server_verifies(plain1, message + "x", key, false));
    // Only the random pad differs between two signatures of one message.
    EXPECT_EQ(text_of(plain1).substr(0, 8), text_of(plain2).substr(0, 8));
    EXPECT_EQ(text_of(plain1).substr(16), text_of(plain2).substr(16));

    const str extended = NtlmExtendedSignature(message, ntlm_client_signing_key(key), ntlm_client_sealing_key(key));
    EXPECT_EQ(extended.length(), 32);
    EXPECT_EQ(extended, NtlmExtendedSignature(message, ntlm_client_signing_key(key), ntlm_client_sealing_key(key)));
    EXPECT_TRUE(server_verifies(extended, message, key, true));
    EXPECT_FALSE(server_verifies(extended, message + "x", key, true));
    EXPECT_EQ(text_of(extended).substr(24), "64000000");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
