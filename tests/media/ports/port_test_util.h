// A fixture for the media port tests: holds srv_run_mutex for the test body,
// starts from a table with every slot free, an empty index and an empty
// queue towards the control half, and frees whatever the test left in use.
#pragma once
#include <gtest/gtest.h>

#include "media/ports/call_ports.h"
#include "media/ports/media_sockets.h"
#include "media/ports/port_setup.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/message_link.h"
#include "tests/support/engine_setting_util.h"

class port_table_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        // Several tests run the RTP thread or a peer thread beside the body:
        // the mutexes (the string allocator's among them) must lock for
        // real, as in a process that has started its threads.
        saved_single_threaded = single_threaded;
        single_threaded = false;
        srv_run_mutex.lock();
        free_all();
        // Loopback only, in a range of its own away from the default one.
        set_engine_setting(setting::port_bind4, str("127.0.0.1"));
        set_engine_setting(setting::port_bind6, str("::1"));
        set_engine_setting(setting::port_begin, str("30000"));
        set_engine_setting(setting::port_end, str("40000"));
        forget_rtp_bind_addresses();
    }

    void TearDown() override RELEASE(srv_run_mutex)
    {
        free_all();
        for (setting which : {setting::port_bind4, setting::port_bind6, setting::port_begin, setting::port_end})
            set_engine_setting(which, str());
        forget_rtp_bind_addresses();
        srv_run_mutex.unlock();
        single_threaded = saved_single_threaded;
    }

    static void free_all() REQUIRES(srv_run_mutex)
    {
        for (int slot = 0; slot < call_leg_slots; slot++) {
            if (!call_ports()[slot].empty()) erase_call_port(slot);
        }
        call_port_index.clear();
        next_call_port = 0;
        clear_ctrl_queue();
    }

    // A port allocated and set up as the SIP side does for a new leg.
    static call_port& new_port(const str& call_id, const str& tag = str("local")) REQUIRES(srv_run_mutex)
    {
        const int slot = allocate_call_port(call_id, tag);
        EXPECT_GE(slot, 0);
        call_port& port = call_ports()[slot];
        port.init(call_id);
        return port;
    }

    bool saved_single_threaded = true;

    // The control-half messages queued since the last clear, joined.
    static str posted()
    {
        str all;
        for (int i = 0; i < ctrl_queue_size(); i++) all += ctrl_queue_text(i);
        return all;
    }
};
