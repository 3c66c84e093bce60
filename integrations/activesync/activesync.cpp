// The map of ActiveSync objects, the start of a synchronisation and the
// periodic runs of the keep-alive job.
#include "integrations/activesync/activesync.h"

#include "integrations/activesync/activesync_exchanges.h"
#include <vector>

#include "runtime/sync/mutex.h"

account_states<activesync> activesync_objects;

str activesync::key() const
{
    return account_state_key(domain, account);
}

str activesync_discovery_url(const str& user)
{
    return str::sprintf("http://autodiscover.%s/autodiscover/autodiscover.xml", str::make_arg(user.field(1, '@')));
}

void activesync_start(activesync object, const str& domain, const str& account, const str& user,
                      const str& password, const str& address, bool check_certificate, bool calendar,
                      const str& room, const str& timer)
{
    object.domain = domain;
    object.account = account;
    object.user = user;
    object.password = password;
    object.tries = 0;
    object.object_id = activesync::valid_mark;
    object.calendar = calendar;
    object.sync_object = str("9");
    object.room = room;
    object.check_certificate = check_certificate;
    const int minutes = timer.is_number() ? timer.to_int() : 0;
    object.delay = minutes > 0 ? static_cast<uint32_t>(minutes) * 60 : 0;
    object.version = str("MS-ASProtocolVersion: 14.0\r\n");
    if (object.ticker < 60) {
        activesync_objects.store(object);
        return;
    }
    object.ticker = 0;
    if (!address.empty()) {
        object.address = address;
        activesync_folder_sync(object);
        return;
    }
    object.address = activesync_discovery_url(user);
    activesync_discover(object, activesync_method::get);
}

void activesync_start_for_key(const str& key, const str& domain, const str& account, const str& user,
                              const str& password, const str& address, bool check_certificate, bool calendar,
                              const str& room, const str& timer)
{
    ctrl_run_mutex.must_own("activesync_start", 1);
    const auto found = activesync_objects.find(key);
    const activesync object =
        found != activesync_objects.end() && found->second.valid_object() ? found->second : activesync();
    activesync_start(object, domain, account, user, password, address, check_certificate, calendar, room, timer);
}

void activesync_timer_sync(int seconds)
{
    ctrl_run_mutex.must_own("activesync_timer_sync", 1);
    // A start stores into the map, so walk a list of keys taken first.
    std::vector<str> keys;
    for (const auto& entry : activesync_objects) keys.push_back(entry.first);
    for (const str& key : keys) {
        activesync object = activesync_objects[key];
        if (!object.valid_object()) continue;
        object.add_to_ticker(seconds > 0 ? static_cast<uint32_t>(seconds) : 0);
        if (object.delay != 0 && object.ticker >= object.delay) {
            object.reset_sync_object();
            object.reset_ticker();
            activesync_folder_sync(object);
        } else {
            activesync_objects.store(object);
        }
    }
}
