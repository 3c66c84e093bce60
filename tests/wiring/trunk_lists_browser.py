#!/usr/bin/env python3
"""Logs in through the login form in headless Chromium, opens the page of
the three trunk lists and saves a screenshot; prints one line per list,
"<table id> <number of elements inside its cells>|<text of the table>", or
"error: <what>".

Usage: trunk_lists_browser.py BASE_URL ACCOUNT PASSWORD PAGE SCREENSHOT
"""
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from headless_chromium import run_in_chromium


def main():
    base, account, password, page, screenshot = sys.argv[1:6]

    def look(driver):
        driver.get(base + "/welcome.htm")
        driver.find_element(By.ID, "login_account").send_keys(account)
        driver.find_element(By.ID, "login_password").send_keys(password)
        driver.find_element(By.ID, "login").click()
        WebDriverWait(driver, 20).until(lambda d: d.get_cookie("session") is not None and
                                        "welcome" not in d.current_url)
        driver.get(base + "/" + page)
        WebDriverWait(driver, 20).until(expected_conditions.presence_of_element_located((By.ID, "trunk_links")))
        driver.save_screenshot(screenshot)
        for table in ("domain_trunks", "all_trunks", "trunk_links"):
            # Markup that came through unescaped would be elements here.
            inside = driver.find_elements(By.CSS_SELECTOR, "#%s td b, #%s td i, #%s td script" % ((table,) * 3))
            text = driver.find_element(By.ID, table).text.replace("\n", " ")
            print("%s %d|%s" % (table, len(inside), text))

    run_in_chromium("1100,500", look)


if __name__ == "__main__":
    main()
