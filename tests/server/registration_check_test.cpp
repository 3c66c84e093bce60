// The start-up checks on tables as a previous process left them: stored
// registrations live on until their wall-clock expiry, the per-process
// columns are emptied, missing MAC bindings are rebuilt (a MAC of another
// domain costing only itself), and the permanent access list is loaded.
#include "server/registration_check.h"

#include <filesystem>
#include <string>
#include <vector>

#include "core/string/batched_writes.h"
#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/account_upkeep.h"
#include "server/settings.h"
#include "tests/server/housekeeping_test_util.h"
#include "tests/server/server_test_util.h"
#include "wiring/wiring.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using housekeeping::log_lines;
using housekeeping::text;

int cseq_loads = 0;

void count_cseq_load()
{
    cseq_loads++;
}

class registration_check : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
        install_halves();
        account_upkeep_hooks.send_cseq_load = count_cseq_load;
        cseq_loads = 0;
        for (int domain : {1, 2}) {
            const int row = domains.add(false);
            domains.set(row, domains_col::name, str::sprintf("d%d.test", str::make_arg(domain)), true);
            const int alias = domain_alias.add(false);
            domain_alias.set(alias, domain_alias_col::domain, str(row, 1), false);
            domain_alias.set(alias, domain_alias_col::name, str::sprintf("d%d.test", str::make_arg(domain)), true);
        }
        housekeeping::start_log();
        set_log_level(log_category::GENERAL, str("5"));
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        bw_clear_all();
        init_tables();
    }

    // An extension of the domain with its MAC list; its account number is
    // its row number.
    static int extension(int domain, const char* mac_list) REQUIRES(ctrl_run_mutex)
    {
        const int row = extensions.add(false);
        extensions.set(row, extensions_col::mac, str(mac_list), true);
        const int account = users.add(false);
        const int alias = user_alias.add(false);
        user_alias.set(alias, user_alias_col::user, str(account, 1), false);
        user_alias.set(alias, user_alias_col::domain, str(domain, 1), false);
        user_alias.set(alias, user_alias_col::name, str(40 + account, 1), true);
        users.set(account, users_col::alias, str(alias, 1), false);
        users.set(account, users_col::domain, str(domain, 1), false);
        users.set(account, users_col::type, str("extensions"), false);
        users.set(account, users_col::id, str(row, 1), true);
        return account;
    }

    static int bind(const char* mac, int account) REQUIRES(ctrl_run_mutex)
    {
        const int row = macs.add(false);
        macs.set(row, macs_col::adr, str(mac), false);
        macs.set(row, macs_col::pass, str("kept"), false);
        macs.set(row, macs_col::user, str(account, 1), true);
        return row;
    }

    static std::string bound_to(const char* mac) REQUIRES(ctrl_run_mutex)
    {
        std::string users_text;
        for (int row : macs.select(macs_col::adr, str(mac))) users_text += text(macs.get(row, macs_col::user)) + " ";
        return users_text;
    }

    static int mac_lines()
    {
        int count = 0;
        for (const std::string& line : log_lines())
            if (line.find("Re-writing MAC entry") != std::string::npos) count++;
        return count;
    }

    working_folder folder;
};

}  // namespace

TEST_F(registration_check, registrations_live_on_until_their_wall_clock_expiry)
{
    mutex_guard control(ctrl_run_mutex);
    const atimestamp now = atimestamp::now();
    const str stale_date("00000000000004d2");
    const struct {
        const char* name;
        bool with_date;
        int64_t ad_ms;  // from now; INT64_MIN for no "ad", INT64_MAX for unreadable text
        bool stays;
    } cases[] = {
        {"an hour ahead", true, 3600000, true},
        {"ten minutes past", true, -600000, false},
        {"half a second ahead", true, 500, false},
        {"no wall-clock expiry", true, INT64_MIN, false},
        {"unreadable expiry", true, INT64_MAX, false},
        {"no monotonic expiry", false, -600000, true},
    };
    std::vector<int> rows;
    for (const auto& c : cases) {
        const int row = registrations.add(false);
        if (c.with_date) registrations.set(row, registrations_col::date, stale_date, false);
        str ad;
        if (c.ad_ms == INT64_MAX) {
            ad = str("soon");
        } else if (c.ad_ms != INT64_MIN) {
            atimestamp expiry = now;
            expiry.add_ms(int(c.ad_ms));
            ad = expiry.get_string();
        }
        registrations.set(row, registrations_col::ad, ad, true);
        rows.push_back(row);
        const int index = regidx.add(false);
        regidx.set(index, regidx_col::reg, str(row, 1), false);
    }
    // The bindings' lazy round lays down the files the check finds.
    table::hand_off_lazy_rows();
    flush_handed_off_writes();

    check_registrations();

    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(registrations.exists(rows[i]), cases[i].stays) << cases[i].name;
    // The kept binding expires an hour from now on this process's clock; the
    // row file keeps the old text.
    const int left = rtimestamp(registrations.get(rows[0], registrations_col::date)).seconds_since(rtimestamp::now());
    EXPECT_GE(left, 3597);
    EXPECT_LE(left, 3600);
    EXPECT_NE(read_text("registrations/" + std::to_string(rows[0]) + ".xml").find(text(stale_date)), std::string::npos);
    EXPECT_EQ(registrations.get(rows[5], registrations_col::date), str());
    EXPECT_EQ(regidx.size(), 0);
    EXPECT_EQ(regidx.get_index(), 1);
    EXPECT_EQ(cseq_loads, 1);
}

