// Reloads of pnp.xml and ringtones.xml while another thread reads the
// entries and the tones the way the engine does (holding only its own
// mutex): every walk sees one whole version of each description, never a
// mix; under ThreadSanitizer the run also shows that no access races.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "prov/pnp_description.h"
#include "prov/ring_tones.h"
#include "runtime/sync/mutex.h"
#include "tests/support/locked_tables_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

constexpr int files = 20;

std::string pnp_text(int version)
{
    std::string text = "<plug-and-play>";
    for (int n = 0; n < files; n++)
        text += "<file name=\"f" + std::to_string(n) + "\"><pnp-vendor>v</pnp-vendor><pnp-url>" +
                std::to_string(version) + "</pnp-url></file>";
    return text + "</plug-and-play>";
}

std::string ring_text(int version)
{
    std::string text = "<ringtones>";
    for (int n = 0; n < files; n++)
        text += "<tone name=\"t" + std::to_string(n) + "\"" + (n == 0 ? " type=\"intercom\"" : "") + "><vendor>" +
                std::to_string(version) + "</vendor></tone>";
    return text + "</ringtones>";
}

class description_reload : public locked_tables_fixture {
protected:
    void TearDown() override
    {
        {
            mutex_guard guard(srv_run_mutex);
            pnp_entries.clear();
            ringtones.clear();
            ringtone_intercom.clear();
        }
        pnp_parms.clear();
        locked_tables_fixture::TearDown();
    }
};

TEST_F(description_reload, engine_readers_see_whole_versions)
{
    load_pnp_description(str(pnp_text(0).c_str()));
    load_ring_description(str(ring_text(0).c_str()));
    // The mutexes act only once the process has threads.
    const bool was_single = single_threaded;
    single_threaded = false;
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> walks{0};
    std::thread engine([&] {
        while (!done.load()) {
            mutex_guard guard(srv_run_mutex);
            std::set<str> versions;
            for (const auto& [name, entry] : pnp_entries) versions.insert(entry.pnp_url);
            std::set<str> tones;
            for (const auto& [name, tone] : ringtones)
                if (!tone.vendors.empty()) tones.insert(tone.vendors.front().header);
            if (versions.size() != 1 || tones.size() != 1 || pnp_entries.size() != files ||
                ringtone_intercom != "t0")
                mixed++;
            walks++;
        }
    });
    // The reloads start once the reader is walking.
    while (walks.load() == 0) std::this_thread::yield();
    for (int version = 1; version <= 200; version++) {
        load_pnp_description(str(pnp_text(version).c_str()));
        load_ring_description(str(ring_text(version).c_str()));
    }
    done = true;
    engine.join();
    single_threaded = was_single;
    EXPECT_GT(walks.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    mutex_guard guard(srv_run_mutex);
    EXPECT_EQ(pnp_entries.at(str("f3")).pnp_url, str("200"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
