#!/usr/bin/env python3
"""Loads each URL of the command line in headless Chromium and prints one JSON line per
URL: where the browser ended up, the page's list items, its links and its images, and
whether a script ran an alert. The browser reaches nothing beyond loopback."""
import json
import sys

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

LOOPBACK_ONLY = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--no-proxy-server", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-extensions", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
]


def describe(driver, url):
    driver.get(url)
    try:
        driver.switch_to.alert.dismiss()
        alerted = True
    except NoAlertPresentException:
        alerted = False
    items = []
    for item in driver.find_elements(By.CSS_SELECTOR, "ul#zindles li"):
        links = item.find_elements(By.TAG_NAME, "a")
        items.append({
            "class": item.get_attribute("class"),
            "text": item.text,
            "href": links[0].get_attribute("href") if links else None,
            "label": links[0].text if links else None,
        })
    return {
        "url": driver.current_url,
        "items": items,
        "images": len(driver.find_elements(By.TAG_NAME, "img")),
        "bold": len(driver.find_elements(By.TAG_NAME, "b")),
        "alerted": alerted,
    }


def main():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in LOOPBACK_ONLY:
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(20)
    try:
        for url in sys.argv[1:]:
            print(json.dumps(describe(driver, url)), flush=True)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
