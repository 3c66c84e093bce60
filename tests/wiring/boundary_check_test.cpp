// The start-up check of the boundaries over the wired process: after the
// wiring only the features not built yet are empty, the list names nothing
// that is filled, and a built boundary left unregistered fails the check.
#include "server/boundary_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine_reset.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "sip/transport/sip_thread.h"
#include "wiring/unbuilt_features.h"
#include "wiring/wiring.h"

namespace {

std::vector<std::string> texts(const std::vector<str>& entries)
{
    std::vector<std::string> out;
    for (const str& entry : entries) out.emplace_back((entry + nul_str).get_chars());
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& entry)
{
    return std::find(list.begin(), list.end(), entry) != list.end();
}

class boundary_check : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        install_halves();
        // The server's own write duties, which the load of the settings
        // file gives the store before the check runs.
        setting_write_hooks.apply = apply_setting_side_effect;
        setting_write_hooks.save = save_registry;
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        install_halves();
        setting_write_hooks.apply = nullptr;
        setting_write_hooks.save = nullptr;
    }
};

TEST_F(boundary_check, the_wired_process_lacks_only_the_features_not_built_yet)
{
    const boundary_report report = check_boundaries(features_not_built_yet());
    EXPECT_TRUE(report.unregistered.empty()) << testing::PrintToString(texts(report.unregistered));
    EXPECT_TRUE(report.stale.empty()) << testing::PrintToString(texts(report.stale));
    EXPECT_FALSE(report.not_built.empty());
    EXPECT_TRUE(log_boundary_report(report));
    // What this wiring installs is no longer listed.
    for (const char* built : {"engine_reset_hooks.drop_call_ports", "engine_reset_hooks.clear_conference_mixers",
                              "engine_setting_hooks.setup_multicast_ports", "sip_thread_hooks.stun_response"}) {
        EXPECT_FALSE(contains(texts(report.not_built), built)) << built;
    }
}

TEST_F(boundary_check, a_built_boundary_left_unregistered_fails_the_check)
{
    engine_reset_hooks = engine_reset_functions();
    sip_thread_hooks.stun_response = nullptr;
    const boundary_report report = check_boundaries(features_not_built_yet());
    EXPECT_EQ(texts(report.unregistered),
              (std::vector<std::string>{"engine_reset_hooks.clear_conference_mixers",
                                        "engine_reset_hooks.drop_call_ports", "sip_thread_hooks.stun_response"}));
    EXPECT_FALSE(log_boundary_report(report));
}

TEST_F(boundary_check, list_entries_name_members_or_whole_boundaries_and_stale_ones_are_reported)
{
    engine_reset_hooks = engine_reset_functions();
    std::vector<str> listed = features_not_built_yet();
    listed.push_back(str("engine_reset_hooks"));
    listed.push_back(str("sip_thread_hooks.stun_response"));
    const boundary_report report = check_boundaries(listed);
    EXPECT_TRUE(report.unregistered.empty()) << testing::PrintToString(texts(report.unregistered));
    EXPECT_TRUE(contains(texts(report.not_built), "engine_reset_hooks.drop_call_ports"));
    EXPECT_EQ(texts(report.stale), (std::vector<std::string>{"sip_thread_hooks.stun_response"}));
}

TEST(boundary_registry, every_boundary_names_its_members_once)
{
    std::vector<std::string> names;
    for (const boundary* entry = first_boundary(); entry != nullptr; entry = next_boundary(*entry)) {
        EXPECT_GT(entry->count, 0u) << entry->name;
        for (size_t i = 0; i < entry->count; i++)
            names.push_back(std::string(entry->name) + "." + entry->members[i].name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_TRUE(contains(names, "engine_reset_hooks.drop_call_ports"));
    EXPECT_TRUE(contains(names, "call_type_attendant.hangup"));
    // The tables the SIP layers, the settings store, the access lists, the
    // memory report and the thread start ask upwards through are checked
    // like every other boundary.
    for (const char* member :
         {"request_router_hooks.handle_request", "request_router_hooks.find_trunk",
          "response_router_hooks.handle_response", "response_router_hooks.lync_fault",
          "send_packet_hooks.call_leg", "send_packet_hooks.add_ntlm_signature", "send_a_packet_hooks.trunk_sip_port",
          "retransmission_hooks.hangup", "call_admission_hooks.get_media_load", "sip_intake.find_port",
          "access_list_reports.black_list_adr", "setting_announce_hooks.announce", "setting_write_hooks.save",
          "meminfo_sources.reg_ins", "thread_loops.sip", "run_server_hooks.serve_clients",
          "registration_link_hooks.account_password"})
        EXPECT_TRUE(contains(names, member)) << member;
}

}  // namespace
