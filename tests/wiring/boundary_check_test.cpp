// The start-up check of the boundaries over the wired process: after the
// wiring every member is filled or declared unused by its owner, no
// declaration is out of date, a built boundary left unregistered fails the
// check, and a declaration that names a filled member or no member at all is
// reported.
#include "server/boundary_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine_reset.h"
#include "pbx/calls/call_hooks.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "sip/transport/sip_thread.h"
#include "wiring/wiring.h"

namespace VANTREL_TEST_FILE_ID {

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

TEST_F(boundary_check, the_wired_process_leaves_empty_only_the_members_declared_unused)
{
    const boundary_report report = check_boundaries();
    EXPECT_TRUE(report.unregistered.empty()) << testing::PrintToString(texts(report.unregistered));
    EXPECT_TRUE(report.stale.empty()) << testing::PrintToString(texts(report.stale));
    EXPECT_TRUE(log_boundary_report(report));
    // The call types that ring no legs say so where they are installed.
    for (const char* unused : {"call_type_orbit.ringing", "call_type_srvflag.timeout", "call_type_hoot.dtmf",
                               "call_type_caller.moh_source", "call_type_extcall.leg_eof"})
        EXPECT_TRUE(contains(texts(report.unused), unused)) << unused;
    // Nothing outside the call types is left empty.
    for (const std::string& member : texts(report.unused)) EXPECT_EQ(member.rfind("call_type_", 0), 0u) << member;
    // The members the wiring fills are neither.
    for (const char* built : {"engine_reset_hooks.drop_call_ports", "engine_reset_hooks.clear_conference_mixers",
                              "engine_setting_hooks.setup_multicast_ports", "sip_thread_hooks.stun_response",
                              "snmp_figures.sip_receive", "call_admission_hooks.get_media_load", "call_type_hoot.hangup"}) {
        EXPECT_FALSE(contains(texts(report.unused), built)) << built;
        EXPECT_FALSE(contains(texts(report.unregistered), built)) << built;
    }
}

TEST_F(boundary_check, a_built_boundary_left_unregistered_fails_the_check)
{
    engine_reset_hooks = engine_reset_functions();
    sip_thread_hooks.stun_response = nullptr;
    const boundary_report report = check_boundaries();
    EXPECT_EQ(texts(report.unregistered),
              (std::vector<std::string>{"engine_reset_hooks.clear_conference_mixers",
                                        "engine_reset_hooks.drop_call_ports", "sip_thread_hooks.stun_response"}));
    EXPECT_FALSE(log_boundary_report(report));
}

TEST_F(boundary_check, an_installation_without_declarations_withdraws_them_and_its_gaps_fail_the_check)
{
    // The paging call type installed again, this time without saying that
    // pages take no keys: its empty members are now forgotten ones.
    call_type_duties& pages = *call_type_hooks(str("hoot"));
    install_boundary(pages, call_type_duties(pages));
    const boundary_report report = check_boundaries();
    EXPECT_EQ(texts(report.unregistered),
              (std::vector<std::string>{"call_type_hoot.dtmf", "call_type_hoot.leg_dtmf",
                                        "call_type_hoot.moh_source"}));
    EXPECT_FALSE(contains(texts(report.unused), "call_type_hoot.dtmf"));
    EXPECT_TRUE(report.stale.empty()) << testing::PrintToString(texts(report.stale));
    EXPECT_FALSE(log_boundary_report(report));
}

TEST_F(boundary_check, a_declaration_of_a_filled_member_or_of_no_member_is_stale)
{
    // The orbit's declaration names a member that is filled after all, one
    // the call type does not have, and keeps one that is right.
    call_type_duties& orbit = *call_type_hooks(str("orbit"));
    call_type_duties filled = orbit;
    filled.ringing = [](int, const dialog_response_input&) {};
    install_boundary(orbit, filled, {"test", {"ringing", "ringing_twice", "answered"}});
    // A table in no registered boundary.
    call_type_duties loose;
    install_boundary(loose, call_type_duties(), {"test", {"hangup"}});
    const boundary_report report = check_boundaries();
    EXPECT_EQ(texts(report.stale), (std::vector<std::string>{"?.hangup", "call_type_orbit.ringing",
                                                             "call_type_orbit.ringing_twice"}));
    EXPECT_TRUE(contains(texts(report.unused), "call_type_orbit.answered"));
    // The orbit's members it no longer declares are forgotten ones.
    EXPECT_TRUE(contains(texts(report.unregistered), "call_type_orbit.hangup"));
    EXPECT_FALSE(log_boundary_report(report));
    install_boundary(loose, call_type_duties());
    // Stale declarations alone do not stop the start.
    {
        mutex_guard engine(srv_run_mutex);
        install_halves();
    }
    install_boundary(*call_type_hooks(str("orbit")), call_type_duties(*call_type_hooks(str("orbit"))),
                     {"test", {"hangup", "leg_eof", "leg_dtmf", "hold", "moh_source", "ringing", "answered", "failed",
                               "no_such_member"}});
    const boundary_report only_stale = check_boundaries();
    EXPECT_TRUE(only_stale.unregistered.empty()) << testing::PrintToString(texts(only_stale.unregistered));
    EXPECT_EQ(texts(only_stale.stale), (std::vector<std::string>{"call_type_orbit.no_such_member"}));
    EXPECT_TRUE(log_boundary_report(only_stale));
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

}  // namespace VANTREL_TEST_FILE_ID
