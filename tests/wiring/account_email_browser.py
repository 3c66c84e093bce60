#!/usr/bin/env python3
"""Logs in as a domain administrator in headless Chromium, opens an
extension's account page, types an e-mail address into its field, saves
the names card and opens the page again; saves a screenshot of the card
and prints "kept=<the field's value>", or "error: <what>".

Usage: account_email_browser.py BASE_URL ACCOUNT PASSWORD ACCOUNT_ID ADDRESS SCREENSHOT
"""
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from headless_chromium import run_in_chromium


def main():
    base, account, password, account_id, address, screenshot = sys.argv[1:7]

    def set_address(driver):
        wait = WebDriverWait(driver, 20)
        driver.get(base + "/welcome.htm")
        driver.find_element(By.ID, "login_account").send_keys(account)
        driver.find_element(By.ID, "login_password").send_keys(password)
        driver.find_element(By.ID, "login").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "sub-tabs")))
        page = base + "/dom_account.htm?id=" + account_id
        driver.get(page)
        field = wait.until(expected_conditions.presence_of_element_located((By.ID, "ext_email_address")))
        field.clear()
        field.send_keys(address)
        driver.find_element(By.ID, "save_names").click()
        wait.until(expected_conditions.staleness_of(field))
        driver.get(page)
        kept = wait.until(expected_conditions.presence_of_element_located((By.ID, "ext_email_address")))
        card = driver.find_element(By.ID, "ext_names")
        driver.execute_script("arguments[0].scrollIntoView();", card)
        card.screenshot(screenshot)
        print("kept=%s" % kept.get_attribute("value"))

    run_in_chromium("1000,900", set_address)


if __name__ == "__main__":
    main()
