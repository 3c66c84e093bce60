// Tests of the clients against peers in a namespace of their own, driven by
// the main loop's cycle as the server runs it: a test CA made by openssl with
// server certificates signed by it (the CA the one our TLS client trusts), a
// peer started inside the namespace and waited for until it says it is ready,
// and the cycle pumped until a condition holds.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "crypto/x509/certificate_store.h"
#include "runtime/sync/mutex.h"
#include "server/run_server.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"

// A server certificate the test CA signs: its files are <name>.pem and
// <name>.key, its subject the common name, alt_names as subjectAltName takes
// them ("IP:127.0.0.1,DNS:peer.test").
struct test_server_certificate {
    std::string name;
    std::string common_name;
    std::string alt_names;
};

// Makes the CA (ca.pem, ca.key) and the certificates in dir, and imports the
// CA alone as the one trusted root. RSA, as our client takes.
inline bool make_test_ca(const std::filesystem::path& dir, const std::string& ca_name,
                         const std::vector<test_server_certificate>& certificates)
{
    std::filesystem::create_directories(dir);
    const std::string in = "cd " + dir.string() + " && ";
    const std::string quiet = " >/dev/null 2>&1";
    bool made = std::system((in + "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
                                  " -subj '/CN=" + ca_name + "'" + quiet).c_str()) == 0;
    for (const test_server_certificate& c : certificates) {
        made = made &&
               std::system((in + "openssl req -newkey rsa:2048 -nodes -keyout " + c.name + ".key -out " + c.name +
                            ".csr -subj '/CN=" + c.common_name + "'" + quiet + " && printf '%s' 'subjectAltName=" +
                            c.alt_names + "' > " + c.name + ".ext && openssl x509 -req -in " + c.name +
                            ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + c.name +
                            ".ext -out " + c.name + ".pem" + quiet).c_str()) == 0;
    }
    if (!made) return false;
    certificate_store::reset();
    return !certificate_store::import("server", str(ca_name.c_str()), str(read_text(dir / "ca.pem").c_str()), str())
                .empty();
}

// Starts the command inside the namespace, its standard output in out_path
// and its errors in out_path + ".err", and waits until ready_text shows in
// the output (or, with errors_too, in either). Some peers announce
// themselves on their error output only. The bound only ends the wait for a
// peer that never comes: a Python peer's imports alone can take several
// seconds while the machine runs every suite at once.
inline bool start_ready_peer(peer_process& process, const std::string& namespace_name,
                             const std::vector<std::string>& arguments, const std::string& out_path,
                             const std::string& ready_text = "ready", bool errors_too = false)
{
    std::vector<std::string> command = {"ip", "netns", "exec", namespace_name};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (!process.start(command, out_path, out_path + ".err")) return false;
    return wait_until(
        [&] {
            const std::string said = errors_too ? read_text(out_path) + read_text(out_path + ".err") : read_text(out_path);
            return said.find(ready_text) != std::string::npos;
        },
        busy_machine_bound);
}

// Python's http.server over TLS on 127.0.0.1:8443 inside the namespace,
// serving the folder www with the certificate <certificate>.pem and .key of
// pki (made by make_test_ca); its script is written into work.
inline bool start_tls_file_server(peer_process& process, const std::string& namespace_name,
                                  const std::filesystem::path& work, const std::filesystem::path& www,
                                  const std::filesystem::path& pki, const std::string& certificate)
{
    write_text(work / "serve.py",
               "import http.server, ssl, functools, sys\n"
               "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
               "server = http.server.HTTPServer(('127.0.0.1', 8443), handler)\n"
               "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
               "context.load_cert_chain(sys.argv[2] + '.pem', sys.argv[2] + '.key')\n"
               "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
               "print('ready', flush=True)\n"
               "server.serve_forever()\n");
    return start_ready_peer(process, namespace_name,
                            {"/usr/bin/python3", (work / "serve.py").string(), www.string(), (pki / certificate).string()},
                            (work / "server.out").string());
}

// Runs the main loop's cycles and the due control timers until done.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        mutex_guard guard(ctrl_run_mutex);
        run_server_cycle(10);
        run_due_timers();
        if (done()) return true;
    }
    return false;
}
