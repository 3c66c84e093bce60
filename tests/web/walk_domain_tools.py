#!/usr/bin/env python3
"""The domain administrator's tools from the pages: the domain's address
book (a contact added, found by an LDAP client, edited, imported, deleted),
button profiles (made, keys set and changed, one chosen for an extension,
one deleted) and call rates (a trunk's rate table loaded and changed); each
change seen after the page is opened again.

Usage: walk_domain_tools.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import subprocess

import admin_walk
import feature_walk
from feature_walk import by_id, value_of
import started_server
from admin_walk import element_text, fill, page_lacks, page_shows, send_and_wait, walk_failed

LEVEL = "admin"
LDAP_PORT = 2345


def confirm_and_wait(walk, control):
    """Clicks a control that asks before it sends its form, agrees, and
    waits for the page the answer brings."""
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    control.click()
    WebDriverWait(walk.driver, 10).until(expected_conditions.alert_is_present()).accept()
    WebDriverWait(walk.driver, 20).until(expected_conditions.staleness_of(control))
    walk.settle()


def directory(context, last_name):
    """What an LDAP client bound as the user's extension finds for the last
    name: the entries' cn and telephoneNumber lines."""
    extension, password = context.user
    found = subprocess.run(
        ["ldapsearch", "-x", "-LLL", "-o", "nettimeout=20", "-H", "ldap://127.0.0.1:%d" % LDAP_PORT,
         "-D", "cn=%s,dc=%s" % (extension, context.domain), "-w", password,
         "-b", "", "(sn=%s)" % last_name, "cn", "telephoneNumber"],
        capture_output=True, text=True, timeout=60)
    if found.returncode != 0:
        raise walk_failed("ldapsearch for %s ended %d: %s%s" % (last_name, found.returncode, found.stdout, found.stderr))
    return found.stdout


def directory_shows(context, last_name, texts):
    last = [""]

    def holds():
        last[0] = directory(context, last_name)
        return all(text in last[0] for text in texts) if texts else last[0].strip() == ""

    if not started_server.wait_until(holds, 20, 0.5):
        raise walk_failed("the directory for sn=%s gave %r, not %r" % (last_name, last[0], texts))
    return last[0]


def open_contact(walk, number):
    """A contact's page, reached from its number in the book's list."""
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_adrbook.htm", LEVEL, "adrbook_table", [number])
    walk.driver.find_element(By.LINK_TEXT, number).click()
    walk.inspect(LEVEL)


def step_address_book(walk, context):
    from selenium.webdriver.support.ui import Select
    walk.open("dom_adrbook.htm", LEVEL)
    fill(walk, "new_first", "Ada")
    fill(walk, "new_last", "Lovelace")
    fill(walk, "new_number", "+49 (30) 1234-5678")
    fill(walk, "new_mobile", "+49 171 5550123")
    fill(walk, "new_speed", "*21")
    send_and_wait(walk, by_id(walk, "add_contact"))
    walk.inspect(LEVEL)
    page_shows(walk, "dom_adrbook.htm", LEVEL, "adrbook_table", ["+49 (30) 1234-5678", "Ada", "Lovelace", "*21"])
    found = directory_shows(context, "Lovelace", ["cn: Ada Lovelace", "telephoneNumber: +493012345678"])

    # The contact's own page shows what was saved and the number as dialled.
    open_contact(walk, "+49 (30) 1234-5678")
    for field, expected in (("contact_first", "Ada"), ("contact_last", "Lovelace"), ("contact_speed", "*21"),
                            ("contact_mobile", "+49 171 5550123")):
        if value_of(walk, field) != expected:
            raise walk_failed("contact field %s holds %r, not %r" % (field, value_of(walk, field), expected))
    if element_text(walk, "contact_normalised") != "+493012345678":
        raise walk_failed("the dialled number shows %r" % element_text(walk, "contact_normalised"))
    contact_page = walk.driver.current_url.split("/")[-1]

    fill(walk, "contact_last", "Byron")
    fill(walk, "contact_number", "+49 30 7654321")
    Select(by_id(walk, "contact_type")).select_by_value("white")
    send_and_wait(walk, by_id(walk, "save_contact"))
    walk.inspect(LEVEL)
    walk.open(contact_page, LEVEL)
    if value_of(walk, "contact_last") != "Byron" or element_text(walk, "contact_normalised") != "+49307654321":
        raise walk_failed("the edited contact shows %r, %r" % (value_of(walk, "contact_last"),
                                                              element_text(walk, "contact_normalised")))
    if by_id(walk, "contact_type").get_attribute("value") != "white":
        raise walk_failed("the contact's screening did not stay")
    directory_shows(context, "Byron", ["cn: Ada Byron", "telephoneNumber: +49307654321"])
    directory_shows(context, "Lovelace", [])

    # Two contacts imported from text; a line without a number is passed by.
    walk.open("dom_adrbook.htm", LEVEL)
    fill(walk, "import_csv", "Grace;Hopper;+1 212 555 0100;*22;;\nAlan;Turing;+44 20 7946 0001;;;\nNo;Number;;;;\n")
    send_and_wait(walk, by_id(walk, "import_contacts_save"))
    walk.inspect(LEVEL)
    listed = page_shows(walk, "dom_adrbook.htm", LEVEL, "adrbook_table",
                        ["Hopper", "Turing", "+1 212 555 0100", "*22", "Byron"])
    from selenium.webdriver.common.by import By
    rows = walk.driver.find_elements(By.CSS_SELECTOR, "#adrbook_table tbody tr")
    if len(rows) != 3:
        raise walk_failed("the book holds %d contacts after the import: %r" % (len(rows), listed))
    directory_shows(context, "Hopper", ["cn: Grace Hopper", "telephoneNumber: +12125550100"])

    # One deleted from its page, one by selection in the list.
    walk.open(contact_page, LEVEL)
    confirm_and_wait(walk, by_id(walk, "delete_contact"))
    page_lacks(walk, "dom_adrbook.htm", LEVEL, "adrbook_table", "Byron")
    directory_shows(context, "Byron", [])
    row = [r for r in walk.driver.find_elements(By.CSS_SELECTOR, "#adrbook_table tbody tr") if "Turing" in r.text][0]
    row.find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
    confirm_and_wait(walk, by_id(walk, "delete_contacts"))
    listed = page_shows(walk, "dom_adrbook.htm", LEVEL, "adrbook_table", ["Hopper"])
    if "Turing" in listed:
        raise walk_failed("the selected contact stayed: %r" % listed)
    context.phone_pages.append(("dom_adrbook.htm", "adrbook"))
    open_contact(walk, "+1 212 555 0100")
    context.phone_pages.append((walk.driver.current_url.split("/")[-1], "contact"))
    return "contact added, found by ldapsearch as %r, edited, imported and deleted" % found.splitlines()[0]


