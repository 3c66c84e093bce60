// baresip as a test peer: where its modules are on this system, and a
// phone with a configuration folder of its own started inside a namespace.
// It binds to loopback by address, since a namespace has no default route
// to find a local address by.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"

// The first of the usual module folders that holds the module named; empty
// when none does.
inline std::string baresip_modules(const std::string& module)
{
    for (const char* candidate : {"/usr/lib/baresip/modules", "/usr/lib/x86_64-linux-gnu/baresip/modules",
                                  "/usr/local/lib/baresip/modules"}) {
        if (std::filesystem::exists(std::filesystem::path(candidate) / module)) return candidate;
    }
    return std::string();
}

struct baresip_setup {
    std::string sip_port;
    // The module the test cannot do without ("account.so", "presence.so").
    std::string needed_module = "account.so";
    // The lines of "config" after its module path: modules and their settings.
    std::string config_lines = "module account.so\n";
    std::string accounts;
    std::string contacts;  // no "contacts" file when empty
    // baresip's options before its configuration folder ("-t", "120", ...).
    std::vector<std::string> options;
};

// Writes the configuration folder and starts baresip in the namespace, its
// output in output (and output + ".err"). False, with a test failure when
// the needed module is not installed.
inline bool start_baresip(peer_process& phone, const std::string& namespace_name,
                          const std::filesystem::path& config, const baresip_setup& setup,
                          const std::filesystem::path& output)
{
    const std::string modules = baresip_modules(setup.needed_module);
    if (modules.empty()) {
        ADD_FAILURE() << "baresip's " << std::filesystem::path(setup.needed_module).stem().string()
                      << " module was not found";
        return false;
    }
    std::filesystem::create_directories(config);
    write_text(config / "config", "sip_listen 127.0.0.1:" + setup.sip_port +
                                      "\nnet_interface 127.0.0.1\nmodule_path " + modules + "\n" +
                                      setup.config_lines);
    write_text(config / "accounts", setup.accounts);
    if (!setup.contacts.empty()) write_text(config / "contacts", setup.contacts);
    std::vector<std::string> command = {"ip", "netns", "exec", namespace_name, "baresip"};
    command.insert(command.end(), setup.options.begin(), setup.options.end());
    command.insert(command.end(), {"-f", config.string()});
    return phone.start(command, output.string(), output.string() + ".err");
}