// Registrations forgotten across a restart: the bindings written while they
// were kept are dropped too, however long they had left.
TEST_F(registration_check, forgotten_registrations_drop_the_bindings_kept_before)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_registry(setting::save_registration, str("false"), false);
    atimestamp expiry = atimestamp::now();
    expiry.add_ms(3600000);
    const int row = registrations.add(false);
    registrations.set(row, registrations_col::date, str("00000000000004d2"), false);
    registrations.set(row, registrations_col::ad, expiry.get_string(), true);
    table::hand_off_lazy_rows();
    flush_handed_off_writes();
    ASSERT_TRUE(std::filesystem::exists("registrations/" + std::to_string(row) + ".xml"));

    check_registrations();

    EXPECT_FALSE(registrations.exists(row));
    table::hand_off_lazy_rows();
    flush_handed_off_writes();
    EXPECT_FALSE(std::filesystem::exists("registrations/" + std::to_string(row) + ".xml"));
    ctrl_write_registry(setting::save_registration, str("true"), false);
}

TEST_F(registration_check, missing_mac_bindings_are_written_again)
{
    mutex_guard control(ctrl_run_mutex);
    set_domain_log_level(1, log_category::GENERAL, str("5"));
    set_domain_log_length(1, -1);
    const int placeholder_and_missing = extension(1, "* 0004F2000001");
    const int too_short = extension(1, "0004F200001");
    const int all_bound = extension(1, "0004F2000003");
    const int kept_row = bind("0004F2000003", all_bound);
    const int one_foreign = extension(1, "0004F2000004 0004F2000005");
    const int other_domain = extension(2, "0004F2000005");
    bind("0004F2000005", other_domain);
    extensions.set(1, extensions_col::avail, str("true"), true);
    extensions.set(1, extensions_col::extts, str("123"), true);
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::status, str("registered"), true);

    check_registrations();

    EXPECT_EQ(bound_to("0004F2000001"), std::to_string(placeholder_and_missing) + " ");
    EXPECT_EQ(bound_to("*"), "");
    EXPECT_EQ(bound_to("0004F200001"), "");
    EXPECT_EQ(macs.select(macs_col::user, str(too_short, 1)).size(), 0u);
    // Bound already: the same row, its password untouched.
    EXPECT_EQ(macs.get(kept_row, macs_col::user), str(all_bound, 1));
    EXPECT_EQ(macs.get(kept_row, macs_col::pass), str("kept"));
    // The MAC of the other domain stays there and costs the extension only
    // that entry.
    EXPECT_EQ(bound_to("0004F2000004"), std::to_string(one_foreign) + " ");
    EXPECT_EQ(bound_to("0004F2000005"), std::to_string(other_domain) + " ");
    EXPECT_EQ(extensions.get(one_foreign, extensions_col::mac), str("0004F2000004"));

    EXPECT_EQ(mac_lines(), 2);
    const std::string expected_start = "Re-writing MAC entry because MAC 0004F2000001 was not found for extension ";
    bool found = false;
    for (const std::string& line : log_lines()) found = found || line.rfind(expected_start, 0) == 0;
    EXPECT_TRUE(found);
    log_mutex.lock();
    int domain_lines = 0;
    for (const auto& entry : get_domain_log(1).entries)
        if (text(entry.text).find("Re-writing MAC entry") != std::string::npos) domain_lines++;
    log_mutex.unlock();
    EXPECT_EQ(domain_lines, 2);

    EXPECT_EQ(extensions.get(1, extensions_col::avail), str());
    EXPECT_EQ(extensions.get(1, extensions_col::extts), str());
    EXPECT_EQ(trunks.get(trunk, trunks_col::status), str());
    // Emptied in memory only.
    EXPECT_NE(read_text("trunks/" + std::to_string(trunk) + ".xml").find("registered"), std::string::npos);
}

TEST_F(registration_check, the_permanent_access_list_is_loaded)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* adr;
        const char* mask;
        const char* type;
        const char* expires;
        const char* probe;
        int verdict;
    } cases[] = {
        {"10.1.2.0", "24", "true", "", "10.1.2.77", 1},
        {"10.9.9.0", "24", "false", "", "10.9.9.1", -1},
        {"10.5.5.0", "24", "true", "1700000000", "10.5.5.5", 0},
        {"2001:db8::", "64", "TRUE", "", "2001:db8::1", -1},
    };
    for (const auto& c : cases) {
        const int row = accesslist.add(false);
        accesslist.set(row, accesslist_col::adr, str(c.adr), false);
        accesslist.set(row, accesslist_col::mask, str(c.mask), false);
        accesslist.set(row, accesslist_col::type, str(c.type), false);
        accesslist.set(row, accesslist_col::expires, str(c.expires), true);
    }

    check_registrations();

    for (const auto& c : cases)
        EXPECT_EQ(bw_lookup(ip_port(parse_ip_address(str(c.probe)), 5060), bw_transport::prefix_only), c.verdict)
            << c.adr;
}

}  // namespace VANTREL_TEST_FILE_ID