def key_rows(walk):
    """The profile's keys as (position, function, parameter, label) by the
    inputs of the key table; the empty new-key row left out."""
    from selenium.webdriver.common.by import By
    keys = []
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#profile_key_table tbody tr"):
        fields = row.find_elements(By.CSS_SELECTOR, "input[name^=a], select[name^=b], input[name^=c], input[name^=l]")
        if len(fields) < 4:
            continue
        values = tuple(field.get_attribute("value") for field in fields[:4])
        if fields[0].get_attribute("name") != "a0":
            keys.append(values)
    return sorted(keys)


def new_key(walk, position, function, parameter, label):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    table = by_id(walk, "profile_key_table")
    table.find_element(By.NAME, "a0").send_keys(position)
    Select(table.find_element(By.NAME, "b0")).select_by_value(function)
    table.find_element(By.NAME, "c0").send_keys(parameter)
    table.find_element(By.NAME, "l0").send_keys(label)
    send_and_wait(walk, by_id(walk, "save_keys"))
    walk.inspect(LEVEL)


def key_field(walk, position, letter):
    """The input of a kept key's column by the key's position."""
    from selenium.webdriver.common.by import By
    for field in walk.driver.find_elements(By.CSS_SELECTOR, "#profile_key_table input[name^=a]"):
        if field.get_attribute("value") == position and field.get_attribute("name") != "a0":
            return walk.driver.find_element(By.NAME, letter + field.get_attribute("name")[1:])
    raise walk_failed("no key at position %s" % position)


def make_profile(walk, name):
    walk.open("dom_extb.htm", LEVEL)
    fill(walk, "profile_name", name)
    send_and_wait(walk, by_id(walk, "create_profile"))
    walk.inspect(LEVEL)
    page_shows(walk, "dom_extb.htm", LEVEL, "button_profiles", [name])


def open_profile(walk, name):
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_extb.htm", LEVEL, "button_profiles", [name])
    row = [r for r in walk.driver.find_elements(By.CSS_SELECTOR, "#button_profiles tbody tr") if name in r.text][0]
    row.find_element(By.CSS_SELECTOR, "a[href*='dom_extb_edit.htm']").click()
    walk.inspect(LEVEL)
    return walk.driver.current_url.split("/")[-1]


