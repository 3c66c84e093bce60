// Fuzz target for the LDAP server's input: any bytes as what an LDAP
// connection without a socket received (its answers are queued and
// dropped), over a domain with one extension and an address book entry. The
// framing must consume every complete message or end the connection, leave
// only an incomplete message in the input, and never crash or trip a
// sanitizer; filters of any nesting are read within their bound. The first
// byte chooses whether the connection starts bound, so searches run too.
#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include "core/string/str.h"
#include "db/schema.h"
#include "fuzz/fuzz_check.h"
#include "web/ldap/ldap_server.h"
#include "runtime/sync/mutex.h"
#include "server/ber.h"
#include "server/settings.h"
#include "web/server/connection.h"

namespace {

int extension = 0;
int domain = 0;

void set_up() REQUIRES(ctrl_run_mutex)
{
    static bool done = false;
    if (done) return;
    done = true;
    char folder[] = "/tmp/vantrel_ldap_fuzz_XXXXXX";
    check(mkdtemp(folder) != nullptr);
    check(chdir(folder) == 0);
    init_registry();
    init_tables();
    domain = domains.add(false);
    domains.set(domain, domains_col::name, str("example.test"), false);
    const int alias = domain_alias.add(false);
    domain_alias.set(alias, domain_alias_col::domain, str(domain, 1), false);
    domain_alias.set(alias, domain_alias_col::name, str("example.test"), false);
    const int row = extensions.add(false);
    extensions.set(row, extensions_col::web_pass, str("pw"), false);
    extensions.set(row, extensions_col::first_name, str("Ann"), false);
    extensions.set(row, extensions_col::display_name, str("Smith"), false);
    extension = users.add(false);
    users.set(extension, users_col::domain, str(domain, 1), false);
    users.set(extension, users_col::type, str("extensions"), false);
    users.set(extension, users_col::id, str(row, 1), false);
    const int name = user_alias.add(false);
    user_alias.set(name, user_alias_col::user, str(extension, 1), false);
    user_alias.set(name, user_alias_col::domain, str(domain, 1), false);
    user_alias.set(name, user_alias_col::name, str("201"), false);
    users.set(extension, users_col::alias, str(name, 1), false);
    const int entry = adrbook.add(false);
    adrbook.set(entry, adrbook_col::domain, str(domain, 1), false);
    adrbook.set(entry, adrbook_col::first, str("Bo"), false);
    adrbook.set(entry, adrbook_col::name, str("Smythe"), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mutex_guard control(ctrl_run_mutex);
    set_up();
    if (size == 0) return 0;
    const int32_t id = 1;
    http_request& connection = http_requests[id];
    connection.id = id;
    connection.kind = http_request::ldap;
    if (data[0] & 1) {
        connection.user = extension;
        connection.domain = domain;
    }
    connection.input = str(data + 1, int(size - 1));
    ldap_input(connection);
    const auto still = http_requests.find(id);
    if (still != http_requests.end()) {
        // What stays is one message not yet complete.
        unsigned char tag = 0;
        str content;
        str rest = still->second.input;
        check(ber_read_element(rest, tag, content) == ber_outcome::incomplete);
        http_requests.erase(still);
    }
    return 0;
}
