// SRTP and SRTCP of one direction: the RFC 3711 B.3 session keys, round
// trips with both suites, the index of SRTP across a sequence wrap and of
// SRTCP with its E flag, MKI skipping, replay windows and tag checks.
#include <gtest/gtest.h>

#include <string>

#include "core/text/encoding.h"
#include "core/text/string_constants.h"
#include "crypto/hmac.h"
#include "media/ports/srtp_context.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

str unhex(const char* text)
{
    return hex_decode(str(text));
}

std::string hex(const str& value)
{
    const str text = hex_encode(value, false);
    return std::string(text.get_chars(), size_t(text.length()));
}

const str master = unhex("E1F97A0D3E018BE0D64FA32C06DE4139"
                         "0EC675AD498AFEEBB6960B3AABE6");

str rtp(int sequence, uint32_t ssrc, const str& payload)
{
    str packet(static_cast<unsigned char>(0x80), static_cast<unsigned char>(0), static_cast<unsigned char>(sequence >> 8),
               static_cast<unsigned char>(sequence));
    packet += str(static_cast<unsigned char>(0), 4);
    packet += str(static_cast<unsigned char>(ssrc >> 24), static_cast<unsigned char>(ssrc >> 16),
                  static_cast<unsigned char>(ssrc >> 8), static_cast<unsigned char>(ssrc));
    return packet + payload;
}

// A sender report header with the SSRC and some report data.
str rtcp(uint32_t ssrc)
{
    str packet(static_cast<unsigned char>(0x80), static_cast<unsigned char>(200), static_cast<unsigned char>(0),
               static_cast<unsigned char>(6));
    packet += str(static_cast<unsigned char>(ssrc >> 24), static_cast<unsigned char>(ssrc >> 16),
                  static_cast<unsigned char>(ssrc >> 8), static_cast<unsigned char>(ssrc));
    return packet + str("twenty bytes of report");
}

struct pair_of_contexts {
    srtp_ctx tx;
    srtp_ctx rx;
    explicit pair_of_contexts(int tag_length)
    {
        EXPECT_TRUE(tx.set_key(master));
        EXPECT_TRUE(rx.set_key(master));
        tx.tag_len = rx.tag_len = tag_length;
    }
};

TEST(SrtpContext, Rfc3711SessionKeys)
{
    const str key = master.leftstr(16);
    const str salt = master.midstr(16);
    EXPECT_EQ(hex(srtp_derive(key, salt, 0, 16)), "c61e7a93744f39ee10734afe3ff7a087");
    EXPECT_EQ(hex(srtp_derive(key, salt, 2, 14)), "30cbbc08863d8c85d49db34a9ae1");
    EXPECT_EQ(hex(srtp_derive(key, salt, 1, 20)), "cebe321f6ff7716b6fd4ab49af256a156d38baa4");
}

TEST(SrtpContext, SuitesAndTheirTags)
{
    EXPECT_EQ(srtp_suite_tag_length(s_AES_CM_128_HMAC_SHA1_80), 10);
    EXPECT_EQ(srtp_suite_tag_length(s_AES_CM_128_HMAC_SHA1_32), 4);
    EXPECT_EQ(srtp_suite_tag_length(s_AES_CM_128_HMAC_SHA1_0), 0);
    EXPECT_EQ(srtp_suite_tag_length(str("AES_256_CM_HMAC_SHA1_80")), 0);

    // Without an authenticating tag length nothing is protected or taken.
    srtp_ctx context;
    context.set_key(master);
    str packet = rtp(1, 1, str("payload"));
    EXPECT_EQ(context.protect_rtp(packet), srtp_ctx::no_key);
    EXPECT_EQ(context.unprotect_rtp(packet), srtp_ctx::no_key);
    srtp_ctx short_key;
    EXPECT_FALSE(short_key.set_key(master.leftstr(29)));
}

TEST(SrtpContext, RoundTripsWithBothSuitesAcrossASequenceWrap)
{
    for (int tag_length : {10, 4}) {
        SCOPED_TRACE(tag_length);
        pair_of_contexts contexts(tag_length);
        const str payload("160 bytes would do as well as these");
        uint64_t index = 0;
        for (int sequence : {65534, 65535, 0, 1}) {
            str packet = rtp(sequence, 0xCAFE, payload);
            ASSERT_EQ(contexts.tx.protect_rtp(packet), srtp_ctx::ok);
            EXPECT_EQ(packet.length(), 12 + payload.length() + tag_length);
            EXPECT_EQ(packet.find(str_view(payload)), -1);
            ASSERT_EQ(contexts.rx.unprotect_rtp(packet, &index), srtp_ctx::ok);
            EXPECT_EQ(packet, rtp(sequence, 0xCAFE, payload));
        }
        // The wrap raised the roll-over counter on both ends alike.
        EXPECT_EQ(index, 65536u + 1);
    }
}

