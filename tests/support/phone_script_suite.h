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
        return command_output("timeout 150 ip netns exec " + this->ns->name + " /usr/bin/python3 " + script + " " +
                              mode + " 2>" + (pbx.folder.folder / "script_err.txt").string());
    }

    // What the script wrote on its error output, and the server's log.
    std::string report()
    {
        return "--- script errors\n" + read_text(pbx.folder.folder / "script_err.txt") + "--- log\n" +
               read_text(pbx.log);
    }

    started_pbx pbx;
};

// The value of the key in the script's flat JSON object, as written (a list
// in full); "missing" when the object has no such key.
inline std::string value_of_key(const std::string& json, const std::string& key)
{
    std::smatch found;
    const std::string name = std::regex_replace(key, std::regex(R"([-[\]{}()*+?.,\\^$|#])"), R"(\$&)");
    if (!std::regex_search(json, found, std::regex("\"" + name + "\": (\\[[^\\]]*\\]|[^,}]+)"))) return "missing";
    return found[1];
}
