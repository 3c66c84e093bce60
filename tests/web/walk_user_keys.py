#!/usr/bin/env python3
"""The user's own phone keys and emergency location, walked as user 200
would. The domain's administrator makes a shared button profile on its
page and two emergency locations; 201 gets keys of its own through REST.
200 chooses the shared profile for the own phones, changes a key and adds
one, which makes a copy of its own while the shared profile stays as it
was; the keys are kept after a reload, reach the REST list of 200's keys
and the file 200's desk phone fetches; a key is deleted with its control;
a key id of 201's forged into 200's form changes nothing of 201's, and
201's list cannot be shown on 200's page; choosing the shared profile again
discards the own keys. On the settings page 200 chooses an emergency
location among the domain's, which is kept after a reload and is the
account's location as REST gives it.

Usage: walk_user_keys.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import admin_walk
import feature_walk
from admin_walk import element_text, fill, send_and_wait, walk_failed
from feature_walk import by_id, choose, chosen
from started_server import wait_until

LEVEL = "user"
SHARED_PROFILE = "Front desk"
SHARED_KEY = {"number": "1", "type": "speed", "parameter": "8000", "label": "Reception"}
OTHERS_KEY = {"a0": "3", "b0": "speed", "c0": "555", "l0": "Colleague line"}
LOCATIONS = (("Main office", "civic-main"), ("Second floor", "civic-second"))
PHONE_MAC = "001122aabbdd"


def by_css(walk, selector):
    from selenium.webdriver.common.by import By
    return walk.driver.find_elements(By.CSS_SELECTOR, selector)


def account_keys(context, account):
    """The keys REST gives for the account's phones: (number, type,
    parameter, label) by key id."""
    answer = admin_walk.rest_request(
        context, "GET", "/rest/domain/%s/edit_buttonlist/x/%s" % (context.domain, account))
    return {int(item["index"]): tuple(item["settings"].get(field, "") for field in
                                      ("number", "type", "parameter", "label")) for item in answer}


def list_keys(context, profile):
    answer = admin_walk.rest_request(
        context, "GET", "/rest/domain/%s/edit_buttonlist/%s" % (context.domain, profile))
    return sorted(item["settings"].get("label", "") for item in answer)


def labels(keys):
    return sorted(key[3] for key in keys.values())


def shown_keys(walk):
    """The keys the page lists: label by key id (the new-key row aside)."""
    shown = {}
    for field in by_css(walk, "#key_table input[name^='l']"):
        key = int(field.get_attribute("name")[1:])
        if key:
            shown[key] = field.get_attribute("value")
    return shown


def fill_key(walk, key, number, kind, parameter, label, table="key_table"):
    """Types a key into the row of its id (0: the new-key row) of the key
    table: the user's (key_table) or a profile's (profile_key_table)."""
    from selenium.webdriver.support.ui import Select
    for prefix, value in (("a", number), ("c", parameter), ("l", label)):
        field = by_css(walk, "#%s input[name='%s%d']" % (table, prefix, key))[0]
        field.clear()
        field.send_keys(value)
    Select(by_css(walk, "#%s select[name='b%d']" % (table, key))[0]).select_by_value(kind)


def accept_confirmations(walk):
    walk.driver.execute_script("window.confirm = function () { return true; };")


def step_domain_setup(walk, context):
    """The domain's administrator makes the shared profile with one key and
    the two locations on the domain's pages; 201 gets a key of its own."""
    from selenium.webdriver.common.by import By
    level = "admin"
    walk.open("dom_extb.htm", level)
    fill(walk, "profile_name", SHARED_PROFILE)
    send_and_wait(walk, by_id(walk, "create_profile"))
    walk.inspect(level)
    walk.driver.find_element(By.XPATH, "//table[@id='button_profiles']//tr[td[1][normalize-space()='%s']]//a"
                             % SHARED_PROFILE).click()
    walk.inspect(level)
    context.shared_profile = walk.driver.current_url.rsplit("button=", 1)[1]
    fill_key(walk, 0, SHARED_KEY["number"], SHARED_KEY["type"], SHARED_KEY["parameter"], SHARED_KEY["label"],
             "profile_key_table")
    send_and_wait(walk, by_id(walk, "save_keys"))
    walk.inspect(level)
    if list_keys(context, context.shared_profile) != [SHARED_KEY["label"]]:
        raise walk_failed("the shared profile holds %r" % list_keys(context, context.shared_profile))
    for name, value in LOCATIONS:
        walk.open("dom_locations.htm", level)
        fill(walk, "new_name", name)
        fill(walk, "new_tvalue", value)
        send_and_wait(walk, by_id(walk, "create_location"))
        walk.inspect(level)
    listed = element_text(walk, "location_table")
    if not all(name in listed for name, _ in LOCATIONS):
        raise walk_failed("the locations page lists %r" % listed)
    other = context.phones[1][0]
    admin_walk.rest_request(context, "POST", "/rest/domain/%s/edit_buttonlist/x/%s" % (context.domain, other),
                            OTHERS_KEY)
    context.others_keys = account_keys(context, other)
    answer = admin_walk.rest_request(context, "GET", "/rest/domain/%s/edit_buttonlist/x/%s" % (context.domain, other))
    context.others_list = answer[0]["settings"].get("profile", "") if answer else ""
    if labels(context.others_keys) != [OTHERS_KEY["l0"]]:
        raise walk_failed("201's keys are %r" % context.others_keys)
    return "profile %s and locations %s made; 201 has key %r" % (
        context.shared_profile, ", ".join(name for name, _ in LOCATIONS), context.others_keys)