TEST(SrtpContext, WrongTagsAndReplaysAreRefusedWithoutChangingState)
{
    pair_of_contexts contexts(10);
    str packets[70];
    for (int i = 0; i < 70; i++) {
        packets[i] = rtp(100 + i, 7, str("voice"));
        ASSERT_EQ(contexts.tx.protect_rtp(packets[i]), srtp_ctx::ok);
    }
    // A flipped bit in header, payload or tag.
    for (int position : {3, 14, int(packets[0].length()) - 1}) {
        str forged = packets[0];
        forged.set_at(position, static_cast<char>(forged[position] ^ 1));
        EXPECT_EQ(contexts.rx.unprotect_rtp(forged), srtp_ctx::bad_tag) << position;
    }
    str truncated = packets[0].leftstr(15);
    EXPECT_EQ(contexts.rx.unprotect_rtp(truncated), srtp_ctx::malformed);

    str copy = packets[0];
    ASSERT_EQ(contexts.rx.unprotect_rtp(copy), srtp_ctx::ok);
    copy = packets[0];
    EXPECT_EQ(contexts.rx.unprotect_rtp(copy), srtp_ctx::replayed);
    // Late but inside the window is fine once; beyond 64 behind is not.
    copy = packets[69];
    ASSERT_EQ(contexts.rx.unprotect_rtp(copy), srtp_ctx::ok);
    copy = packets[10];
    EXPECT_EQ(contexts.rx.unprotect_rtp(copy), srtp_ctx::ok);
    copy = packets[10];
    EXPECT_EQ(contexts.rx.unprotect_rtp(copy), srtp_ctx::replayed);
    copy = packets[2];
    EXPECT_EQ(contexts.rx.unprotect_rtp(copy), srtp_ctx::replayed);

    // The sender never uses a keystream position twice.
    str again = rtp(100, 7, str("other voice"));
    EXPECT_EQ(contexts.tx.protect_rtp(again), srtp_ctx::replayed);
    // Another SSRC has a window of its own.
    str other = rtp(100, 8, str("voice"));
    EXPECT_EQ(contexts.tx.protect_rtp(other), srtp_ctx::ok);
    EXPECT_EQ(contexts.rx.unprotect_rtp(other), srtp_ctx::ok);
}

TEST(SrtpContext, SrtcpCarriesIndexAndEFlagAndATenByteTagInBothSuites)
{
    for (int tag_length : {10, 4}) {
        SCOPED_TRACE(tag_length);
        pair_of_contexts contexts(tag_length);
        for (uint32_t expected_index = 0; expected_index < 3; expected_index++) {
            str packet = rtcp(0xABCD);
            ASSERT_EQ(contexts.tx.protect_rtcp(packet), srtp_ctx::ok);
            const int body = rtcp(0xABCD).length();
            ASSERT_EQ(packet.length(), body + 4 + 10);
            EXPECT_EQ(packet.leftstr(8), rtcp(0xABCD).leftstr(8));
            EXPECT_NE(packet.midstr(8, body - 8), rtcp(0xABCD).midstr(8));
            EXPECT_EQ(hex(packet.midstr(body, 4)), hex(str(static_cast<unsigned char>(0x80), static_cast<unsigned char>(0),
                                                            static_cast<unsigned char>(0),
                                                            static_cast<unsigned char>(expected_index))));
            str received = packet;
            ASSERT_EQ(contexts.rx.unprotect_rtcp(received), srtp_ctx::ok);
            EXPECT_EQ(received, rtcp(0xABCD));
            received = packet;
            EXPECT_EQ(contexts.rx.unprotect_rtcp(received), srtp_ctx::replayed);
            received = packet;
            received.set_at(9, static_cast<char>(received[9] ^ 0x40));
            EXPECT_NE(contexts.rx.unprotect_rtcp(received), srtp_ctx::ok);
        }
    }
}

TEST(SrtpContext, PeerMkiIsSkippedBeforeTheTag)
{
    pair_of_contexts contexts(4);
    contexts.rx.mki_len = 4;
    const str mki("MKI!");
    str packet = rtp(5, 9, str("voice"));
    ASSERT_EQ(contexts.tx.protect_rtp(packet), srtp_ctx::ok);
    str with_mki = packet.leftstr(packet.length() - 4) + mki + packet.rightstr(4);
    ASSERT_EQ(contexts.rx.unprotect_rtp(with_mki), srtp_ctx::ok);
    EXPECT_EQ(with_mki, rtp(5, 9, str("voice")));

    str report = rtcp(9);
    ASSERT_EQ(contexts.tx.protect_rtcp(report), srtp_ctx::ok);
    str report_with_mki = report.leftstr(report.length() - 10) + mki + report.rightstr(10);
    ASSERT_EQ(contexts.rx.unprotect_rtcp(report_with_mki), srtp_ctx::ok);
    EXPECT_EQ(report_with_mki, rtcp(9));
}

TEST(SrtpContext, AnUnencryptedSrtcpPacketIsOnlyAuthenticated)
{
    pair_of_contexts contexts(10);
    // E flag clear, index 7, tagged with the SRTCP authentication key.
    const str plain = rtcp(3) + str(static_cast<unsigned char>(0), static_cast<unsigned char>(0),
                                    static_cast<unsigned char>(0), static_cast<unsigned char>(7));
    const str auth_key = srtp_derive(master.leftstr(16), master.midstr(16), 4, 20);
    str packet = plain + hmac_sha1(auth_key, plain).leftstr(10);
    ASSERT_EQ(contexts.rx.unprotect_rtcp(packet), srtp_ctx::ok);
    EXPECT_EQ(packet, rtcp(3));
    str forged = rtcp(3) + str(static_cast<unsigned char>(0), static_cast<unsigned char>(0),
                               static_cast<unsigned char>(0), static_cast<unsigned char>(8)) + str(char(0), 10);
    EXPECT_EQ(contexts.rx.unprotect_rtcp(forged), srtp_ctx::bad_tag);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
