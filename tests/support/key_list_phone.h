// Extension 40 as a phone that shows keys, for the tests of key lists
// through the started vantrel: a sipp on port 5074 answers every MESSAGE it
// is sent (the key lines come as "application/x-buttons") and keeps them in
// its message file, and each run is a request of the phone's own, sent by
// sipp from port 5073 with 40's credentials.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"

struct key_list_phone {
    // ns: where the server runs; folder: where the scenarios, their errors
    // and what the phone got are written.
    key_list_phone(const network_namespace& ns, const std::filesystem::path& folder)
        : ns(ns), folder(folder), received_file(folder / "received.txt")
    {
    }

    static std::string scenario(const std::string& steps)
    {
        return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"keys\">" + steps +
               "</scenario>\n";
    }

    // One run of the steps as 40; sipp's exit code.
    int run_sipp(const std::string& name, const std::string& steps) const
    {
        const std::filesystem::path file = folder / (name + ".xml");
        write_text(file, scenario(steps));
        const std::string command =
            "sipp 127.0.0.1:5060 -sf " + file.string() +
            " -t u1 -i 127.0.0.1 -p 5073 -m 1 -au 40 -ap secret40-Xq -auth_uri pbx.example.test -nostdin -timeout 15s "
            "-timeout_error -trace_err -error_file " +
            (folder / (name + "_errors.txt")).string() + " >/dev/null 2>&1";
        const int status = std::system(ns.inside(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // What sipp reported of the run named, to print with a failure.
    std::string errors(const std::string& name) const { return read_text(folder / (name + "_errors.txt")); }

    // The receiving end, then the REGISTER whose Supported header asks for
    // the key lists given (supported: "buttons-desk1" and the like) with
    // that contact. server_log is printed with a failure.
    void register_asking(const std::string& supported, const std::filesystem::path& server_log)
    {
        const std::filesystem::path receiver_file = folder / "receiver.xml";
        write_text(receiver_file, scenario("\n  <recv request=\"MESSAGE\"/>\n" + sipp_answer_last()));
        ASSERT_TRUE(receiver.start({"ip", "netns", "exec", ns.name, "sipp", "-sf", receiver_file.string(), "-t",
                                    "u1", "-i", "127.0.0.1", "-p", "5074", "-nostdin", "-trace_msg",
                                    "-message_file", received_file.string()},
                                   (folder / "receiver_out.txt").string(), (folder / "receiver_err.txt").string()));
        const std::string header = "Supported: " + supported + "\n";
        std::string steps = register_steps("40", "5074");
        for (size_t at = steps.find("Max-Forwards: 70"); at != std::string::npos;
             at = steps.find("Max-Forwards: 70", at + header.size() + 1))
            steps.insert(at, header);
        ASSERT_EQ(run_sipp("register40", steps), 0) << errors("register40") << read_text(server_log);
    }

    // What the phone got, without the CRs.
    std::string received() const
    {
        std::string text = read_text(received_file);
        std::erase(text, '\r');
        return text;
    }
    // The position of block in what the phone got after from, once it is
    // there; npos when it did not come within ten seconds.
    size_t wait_for(const std::string& block, size_t from) const
    {
        size_t at = std::string::npos;
        wait_until(
            [&] {
                at = received().find(block, from);
                return at != std::string::npos;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(100));
        return at;
    }

    const network_namespace& ns;
    const std::filesystem::path folder;
    peer_process receiver;
    const std::filesystem::path received_file;
};
