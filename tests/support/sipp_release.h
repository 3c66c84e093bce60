// Calls of a sipp phone held until the test lets them go, instead of for a
// time a busy machine may outrun: the phone's steps note the call and wait
// at sipp_held_until_released() for a MESSAGE that release_sipp_calls sends
// straight to the phone's port under the call's Call-ID, once every call
// has got there. A run given sipp_held_call_options(folder, name) names its
// calls <name>-<n>@<its address>, n counting from 1, and notes each held
// call as a line of folder/<name>_held.log.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"

inline std::filesystem::path sipp_held_log(const std::filesystem::path& folder, const std::string& name)
{
    return folder / (name + "_held.log");
}

// sipp's options that name the run's calls and note its held calls for
// release_sipp_calls.
inline std::vector<std::string> sipp_held_call_options(const std::filesystem::path& folder, const std::string& name)
{
    return {"-cid_str", name + "-%u@%s", "-trace_logs", "-log_file", sipp_held_log(folder, name).string()};
}

// The steps that note the call as held and hold it until its release comes
// (a MESSAGE, which sipp's -aa does not answer by itself; nothing answers
// it).
inline std::string sipp_held_until_released()
{
    return "  <nop>\n    <action>\n      <log message=\"held [call_id]\"/>\n    </action>\n  </nop>\n"
           "  <recv request=\"MESSAGE\"/>\n";
}

// Once calls calls of the run named name are held (a release sent before
// would be a message the call does not expect), releases calls 1 to calls,
// a millisecond apart, at the phone's UDP port of the address inside the
// namespace; false when they were not all held within the bound. The
// script is written into folder.
inline bool release_sipp_calls(const network_namespace& ns, const std::filesystem::path& folder,
                               const std::string& name, int calls, int port,
                               const std::string& address = "127.0.0.1")
{
    const std::filesystem::path held = sipp_held_log(folder, name);
    auto held_calls = [&] {
        const std::string text = std::filesystem::exists(held) ? read_text(held) : std::string();
        int count = 0;
        for (size_t at = text.find("held "); at != std::string::npos; at = text.find("held ", at + 1)) count++;
        return count;
    };
    if (!wait_until([&] { return held_calls() >= calls; }, busy_machine_bound, std::chrono::milliseconds(50)))
        return false;
    const std::filesystem::path script = folder / "release_sipp_calls.py";
    write_text(script, R"(import socket, sys, time
name, calls, port, address = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
for n in range(1, calls + 1):
    s.sendto(("MESSAGE sip:release@%s:%d SIP/2.0\r\n"
              "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKrelease%d\r\n"
              "From: <sip:release@127.0.0.1>;tag=release%d\r\nTo: <sip:release@%s>\r\n"
              "Call-ID: %s-%d@%s\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\n"
              "Content-Length: 0\r\n\r\n"
              % (address, port, s.getsockname()[1], n, n, address, name, n, address)).encode(),
             (address, port))
    time.sleep(0.001)
)");
    ns.run("python3 " + script.string() + " " + name + " " + std::to_string(calls) + " " + std::to_string(port) + " " +
           address);
    return true;
}
