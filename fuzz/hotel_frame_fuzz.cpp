// Fuzz target for the hotel link's input: any bytes, split at a point the
// first byte chooses, as two reads of a link whose domain has a room 201
// and the restricted dial plan. Every message handed on is acknowledged
// with a well-formed frame carrying a right LRC, the input never outgrows
// its bound, and nothing crashes or trips a sanitizer.
#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include "core/string/str.h"
#include "db/schema.h"
#include "fuzz/fuzz_check.h"
#include "integrations/hotel/uhll_frame.h"
#include "integrations/hotel/uhll_links.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"

namespace {

int domain = 0;

bool well_formed(uhll_client&, const str& frame)
{
    check(frame.length() >= 3);
    check(frame[0] == 0x02);
    check(frame[frame.length() - 2] == 0x03);
    const str message = frame.midstr(1, frame.length() - 3);
    check(static_cast<unsigned char>(frame[frame.length() - 1]) == uhll_lrc(message));
    for (int i = 0; i < message.length(); i++) check(message[i] != 0x02 && message[i] != 0x03);
    return true;
}

void set_up() REQUIRES(ctrl_run_mutex)
{
    static bool done = false;
    if (done) return;
    done = true;
    char folder[] = "/tmp/vantrel_hotel_fuzz_XXXXXX";
    check(mkdtemp(folder) != nullptr);
    check(chdir(folder) == 0);
    init_registry();
    init_tables();
    domain = domains.add(false);
    domains.set(domain, domains_col::name, str("hotel.test"), false);
    const int row = extensions.add(false);
    const int room = users.add(false);
    users.set(room, users_col::domain, str(domain, 1), false);
    users.set(room, users_col::type, str("extensions"), false);
    users.set(room, users_col::id, str(row, 1), false);
    const int name = user_alias.add(false);
    user_alias.set(name, user_alias_col::user, str(room, 1), false);
    user_alias.set(name, user_alias_col::domain, str(domain, 1), false);
    user_alias.set(name, user_alias_col::name, str("201"), false);
    users.set(room, users_col::alias, str(name, 1), false);
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::name, str("No Outbound Calls"), false);
    dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
    uhll_put_on_cable = well_formed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mutex_guard control(ctrl_run_mutex);
    set_up();
    if (size == 0) return 0;
    uhll_client& link = uhll_clients()[1];
    link.link_id = 1;
    link.domain_id = domain;
    link.dmm = str("ABC");
    const size_t split = 1 + (size - 1) * data[0] / 256;
    uhll_take_frames(link, str(data + 1, int(split - 1)));
    if (uhll_client* still = uhll_find_link(1)) {
        uhll_take_frames(*still, str(data + split, int(size - split)));
        if ((still = uhll_find_link(1))) check(still->input.length() <= uhll_max_input);
    }
    uhll_clients().clear();
    return 0;
}