def open_keys_page(walk):
    walk.open("usr_buttons.htm", LEVEL)
    if walk.page_name() != "usr_buttons.htm":
        raise walk_failed("the keys page led to %s" % walk.page_name())


def phone_key_labels(context):
    """The key labels of the file 200's desk phone fetches, signed in with
    the extension's web password."""
    status, text = feature_walk.phone_file(context, PHONE_MAC + ".cfg", context.user)
    if status != 200:
        raise walk_failed("200's phone fetched its file with %d: %r" % (status, text[:300]))
    return sorted(line.split(" = ", 1)[1] for line in text.splitlines()
                  if line.startswith("linekey.") and ".label = " in line and line.split(" = ", 1)[1])


def step_keys(walk, context):
    """200 signs in, reaches the keys page by its tab, takes the shared
    profile, and changes its key and adds one: a copy of 200's own, kept on
    the page, in REST and in the phone's file, the shared profile as it
    was. One key goes with its delete control."""
    from selenium.webdriver.common.by import By
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in(LEVEL, context.user[0], context.user[1], admin_walk.start_page(walk))
    by_css(walk, "#main-tabs a[href='usr_buttons.htm']")[0].click()
    walk.inspect(LEVEL)
    if walk.page_name() != "usr_buttons.htm" or shown_keys(walk):
        raise walk_failed("the keys tab led to %s listing %r" % (walk.page_name(), shown_keys(walk)))
    context.user_phone_pages.append(("usr_buttons.htm", "keys"))

    choose(walk, "profile", context.shared_profile)
    send_and_wait(walk, by_id(walk, "use_profile"))
    walk.inspect(LEVEL)
    open_keys_page(walk)
    shared = shown_keys(walk)
    if chosen(walk, "profile") != context.shared_profile or list(shared.values()) != [SHARED_KEY["label"]]:
        raise walk_failed("after choosing the profile the page shows %r and keys %r" % (
            chosen(walk, "profile"), shared))
    walk.shoot("user_keys_shared")

    shared_key = next(iter(shared))
    fill_key(walk, shared_key, "1", "speed", "8000", "Front")
    fill_key(walk, 0, "2", "blf", context.phones[1][0], "Colleague")
    send_and_wait(walk, by_id(walk, "save_keys"))
    walk.inspect(LEVEL)
    open_keys_page(walk)
    own = shown_keys(walk)
    if sorted(own.values()) != ["Colleague", "Front"] or shared_key in own:
        raise walk_failed("after saving the page shows the keys %r" % own)
    if chosen(walk, "profile") in (context.shared_profile, "0", ""):
        raise walk_failed("the phones still use profile %r after the keys were made 200's own" %
                          chosen(walk, "profile"))
    walk.shoot("user_keys_own")
    kept = account_keys(context, context.user[0])
    if labels(kept) != ["Colleague", "Front"] or ("2", "blf", context.phones[1][0], "Colleague") not in kept.values():
        raise walk_failed("REST gives 200's keys as %r" % kept)
    if list_keys(context, context.shared_profile) != [SHARED_KEY["label"]]:
        raise walk_failed("the shared profile changed to %r" % list_keys(context, context.shared_profile))
    on_phone = phone_key_labels(context)
    if on_phone != ["Colleague", "Front"]:
        raise walk_failed("200's phone file labels its keys %r" % on_phone)

    colleague = next(key for key, label in own.items() if label == "Colleague")
    accept_confirmations(walk)
    send_and_wait(walk, by_id(walk, "delete_key_%d" % colleague))
    walk.inspect(LEVEL)
    open_keys_page(walk)
    if list(shown_keys(walk).values()) != ["Front"] or labels(account_keys(context, context.user[0])) != ["Front"]:
        raise walk_failed("after the delete the page shows %r, REST %r" % (
            shown_keys(walk), account_keys(context, context.user[0])))
    if not wait_until(lambda: phone_key_labels(context) == ["Front"], 20, 0.5):
        raise walk_failed("the phone file still labels its keys %r" % phone_key_labels(context))
    return "the shared profile was taken, copied with a change and a new key, and a key deleted; " \
           "REST and the phone's file follow"