def step_button_profiles(walk, context):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    first, second = context.phones[0][0], context.phones[1][0]
    make_profile(walk, "Reception")
    make_profile(walk, "Spare")
    page = open_profile(walk, "Reception")
    new_key(walk, "1", "blf", second, "Colleague")
    new_key(walk, "2", "speed", "+12125550100", "Grace")
    walk.open(page, LEVEL)
    wanted = [("1", "blf", second, "Colleague"), ("2", "speed", "+12125550100", "Grace")]
    if key_rows(walk) != wanted:
        raise walk_failed("the profile's keys are %r, not %r" % (key_rows(walk), wanted))
    # One key's label changed, the other removed by emptying its position.
    key_field(walk, "1", "l").clear()
    key_field(walk, "1", "l").send_keys("Front desk")
    key_field(walk, "2", "a").clear()
    fill(walk, "profile_name", "Front office")
    send_and_wait(walk, by_id(walk, "save_keys"))
    walk.inspect(LEVEL)
    walk.open(page, LEVEL)
    wanted = [("1", "blf", second, "Front desk")]
    if key_rows(walk) != wanted or value_of(walk, "profile_name") != "Front office":
        raise walk_failed("after the change the profile %r has keys %r" % (value_of(walk, "profile_name"),
                                                                           key_rows(walk)))
    context.phone_pages.append((page, "button_profile"))

    # The profile chosen for the first extension on its account page.
    page_shows(walk, "dom_accounts.htm", LEVEL, "account_table", [first])
    walk.driver.find_element(By.LINK_TEXT, first).click()
    walk.inspect(LEVEL)
    account_page = walk.driver.current_url.split("/")[-1]
    Select(by_id(walk, "profile")).select_by_visible_text("Front office")
    send_and_wait(walk, by_id(walk, "save_permissions"))
    walk.inspect(LEVEL)
    walk.open(account_page, LEVEL)
    chosen = Select(by_id(walk, "profile")).first_selected_option.text
    if chosen != "Front office":
        raise walk_failed("extension %s uses profile %r" % (first, chosen))

    # A phone of the extension fetching its configuration gets the keys.
    wanted_lines = ["linekey.1.type = 16", "linekey.1.value = %s" % second, "linekey.1.label = Front desk"]
    fetched = feature_walk.phone_file(context, "001122aabbcc.cfg", context.user)[1]
    if not all(line in fetched for line in wanted_lines) or "linekey.2.label" in fetched:
        raise walk_failed("the phone's configuration lacks its keys %r: %r" % (wanted_lines, fetched))

    # The spare profile deleted from the list.
    page_shows(walk, "dom_extb.htm", LEVEL, "button_profiles", ["Spare"])
    row = [r for r in walk.driver.find_elements(By.CSS_SELECTOR, "#button_profiles tbody tr") if "Spare" in r.text][0]
    confirm_and_wait(walk, row.find_element(By.CSS_SELECTOR, "button[title='Delete']"))
    page_lacks(walk, "dom_extb.htm", LEVEL, "button_profiles", "Spare")
    page_shows(walk, "dom_extb.htm", LEVEL, "button_profiles", ["Front office"])
    context.phone_pages.append(("dom_extb.htm", "button_profiles"))
    return "profile made, keys added, changed and removed, chosen for %s; spare profile deleted" % first


def open_carrier_rates(walk, context, level):
    """Opens the rates page of a gateway trunk "Carrier", made first; returns
    the page's address for opening it again."""
    from selenium.webdriver.support.ui import Select
    # The trunk the rates belong to is the trunk pages' matter: made here
    # through REST.
    admin_walk.rest_request(context, "POST", "/rest/domain/%s/domain_trunks" % context.domain,
                            {"name": "Carrier", "type": "gateway", "outbound_proxy": "127.0.0.2"})
    walk.open("dom_rates.htm", level)
    Select(by_id(walk, "rate_trunk")).select_by_visible_text("Carrier")
    send_and_wait(walk, by_id(walk, "show_rates"))
    walk.inspect(level)
    return walk.driver.current_url.split("/")[-1]


def step_rates(walk, context):
    from selenium.webdriver.support.ui import Select
    page = open_carrier_rates(walk, context, LEVEL)
    fill(walk, "rate_text", "#Currency: EUR\nGermany,+49,0.05,60,0\nGermany mobile,+4917,0.19,60,0\nbad line,x,y\n")
    send_and_wait(walk, by_id(walk, "save_rates"))
    walk.inspect(LEVEL)
    walk.open(page, LEVEL)
    kept = value_of(walk, "rate_text")
    for line in ("#Currency: EUR", "Germany,+49,0.05,60,0", "Germany mobile,+4917,0.19,60,0"):
        if line not in kept:
            raise walk_failed("the rate table lacks %r: %r" % (line, kept))
    if "bad line" in kept:
        raise walk_failed("a line without a prefix was kept: %r" % kept)
    if Select(by_id(walk, "rate_trunk")).first_selected_option.text != "Carrier":
        raise walk_failed("the trunk choice did not stay")
    # One rate changed and one removed: saving replaces the table.
    fill(walk, "rate_text", "#Currency: EUR\nGermany,+49,0.04,60,0\n")
    send_and_wait(walk, by_id(walk, "save_rates"))
    walk.inspect(LEVEL)
    walk.open(page, LEVEL)
    kept = value_of(walk, "rate_text")
    if "Germany,+49,0.04,60,0" not in kept or "mobile" in kept:
        raise walk_failed("the changed rate table is %r" % kept)
    context.phone_pages.append((page, "rates"))
    return "rates of trunk Carrier loaded, changed and kept"


if __name__ == "__main__":
    feature_walk.main("domain_tools", [
        ("address book", step_address_book),
        ("button profiles", step_button_profiles),
        ("rates", step_rates),
    ])
