// The engine's copy of the settings as the Setting command fills it: names
// matched without regard to case, the "finished" marker and its start
// actions, the changes applied at once after it, and reads by number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "sip/message/address_placeholders.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> actions;

void record_sip_set_port() { actions.push_back("sip_set_port"); }
void record_codecs() { actions.push_back("init_codec_preference"); }
void record_multicast() { actions.push_back("setup_multicast_ports"); }
void record_representations() { actions.push_back("reload_ip_representations"); }

std::vector<str> all_settings() REQUIRES(srv_run_mutex)
{
    std::vector<str> values;
    for (setting which : every_setting) values.push_back(srv_read_registry(which));
    return values;
}

class engine_settings_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        saved_hooks = engine_setting_hooks;
        engine_setting_hooks = engine_setting_functions{record_sip_set_port, record_codecs, record_multicast,
                                                        record_representations};
        srv_settings_finished = false;
        for (setting which : every_setting) store_engine_setting(which, str());
        actions.clear();
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        srv_settings_finished = false;
        for (setting which : every_setting) store_engine_setting(which, str());
        engine_setting_hooks = saved_hooks;
    }
    static void setting_command(const char* name, const char* value) REQUIRES(srv_run_mutex)
    {
        apply_setting_command(str(name), str(value));
    }

    engine_setting_functions saved_hooks;
};

TEST_F(engine_settings_test, setting_names_are_matched_without_case_and_stored_under_their_number)
{
    mutex_guard engine(srv_run_mutex);
    const struct {
        const char* name;
        const char* value;
        int number;  // -1: nothing at all is stored
    } cases[] = {
        {"ip_sip_udp_port", "5070", 70},
        {"IP_SIP_UDP_PORT", "5071", 70},
        {"sip_rate", "10", 97},
        {"codec_preference", "A & <B> \"'", 151},
        {"sip_rate", "", 97},
        {"", "9", -1},
        {"no_such_setting", "1", -1},
        // Only the exact marker ends the list.
        {"Finished", "true", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_engine_setting(setting::sip_rate, str("before"));
        std::vector<str> expected = all_settings();
        if (c.number >= 0) expected[size_t(c.number)] = str(c.value);
        apply_setting_command(str(c.name), str(c.value));
        EXPECT_EQ(all_settings(), expected);
    }
    EXPECT_FALSE(srv_settings_finished);
    EXPECT_TRUE(actions.empty());
}

TEST_F(engine_settings_test, finished_runs_the_start_actions_with_the_values_stored_before)
{
    mutex_guard engine(srv_run_mutex);
    setting_command("ip_sip_udp_port", "5070");
    setting_command("ip_sip_tls_port", "5071");
    setting_command("codec_preference", "8 0");
    setting_command("mcast_ttl", "4");
    EXPECT_TRUE(actions.empty()) << "no change is applied before the marker";
    EXPECT_FALSE(srv_settings_finished);

    const std::vector<str> before = all_settings();
    setting_command("finished", "true");
    EXPECT_TRUE(srv_settings_finished);
    EXPECT_EQ(actions, (std::vector<std::string>{"sip_set_port", "init_codec_preference", "setup_multicast_ports"}));
    EXPECT_EQ(all_settings(), before) << "the marker itself stores nothing";
    EXPECT_EQ(srv_read_registry(setting::ip_sip_udp_port), "5070");
    EXPECT_EQ(srv_read_registry(setting::ip_sip_tls_port), "5071");

    // Again on a second marker, whatever its value.
    actions.clear();
    setting_command("finished", "");
    EXPECT_EQ(actions, (std::vector<std::string>{"sip_set_port", "init_codec_preference", "setup_multicast_ports"}));

    // Nothing installed: the marker still counts and nothing breaks.
    engine_setting_hooks = engine_setting_functions();
    srv_settings_finished = false;
    setting_command("finished", "true");
    EXPECT_TRUE(srv_settings_finished);
}

TEST_F(engine_settings_test, after_finished_a_changed_value_takes_effect_at_once)
{
    mutex_guard engine(srv_run_mutex);
    setting_command("ip_sip_udp_port", "5060");
    setting_command("codec_preference", "0 8");
    setting_command("finished", "true");
    const struct {
        const char* name;
        const char* value;
        std::vector<std::string> actions;
    } cases[] = {
        {"ip_sip_udp_port", "5070", {"sip_set_port"}},
        {"ip_sip_udp_port", "5070", {}},  // unchanged: stored again, nothing done
        {"ip_sip_tcp_port", "5080", {"sip_set_port"}},
        {"IP_SIP_TLS_PORT", "5081", {"sip_set_port"}},
        {"codec_preference", "8 0", {"init_codec_preference"}},
        {"codec_preference", "8 0", {}},
        {"mcast_addresses", "224.0.1.116:5000", {"setup_multicast_ports"}},
        {"mcast_ttl", "2", {"setup_multicast_ports"}},
        {"ip_replacement_list", "10.0.0.5/pbx.example.com", {"reload_ip_representations"}},
        {"sip_rate", "10", {}},
        {"ip_sip_udp_port", "", {"sip_set_port"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        actions.clear();
        setting_command(c.name, c.value);
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(srv_read_registry(*setting_named(str(c.name))), c.value);
    }
}

TEST_F(engine_settings_test, a_new_representation_list_is_used_from_its_change_on)
{
    mutex_guard engine(srv_run_mutex);
    engine_setting_hooks.reload_ip_representations = load_ip_replacement_list;
    setting_command("ip_replacement_list", "10.0.0.5/first");
    setting_command("finished", "true");
    // The list is read once and kept, so only the reload brings a change in.
    EXPECT_EQ(get_ip_representation(str("10.0.0.5")), "first");
    setting_command("ip_replacement_list", "10.0.0.5/second 10.0.0.6/other");
    EXPECT_EQ(get_ip_representation(str("10.0.0.5")), "second");
    EXPECT_EQ(get_ip_representation(str("10.0.0.6")), "other");
    setting_command("ip_replacement_list", "");
    EXPECT_EQ(get_ip_representation(str("10.0.0.5")), "10.0.0.5");
}

TEST_F(engine_settings_test, a_read_value_stays_as_read)
{
    mutex_guard engine(srv_run_mutex);
    store_engine_setting(setting::log_filename, str("first"));
    store_engine_setting(setting::voicecloud_devkey, str("last"));
    EXPECT_EQ(srv_read_registry(setting::log_filename), "first");
    EXPECT_EQ(srv_read_registry(setting::voicecloud_devkey), "last");

    setting_command("sip_rate", "5");
    const str read = srv_read_registry(setting::sip_rate);
    setting_command("sip_rate", "50");
    EXPECT_EQ(read, "5");
    EXPECT_EQ(srv_read_registry(setting::sip_rate), "50");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
