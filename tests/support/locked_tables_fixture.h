// A test that holds the control mutex from SetUp to TearDown, on the settings
// of a fresh "pbx.xml" and every table declared. What a test fills, its own
// TearDown empties before this one lets the mutex go.
#pragma once
#include <gtest/gtest.h>

#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"

class locked_tables_fixture : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        ctrl_run_mutex.lock();
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
    }
    void TearDown() override RELEASE(ctrl_run_mutex) { ctrl_run_mutex.unlock(); }
};