def step_forged_key(walk, context):
    """201's key id forged into 200's form as a key to delete changes
    nothing of 201's; 201's list named in the address still shows 200's
    keys."""
    other_key = next(iter(context.others_keys))
    open_keys_page(walk)
    walk.driver.execute_script(
        "var form = document.getElementById('user_keys');"
        "var field = document.createElement('input');"
        "field.type = 'hidden'; field.name = 'a' + arguments[0]; field.value = '';"
        "form.appendChild(field);", other_key)
    send_and_wait(walk, by_id(walk, "save_keys"))
    walk.inspect(LEVEL)
    after = account_keys(context, context.phones[1][0])
    if after != context.others_keys:
        raise walk_failed("201's keys went from %r to %r" % (context.others_keys, after))
    walk.open("usr_buttons.htm?button=%s" % context.others_list, LEVEL)
    if OTHERS_KEY["l0"] in walk.driver.page_source or list(shown_keys(walk).values()) != ["Front"]:
        raise walk_failed("200's page shows %r when it names 201's key" % shown_keys(walk))
    return "201's key %d stayed as it was, and its list %s is not shown to 200" % (other_key, context.others_list)


def step_back_to_profile(walk, context):
    """Choosing the shared profile again discards 200's own keys: the page
    and REST show the shared key."""
    open_keys_page(walk)
    choose(walk, "profile", context.shared_profile)
    send_and_wait(walk, by_id(walk, "use_profile"))
    walk.inspect(LEVEL)
    open_keys_page(walk)
    if chosen(walk, "profile") != context.shared_profile or \
            list(shown_keys(walk).values()) != [SHARED_KEY["label"]]:
        raise walk_failed("back on the profile the page shows %r with %r" % (
            chosen(walk, "profile"), shown_keys(walk)))
    if labels(account_keys(context, context.user[0])) != [SHARED_KEY["label"]]:
        raise walk_failed("REST gives 200's keys as %r" % account_keys(context, context.user[0]))
    return "200's phones use %s again" % SHARED_PROFILE


def location_choice(walk):
    from selenium.webdriver.support.ui import Select
    return Select(by_css(walk, "#user_location select[name='location']")[0])


def step_location(walk, context):
    """200 chooses the second location on the settings page: kept after a
    reload and the account's location in REST."""
    walk.open("usr_core_settings.htm", LEVEL)
    context.user_phone_pages.append(("usr_core_settings.htm", "settings"))
    offered = [option.text for option in location_choice(walk).options if option.get_attribute("value")]
    if offered != [name for name, _ in LOCATIONS]:
        raise walk_failed("the settings page offers the locations %r" % offered)
    location_choice(walk).select_by_visible_text(LOCATIONS[1][0])
    wanted = location_choice(walk).first_selected_option.get_attribute("value")
    send_and_wait(walk, by_id(walk, "save_location"))
    walk.inspect(LEVEL)
    walk.open("usr_core_settings.htm", LEVEL)
    kept = location_choice(walk).first_selected_option
    if kept.get_attribute("value") != wanted or kept.text != LOCATIONS[1][0]:
        raise walk_failed("the settings page shows the location %r after a reload" % kept.text)
    walk.shoot("user_location_kept")
    settings = admin_walk.rest_request(context, "GET", "/rest/domain/%s/user_settings/%s" % (
        context.domain, context.user[0]))
    if str(settings.get("location")) != wanted:
        raise walk_failed("REST gives 200's location as %r, not %s" % (settings.get("location"), wanted))
    return "location %s (%s) kept and given by REST" % (LOCATIONS[1][0], wanted)


feature_walk.main("user_keys", [
    ("the domain's profile and locations are made", step_domain_setup),
    ("the user takes, copies and deletes keys", step_keys),
    ("another user's key cannot be reached", step_forged_key),
    ("the user goes back to the shared profile", step_back_to_profile),
    ("the user chooses an emergency location", step_location),
])
