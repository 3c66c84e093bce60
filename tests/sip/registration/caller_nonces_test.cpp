// The callers' challenge nonces: kept per realm, user and address, so that a
// stranger who names an account in a flood of INVITEs from several
// addresses leaves the nonce its phone was just given, and bounded in total
// with a registered phone's nonces dropped last.
#include "sip/registration/caller_nonces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/pattern/quoted_string.h"
#include "runtime/net/access_list.h"
#include "tests/sip/registration/registration_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace registration_test;

const std::string uri = "sip:41@pbx.example.org";
const std::string realm = "pbx.example.org";

// Each draw one above the one before, big-endian: every nonce is byte-wise
// above the ones issued before it.
void rising_source(void* buffer, int n)
{
    static uint64_t count = 0;
    count++;
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    for (int i = n - 1, shift = 0; i >= 0; i--, shift += 8) bytes[i] = shift < 64 ? uint8_t(count >> shift) : 0;
}

std::string nonce_of_challenge(const sip_message& answer)
{
    return text_of(get_list_parameter(answer.get_other_header("WWW-Authenticate", "").words_from(1, str(" ")),
                                      str("nonce"), ','));
}

class caller_nonces_test : public registration_fixture {
protected:
    void TearDown() override
    {
        clear_caller_nonces();
        registration_fixture::TearDown();
    }
    // One INVITE naming account 40 from the source through the check as
    // the call leg runs it; "pass", or the status line of the answer.
    std::string invite(const ip_port& source, const std::string& authorization = std::string())
        REQUIRES(srv_run_mutex)
    {
        sip_message request =
            arrive("INVITE", uri, authorization.empty() ? std::string() : "Authorization: " + authorization + "\r\n");
        request.source = source;
        if (!digest_challenge(request, caller_nonces(value_of(realm), str("40"), request.source), value_of(realm),
                              str("40"), str("secret")))
            return "pass";
        last = next_answer();
        return status_line(last);
    }
    std::string answer_to(const std::string& nonce)
    {
        return counted_answer(nonce, "INVITE", uri, realm, "40", "secret", "auth", "00000001", "c1");
    }

    sip_message last;
};

// Each nonce is byte-wise above the ones before it here: a set shared by
// every caller of the account would drop the phone's nonce first.
TEST_F(caller_nonces_test, a_flood_naming_the_account_leaves_the_phones_nonce)
{
    random_source = rising_source;
    const ip_port phone(str(127, 0, 0, 1), 5062);
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered phone" : "unregistered phone");
        if (registered) bw_protect_source(phone);
        ASSERT_EQ(invite(phone), "401 Authentication Required");
        const std::string nonce = nonce_of_challenge(last);
        ASSERT_FALSE(nonce.empty());
        // 100 INVITEs from each of ten addresses, none answering its 401.
        for (int i = 0; i < 1000; i++)
            ASSERT_EQ(invite(ip_port(str(127, 0, 0, 10 + i % 10), 5070)), "401 Authentication Required");
        // The phone's answer passes at once: no second challenge, no stale.
        EXPECT_EQ(invite(phone, answer_to(nonce)), "pass");
        clear_caller_nonces();
    }
}

// However many addresses name accounts, the holders stay bounded; the
// holder used longest ago goes first, but a registered address's only when
// no other is left.
TEST_F(caller_nonces_test, the_holders_are_bounded_and_a_registered_phone_keeps_its_own)
{
    const ip_port phone(str(127, 0, 0, 1), 5062);
    const ip_port unregistered(str(127, 0, 0, 2), 5062);
    bw_protect_source(phone);
    ASSERT_EQ(invite(phone), "401 Authentication Required");
    const std::string phone_nonce = nonce_of_challenge(last);
    ASSERT_EQ(invite(unregistered), "401 Authentication Required");
    const std::string other_nonce = nonce_of_challenge(last);
    for (int i = 0; i < 3 * max_caller_nonce_holders; i++) {
        const ip_port stranger(str(10, 1, uint8_t(i / 250), uint8_t(i % 250 + 1)), 5060);
        caller_nonces(value_of(realm), str("40"), stranger).emplace(make_nonce(), 0);
    }
    EXPECT_EQ(caller_nonce_holders(), max_caller_nonce_holders);
    EXPECT_EQ(invite(phone, answer_to(phone_nonce)), "pass");
    // The unregistered one's nonce went with its holder: a fresh challenge
    // that says the answer was right (stale), not a refusal.
    EXPECT_EQ(invite(unregistered, answer_to(other_nonce)), "401 Authentication Required");
    EXPECT_NE(text_of(last.get_other_header("WWW-Authenticate", "")).find("stale=true"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
