#!/usr/bin/env python3
"""Logs in through the login form in headless Chromium, opens the fixture
domain page and saves a screenshot of it; prints the text of the marked tab
of each tab row ("main=<text> sub=<text>"), or "error: <what>".

Usage: web_page_screenshot.py BASE_URL ACCOUNT PASSWORD SCREENSHOT
"""
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from headless_chromium import run_in_chromium


def main():
    base, account, password, screenshot = sys.argv[1:5]

    def log_in(driver):
        driver.get(base + "/welcome.htm")
        driver.find_element(By.ID, "login_account").send_keys(account)
        driver.find_element(By.ID, "login_password").send_keys(password)
        driver.find_element(By.ID, "login").click()
        WebDriverWait(driver, 20).until(expected_conditions.presence_of_element_located((By.ID, "sub-tabs")))
        main_tab = driver.find_element(By.CSS_SELECTOR, "#main-tabs td.sel_tab_menu_middle").text
        sub_tab = driver.find_element(By.CSS_SELECTOR, "#sub-tabs span.submenuText2").text
        driver.save_screenshot(screenshot)
        print("main=%s sub=%s" % (main_tab, sub_tab))

    run_in_chromium("900,420", log_in)


if __name__ == "__main__":
    main()
