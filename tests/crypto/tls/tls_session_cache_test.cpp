// The session cache: lifetimes by cache size, store and resume with their
// expiry timers on the control queue, removal by the timer, and the bound on
// the number of entries.
#include "crypto/tls/tls_session_cache.h"

#include <gtest/gtest.h>

#include "crypto/tls/tls.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "tests/crypto/tls/tls_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

str id_of(int n)
{
    return str(n, 8);
}

tls::session values(const char* suite_hex, const str& master, const char* client)
{
    tls::session s;
    s.cipher_suite = unhex(suite_hex);
    s.master_secret = master;
    s.client_info = bytes(client);
    s.version = unhex("0303");
    s.extended_master_secret = true;
    return s;
}

// Runs every pending control timer, which empties the cache.
void expire_all()
{
    while (http_thread_queue.size() > 0) http_thread_queue.next();
}

class tls_session_cache : public ::testing::Test {
protected:
    void SetUp() override { expire_all(); }
    void TearDown() override { expire_all(); }
};

TEST_F(tls_session_cache, lifetime_shrinks_as_the_cache_grows)
{
    const struct {
        int entries;
        int seconds;
    } cases[] = {{0, 1205}, {1, 1095}, {10, 605}, {100, 114}, {1000, 16}, {11991, 5}, {20000, 5}};
    int stored = 0;
    for (const auto& c : cases) {
        for (; stored < c.entries; stored++) ASSERT_TRUE(session_store(id_of(stored), values("002f", pattern(48), "")));
        EXPECT_EQ(sessions_size(), c.entries);
        tls_mutex.lock();
        EXPECT_EQ(get_session_duration(), c.seconds) << c.entries;
        tls_mutex.unlock();
    }
}

TEST_F(tls_session_cache, store_resume_and_expire)
{
    str master = pattern(48);
    ASSERT_TRUE(session_store(bytes("session-a"), values("009c", master, "phone-1")));
    EXPECT_EQ(sessions_size(), 1);
    EXPECT_EQ(http_thread_queue.size(), 1);

    tls::session found;
    ASSERT_TRUE(session_resume(bytes("session-a"), found));
    EXPECT_EQ(hex(found.cipher_suite), "009c");
    EXPECT_EQ(found.master_secret, master);
    EXPECT_EQ(text_of(found.client_info), "phone-1");
    EXPECT_EQ(hex(found.version), "0303");
    EXPECT_TRUE(found.extended_master_secret);
    // The copy carries no timer; the entry's one was armed again, with the
    // lifetime of a cache of one entry.
    EXPECT_FALSE(found.expiry.pending());
    EXPECT_EQ(http_thread_queue.size(), 1);

    EXPECT_FALSE(session_resume(bytes("session-b"), found));
    EXPECT_FALSE(session_resume(str(), found));
    EXPECT_FALSE(session_store(str(), values("002f", master, "")));

    // Storing again overwrites the values, still with one timer.
    ASSERT_TRUE(session_store(bytes("session-a"), values("0035", pattern(47), "")));
    EXPECT_EQ(http_thread_queue.size(), 1);
    ASSERT_TRUE(session_resume(bytes("session-a"), found));
    EXPECT_EQ(hex(found.cipher_suite), "0035");
    EXPECT_TRUE(found.client_info.empty());

    // The timer removes the entry; a delete of a missing id does nothing.
    http_thread_queue.next();
    EXPECT_EQ(sessions_size(), 0);
    EXPECT_FALSE(session_resume(bytes("session-a"), found));
    session_delete(bytes("session-a"));
    EXPECT_EQ(sessions_size(), 0);
}

TEST_F(tls_session_cache, expiry_is_due_after_the_lifetime)
{
    ASSERT_TRUE(session_store(bytes("timed"), values("002f", pattern(48), "")));
    rtimestamp now;
    int id = 0;
    int delay_ms = http_thread_queue.delay(now, id, false);
    EXPECT_NEAR(delay_ms, 1095 * 1000, 2000);
}

TEST_F(tls_session_cache, cache_is_bounded)
{
    for (int n = 0; n < max_tls_sessions; n++) ASSERT_TRUE(session_store(id_of(n), values("002f", str(), "")));
    EXPECT_FALSE(session_store(bytes("one more"), values("002f", pattern(48), "")));
    // An id already cached is still refreshed.
    EXPECT_TRUE(session_store(id_of(7), values("0035", pattern(48), "")));
    EXPECT_EQ(sessions_size(), max_tls_sessions);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
