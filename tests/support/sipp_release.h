// Calls of a sipp phone held until the test lets them go, instead of for a
// time a busy machine may outrun: the phone's steps wait at
// sipp_held_until_released() for a MESSAGE that release_sipp_calls sends
// straight to the phone's port under each call's Call-ID. A run given the
// options of sipp_call_ids(name) names its calls <name>-<n>@127.0.0.1, n
// counting from 1.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"

// sipp's options that name the run's calls for release_sipp_calls.
inline std::vector<std::string> sipp_call_ids(const std::string& name)
{
    return {"-cid_str", name + "-%u@%s"};
}

// The step that holds the call until its release comes (a MESSAGE, which
// sipp's -aa does not answer by itself; nothing answers it).
inline std::string sipp_held_until_released()
{
    return "  <recv request=\"MESSAGE\"/>\n";
}

// Releases calls 1 to calls of the run named name whose phone listens on
// the UDP port of 127.0.0.1 inside the namespace, a millisecond apart; the
// script is written into folder.
inline void release_sipp_calls(const network_namespace& ns, const std::filesystem::path& folder,
                               const std::string& name, int calls, int port)
{
    const std::filesystem::path script = folder / "release_sipp_calls.py";
    write_text(script, R"(import socket, sys, time
name, calls, port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
for n in range(1, calls + 1):
    s.sendto(("MESSAGE sip:release@127.0.0.1:%d SIP/2.0\r\n"
              "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKrelease%d\r\n"
              "From: <sip:release@127.0.0.1>;tag=release%d\r\nTo: <sip:release@127.0.0.1>\r\n"
              "Call-ID: %s-%d@127.0.0.1\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\n"
              "Content-Length: 0\r\n\r\n" % (port, s.getsockname()[1], n, n, name, n)).encode(),
             ("127.0.0.1", port))
    time.sleep(0.001)
)");
    ns.run("python3 " + script.string() + " " + name + " " + std::to_string(calls) + " " + std::to_string(port));
}
