// vantrel with the feature stand-in installed over the wiring when
// VANTREL_FEATURE_STAND_IN is set (the mailbox call's when
// VANTREL_VOICEMAIL_STAND_IN is), for the tests of whole calls that the
// features will start. VANTREL_CALL_CLOCK names a file through which the
// test drives the call logic's wall clock; VANTREL_CONTROL_AHEAD one that
// holds how many seconds the control half's timers and wall clock run
// ahead of the real ones, so that a test sees a call's five-minute timer
// fire without waiting five minutes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/string/str.h"
#include "pbx/calls/call_rows.h"
#include "runtime/clock/timestamp.h"
#include "runtime/timer/timeout.h"
#include "server/command_line.h"
#include "server/startup.h"
#include "tests/support/feature_stand_in.h"
#include "tests/support/voicemail_stand_in.h"
#include "wiring/wiring.h"

namespace {

const char* call_clock_file = nullptr;

// While the file holds a time in the row form ("seconds.milliseconds"), the
// call logic reads that time: a test holds the clock still, so that an age
// the server judges is exact however loaded the machine is. Empty or
// absent, the real clock.
atimestamp driven_call_clock()
{
    std::ifstream in(call_clock_file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.find_first_of(" \r\n");
    const std::string held = text.substr(0, end);
    if (held.empty()) return atimestamp::now();
    return atimestamp(str(held.c_str()));
}

const char* ahead_file = nullptr;
std::atomic<int64_t> ahead_ms{0};

atimestamp real_or_driven_wall_clock()
{
    return call_clock_file != nullptr ? driven_call_clock() : atimestamp::now();
}

atimestamp ahead_wall_clock()
{
    atimestamp now = real_or_driven_wall_clock();
    now.add_ms(int(ahead_ms.load()));
    return now;
}

rtimestamp ahead_control_clock()
{
    rtimestamp now = monotonic_clock();
    now += ahead_ms.load() * 1000000;
    return now;
}

// Reads the file a few times a second; a new lead wakes the control timer
// thread, which then finds what fell due by the moved clock.
void follow_ahead_file()
{
    std::thread([] {
        for (;;) {
            std::ifstream in(ahead_file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const int64_t seconds = text.empty() ? 0 : std::atoll(text.c_str());
            if (seconds * 1000 != ahead_ms.load()) {
                ahead_ms.store(seconds * 1000);
                http_thread_queue.trigger_wakeup();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv)
{
    start_options options;
    str bad_word;
    if (parse_command_line(argc, argv, options, bad_word) != parse_outcome::start) {
        std::fprintf(stderr, "Error parsing %s\n", (bad_word + nul_str).get_chars());
        return 1;
    }
    install_halves();
    call_clock_file = std::getenv("VANTREL_CALL_CLOCK");
    if (call_clock_file != nullptr) call_wall_clock = driven_call_clock;
    ahead_file = std::getenv("VANTREL_CONTROL_AHEAD");
    if (ahead_file != nullptr) {
        call_wall_clock = ahead_wall_clock;
        http_thread_queue.clock = ahead_control_clock;
        follow_ahead_file();
    }
    if (std::getenv("VANTREL_FEATURE_STAND_IN") != nullptr) install_feature_stand_in();
    if (std::getenv("VANTREL_VOICEMAIL_STAND_IN") != nullptr) install_voicemail_stand_in();
    fill_engine_tables();
    start_server(options);
}
