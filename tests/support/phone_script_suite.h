// A suite of tests that start vantrel on a prepared working folder inside the
// suite's namespace and run a Python script of raw SIP phones against it
// (tests/wiring/*.py on sip_phone.py), which prints one flat JSON object of
// what the phones saw; and the reading of one value of that object.
#pragma once
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

// Runs the script (a path, then its arguments) inside the namespace: its
// standard output; its errors go to script_err.txt of the server's folder.
inline std::string run_phone_script(const network_namespace& ns, const started_pbx& pbx,
                                    const std::string& script_and_arguments)
{
    return command_output("timeout 150 ip netns exec " + ns.name + " /usr/bin/python3 " + script_and_arguments +
                          " 2>" + (pbx.folder.folder / "script_err.txt").string());
}

// The script of tests/wiring/ by its file name.
inline std::string wiring_script(const std::string& name)
{
    return std::string(VANTREL_TEST_DATA) + "/../wiring/" + name;
}

// What the script wrote on its error output, and the server's log.
inline std::string phone_script_report(const started_pbx& pbx)
{
    return "--- script errors\n" + read_text(pbx.folder.folder / "script_err.txt") + "--- log\n" + read_text(pbx.log);
}

// The value of the key in the script's JSON object (lists nested once at
// most), as written; "missing" without it.
inline std::string value_of_key(const std::string& json, const std::string& key)
{
    std::smatch found;
    const std::string name = std::regex_replace(key, std::regex(R"([-[\]{}()*+?.,\\^$|#])"), R"(\$&)");
    if (!std::regex_search(json, found,
                           std::regex("\"" + name + "\": (\\[(?:[^\\[\\]]|\\[[^\\]]*\\])*\\]|[^,}]+)")))
        return "missing";
    return found[1];
}

template <typename Suite>
class phone_script_suite : public namespace_suite<Suite> {
protected:
    void TearDown() override { pbx.server.stop(); }

    // The script's output for the mode, after the server started on the
    // folder the preparation made, with the settings given.
    std::string run_script(const std::string& script, const std::string& mode,
                           const std::function<void(const std::filesystem::path&)>& prepare,
                           const std::string& settings)
    {
        pbx.prepare = prepare;
        if (!pbx.start(*this->ns, settings)) {
            ADD_FAILURE() << read_text(pbx.log);
            return std::string();
        }
        return run_phone_script(*this->ns, pbx, script + " " + mode);
    }

    std::string report() { return phone_script_report(pbx); }

    started_pbx pbx;
};
