// The raw-SIP phone scripts of this folder (built on sip_phone.py) run
// against a started vantrel: each prints one flat JSON object of what its
// phones saw, which a test reads key by key.
#pragma once
#include <regex>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

// Runs the script of this folder with its arguments inside the namespace:
// its standard output; its errors go to script_err.txt of the server's
// folder.
inline std::string run_phone_script(const network_namespace& ns, const started_pbx& pbx,
                                    const std::string& script_and_arguments)
{
    return command_output("timeout 120 ip netns exec " + ns.name + " /usr/bin/python3 " +
                          std::string(VANTREL_TEST_DATA) + "/../wiring/" + script_and_arguments + " 2>" +
                          (pbx.folder.folder / "script_err.txt").string());
}

// The script's errors and the server's log, for a failure's message.
inline std::string phone_script_report(const started_pbx& pbx)
{
    return "--- script errors\n" + read_text(pbx.folder.folder / "script_err.txt") + "--- log\n" + read_text(pbx.log);
}

// The value of the key in the script's JSON object (lists nested once at
// most), as written; "missing" without it.
inline std::string value_of_key(const std::string& json, const std::string& key)
{
    std::smatch found;
    if (!std::regex_search(json, found, std::regex("\"" + key + "\": (\\[(?:[^\\[\\]]|\\[[^\\]]*\\])*\\]|[^,}]+)")))
        return "missing";
    return found[1];
}
