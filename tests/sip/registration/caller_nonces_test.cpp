// The callers' challenge nonces: kept per realm, user and address, so that a
// stranger who names an account in a flood of INVITEs from several
// addresses leaves the nonce its phone was just given, and bounded in total
// with a registered phone's nonces dropped last.
#include "sip/registration/caller_nonces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/pattern/quoted_string.h"
#include "runtime/net/access_list.h"
#include "sip/registration/reg_in.h"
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

// Two phones' sets among strangers' at the bound: which of them the
// strangers' new sets leave, as the use order and the registrations say.
// The phones' sets hold one nonce (A) and two (B), the strangers' none, so
// the nonces kept tell which of the two are left without a look-up that
// would make a set again.
struct order_case {
    const char* name;
    std::vector<std::string> before_fill;
    bool strangers_registered;
    std::vector<std::string> at_bound;
    // New strangers after the table is full; 0 for as many as it holds.
    int new_strangers;
    bool a_kept;
    bool b_kept;
};

const order_case order_cases[] = {
    {"the set used longest ago goes first", {"use A", "use B"}, false, {}, 1, false, true},
    {"a use makes a set the newest", {"use A", "use B", "use A"}, false, {}, 1, true, false},
    {"a use at the bound makes a set the newest", {"use A", "use B"}, false, {"use A"}, 2, true, false},
    {"a registered phone's set goes last", {"register A", "use A", "use B"}, false, {}, 0, true, false},
    {"a registration after the set was made keeps it", {"use A", "use B", "register A"}, false, {}, 0, true, false},
    {"a registration made at the bound keeps it", {"use A", "use B"}, false, {"register A"}, 0, true, false},
    // Once unregistered it is the newest of the unregistered: B goes first.
    {"the set of a registration that ended goes in its turn", {"register A", "use A", "use B", "unregister A"},
     false, {}, 2, false, false},
    {"a set last used from an unregistered port goes in its turn", {"register A", "use A", "use A'", "use B"},
     false, {}, 1, false, true},
    {"a set used again from the registered port is kept again", {"register A", "use A'", "use A", "use B"},
     false, {}, 0, true, false},
    {"among registered sets alone the oldest goes first", {"register A", "register B", "use A", "use B"}, true, {},
     1, false, true},
};

class caller_nonce_order_test : public caller_nonces_test {
protected:
    void step(const std::string& what) REQUIRES(srv_run_mutex)
    {
        const ip_port a(str(127, 0, 0, 2), 5062);
        const ip_port a_other_port(str(127, 0, 0, 2), 5070);
        const ip_port b(str(127, 0, 0, 3), 5062);
        if (what == "use A") use(a, 1);
        else if (what == "use A'") use(a_other_port, 1);
        else if (what == "use B") use(b, 2);
        else if (what == "register A") register_at(a, "A");
        else if (what == "register B") register_at(b, "B");
        else if (what == "unregister A") reg_in_expired(str("A"));
        else FAIL() << "no step " << what;
    }
    // A set marked with its weight in nonces on first use.
    void use(const ip_port& source, int weight) REQUIRES(srv_run_mutex)
    {
        nonce_set& nonces = caller_nonces(value_of(realm), str("40"), source);
        if (!nonces.empty()) return;
        for (int i = 0; i < weight; i++) nonces.emplace(fresh_nonce(), 0);
    }
    // The fixture's random source repeats itself after a few nonces; the
    // sets take any text.
    str fresh_nonce() { return value_of("nonce-" + std::to_string(++nonces_made)); }
    // A binding accepted from the source, as the registrar shields it.
    void register_at(const ip_port& source, const std::string& key) REQUIRES(srv_run_mutex)
    {
        reg_in& binding = reg_ins[value_of(key)];
        binding.key = value_of(key);
        binding.source = source;
        shield_binding_source(binding);
    }
    void stranger(bool registered) REQUIRES(srv_run_mutex)
    {
        const int n = strangers++;
        const ip_port source(str(10, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)), 5060);
        if (registered) register_at(source, "stranger-" + std::to_string(n));
        use(source, 0);
    }

    int strangers = 0;
    int nonces_made = 0;
};

TEST_F(caller_nonce_order_test, the_sets_go_in_use_order_a_registered_phones_last)
{
    for (const order_case& row : order_cases) {
        SCOPED_TRACE(row.name);
        for (const std::string& what : row.before_fill) step(what);
        while (caller_nonce_holders() < max_caller_nonce_holders) stranger(row.strangers_registered);
        for (const std::string& what : row.at_bound) step(what);
        const int more = row.new_strangers > 0 ? row.new_strangers : max_caller_nonce_holders;
        for (int i = 0; i < more; i++) stranger(row.strangers_registered);
        EXPECT_EQ(caller_nonce_holders(), max_caller_nonce_holders);
        EXPECT_EQ(caller_nonces_kept(), (row.a_kept ? 1 : 0) + (row.b_kept ? 2 : 0));
        clear_bindings();
        clear_caller_nonces();
        reset();
    }
}

// A stranger who fills his sets with challenges he never answers is held to
// the nonces' bound in total, long before the holders' bound, and the
// registered phone's nonce stays.
TEST_F(caller_nonce_order_test, the_nonces_of_all_sets_are_bounded_and_a_registered_phone_keeps_its_own)
{
    register_at(ip_port(str(127, 0, 0, 2), 5062), "A");
    step("use A");
    const int sets = int(max_caller_nonces / max_outstanding_nonces) + 50;
    for (int n = 0; n < sets; n++) {
        const ip_port source(str(10, 2, uint8_t(n >> 8), uint8_t(n)), 5060);
        nonce_set& nonces = caller_nonces(value_of(realm), str("40"), source);
        for (int i = 0; i < max_outstanding_nonces; i++) nonces.emplace(fresh_nonce(), 0);
    }
    const int64_t kept = caller_nonces_kept();
    EXPECT_LE(kept, max_caller_nonces + max_outstanding_nonces);
    EXPECT_GT(kept, max_caller_nonces - 2 * max_outstanding_nonces);
    EXPECT_LT(caller_nonce_holders(), sets);
    EXPECT_EQ(caller_nonces(value_of(realm), str("40"), ip_port(str(127, 0, 0, 2), 5062)).size(), 1u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
