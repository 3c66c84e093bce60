#!/usr/bin/env python3
"""The system's tools used from their pages by the super administrator:
certificates (an own certificate made with openssl imported and seen by
curl on the HTTPS port and by openssl on the SIP-TLS port without a
restart, a pair that does not match refused and named, a certificate
deleted and the built-in one served again), backup and restore (pbx.tar
downloaded by the browser, a setting changed, the archive restored and the
old value back), a domain exported and imported into another domain, a
software update from a list served over HTTPS by a server whose CA was
imported as trusted, followed to its end on the page, and the log view
with its download, its clearing and the status page's labelled charts.

Usage: walk_system_tools.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import hashlib
import http.server
import os
import re
import shutil
import socket
import ssl
import subprocess
import tarfile
import threading

import admin_walk
import feature_walk
from feature_walk import by_id, choose, value_of
import started_server
from admin_walk import fill, page_lacks, page_shows, send_and_wait, walk_failed

LEVEL = "admin"
HTTPS_PORT = 443
SIP_TLS_PORT = 5061
COPY_DOMAIN = "copy.test"
BACKUP_PASSPHRASE = "walk backup words"


def choose_text(walk, element_id, text):
    from selenium.webdriver.support.ui import Select
    Select(by_id(walk, element_id)).select_by_visible_text(text)


def need(program):
    if shutil.which(program) is None:
        started_server.missing_peer(program + " is missing")


def openssl(folder, *arguments):
    result = subprocess.run(["openssl"] + list(arguments), cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        raise walk_failed("openssl %s: %s" % (" ".join(arguments[:2]), result.stderr.strip()))
    return result.stdout


def fingerprint(pem_text):
    """The SHA-256 fingerprint of the first certificate of a PEM text."""
    match = re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", pem_text, re.S)
    if not match:
        raise walk_failed("no certificate in %r" % pem_text[:200])
    result = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256"], input=match.group(0),
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise walk_failed("openssl could not read the certificate: " + result.stderr.strip())
    return result.stdout.strip().split("=", 1)[1]


def self_signed(folder, name, common_name):
    """A key and a self-signed certificate for the name, as an administrator
    makes one for a test."""
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
            name + ".pem", "-days", "2", "-subj", "/CN=" + common_name,
            "-addext", "subjectAltName=DNS:" + common_name)
    return os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")


def https_certificate(context):
    """The certificate curl is served on the HTTPS port under the walk's
    domain name (certificate checks off: the point is which one it is)."""
    result = subprocess.run(
        ["curl", "-s", "-k", "--max-time", "20", "-o", "/dev/null", "-w", "%{certs}",
         "--resolve", "%s:%d:127.0.0.1" % (context.domain, HTTPS_PORT),
         "https://%s:%d/welcome.htm" % (context.domain, HTTPS_PORT)], capture_output=True, text=True)
    if result.returncode != 0:
        raise walk_failed("curl over HTTPS ended with %d: %s" % (result.returncode, result.stderr.strip()))
    return fingerprint(result.stdout)


def sip_tls_certificate(context):
    """The certificate the SIP-TLS port presents for the walk's domain."""
    result = subprocess.run(
        ["openssl", "s_client", "-connect", "127.0.0.1:%d" % SIP_TLS_PORT, "-servername", context.domain],
        input="", capture_output=True, text=True, timeout=30)
    return fingerprint(result.stdout)


def import_certificate(walk, kind, certificate, key):
    walk.open("reg_certs.htm", LEVEL)
    choose(walk, "cert_type", kind)
    by_id(walk, "cert_public").send_keys(certificate)
    if key:
        by_id(walk, "cert_private").send_keys(key)
    send_and_wait(walk, by_id(walk, "import_cert"))
    walk.inspect(LEVEL)


def certificate_row(walk, subject):
    from selenium.webdriver.common.by import By
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#cert_table tbody tr"):
        if row.find_elements(By.TAG_NAME, "td")[0].text == subject:
            return row
    return None


def step_certificates(walk, context):
    need("openssl")
    need("curl")
    context.phone_pages.append(("reg_certs.htm", "certificates"))
    folder = os.path.join(context.folder, "pki")
    os.makedirs(folder, exist_ok=True)
    built_in = https_certificate(context)
    if sip_tls_certificate(context) != built_in:
        raise walk_failed("the HTTPS and SIP-TLS ports start with different certificates")
    own, own_key = self_signed(folder, "own", context.domain)
    wanted = fingerprint(open(own).read())
    if wanted == built_in:
        raise walk_failed("the new certificate is the built-in one")
    # A key that belongs to another certificate is refused and said so.
    _, other_key = self_signed(folder, "other", "other.walk.test")
    import_certificate(walk, "domain", own, other_key)
    if not admin_walk.element_text(walk, "cert_import_refused"):
        raise walk_failed("a certificate with a foreign key was not refused on the page")
    walk.shoot("certificate_refused")
    if certificate_row(walk, context.domain) is not None or https_certificate(context) != built_in:
        raise walk_failed("the refused pair was stored or served")
    # The matching pair is listed and served at once on both TLS ports.
    import_certificate(walk, "domain", own, own_key)
    if not admin_walk.element_text(walk, "cert_import_done"):
        raise walk_failed("the import was not confirmed: %r" % admin_walk.element_text(walk, "main"))
    row = certificate_row(walk, context.domain)
    if row is None:
        raise walk_failed("the imported certificate is not listed")
    walk.shoot("certificate_imported")
    served = https_certificate(context)
    if served != wanted:
        raise walk_failed("curl was served %s, not the imported %s" % (served, wanted))
    if sip_tls_certificate(context) != wanted:
        raise walk_failed("the SIP-TLS port does not present the imported certificate")
    # The key reaches neither the log nor the stored row in the clear.
    if "PRIVATE KEY" in context.server.log_text():
        raise walk_failed("the private key reached the log")
    rows = os.path.join(context.server.directory, "certificates")
    for name in os.listdir(rows):
        with open(os.path.join(rows, name), encoding="utf-8", errors="replace") as f:
            if "PRIVATE KEY" in f.read():
                raise walk_failed("the private key is stored in the clear in certificates/" + name)
    # Its download is the same certificate.
    status, _, body = context.server.get("/" + row.find_element("css selector", "a.download").get_attribute("href")
                                         .split("/")[-1], cookie=walk.session_cookie(), host=context.domain)
    if status != 200:
        raise walk_failed("the certificate's download answered %d" % status)
    downloaded = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-fingerprint", "-sha256"],
                                input=body, capture_output=True).stdout.decode().strip().split("=", 1)[-1]
    if downloaded != wanted:
        raise walk_failed("the downloaded certificate is %r" % downloaded)
    # Deleted, the list lacks it and the built-in certificate is back.
    send_and_wait(walk, row.find_element("css selector", "form.post_control button"))
    page_lacks(walk, "reg_certs.htm", LEVEL, "cert_table", context.domain)
    if https_certificate(context) != built_in:
        raise walk_failed("after the delete curl is not served the built-in certificate")
    # Imported again for the later steps: a restore must keep it.
    import_certificate(walk, "domain", own, own_key)
    context.own_certificate = wanted
    return "the imported certificate %s... served to curl (HTTPS) and openssl (SIP-TLS) at once; a foreign key " \
           "refused; deleted, the built-in one served again" % wanted[:23]


def tar_members(path):
    with tarfile.open(path) as archive:
        return archive.getnames()


def settings_value(walk, field):
    walk.open("reg_settings.htm", LEVEL)
    return value_of(walk, field)


def save_setting(walk, field, value, group):
    walk.open("reg_settings.htm", LEVEL)
    fill(walk, field, value)
    send_and_wait(walk, by_id(walk, "save_" + group))
    if value_of(walk, field) != value:
        raise walk_failed("the settings page did not keep %s=%r" % (field, value))


def step_backup(walk, context):
    context.phone_pages.append(("reg_backup.htm", "backup"))
    folder = os.path.join(context.folder, "downloads")
    save_setting(walk, "email_from", "before@walk.test", "mail")
    walk.open("reg_backup.htm", LEVEL)
    feature_walk.allow_downloads(walk, folder)
    # With a passphrase the archive keeps the keys and passwords (the HTTPS
    # certificate's key among them), and the restore asks for it again.
    fill(walk, "backup_passphrase", BACKUP_PASSPHRASE)
    fill(walk, "backup_passphrase_repeat", BACKUP_PASSPHRASE)
    by_id(walk, "download_backup").click()
    backup = feature_walk.downloaded(folder, "pbx.tar")
    members = tar_members(backup)
    if "pbx.xml" not in members or not any(m.startswith("domains/") for m in members):
        raise walk_failed("the backup holds %r" % members[:20])
    save_setting(walk, "email_from", "after@walk.test", "mail")
    walk.open("reg_backup.htm", LEVEL)
    by_id(walk, "restore_file").send_keys(backup)
    fill(walk, "restore_passphrase", BACKUP_PASSPHRASE)
    send_and_wait(walk, by_id(walk, "restore_backup"))
    walk.inspect(LEVEL)
    walk.shoot("backup_restored")
    # The restore may end the session: the administrator signs in again.
    if walk.page_name() != "reg_backup.htm":
        context.signed_in.pop(walk.kind, None)
        admin_walk.signed_in_as_admin(walk, context)
    elif not admin_walk.element_text(walk, "restore_done"):
        raise walk_failed("the backup page does not say the restore was done")
    restored = settings_value(walk, "email_from")
    if restored != "before@walk.test":
        raise walk_failed("after the restore the sender is %r" % restored)
    if https_certificate(context) != context.own_certificate:
        raise walk_failed("after the restore the HTTPS port serves another certificate")
    return "pbx.tar downloaded by the browser (%d members), the sender changed, the backup restored: " \
           "before@walk.test again" % len(members)


def domain_row(walk, name):
    from selenium.webdriver.common.by import By
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#domain_table tbody tr"):
        cells = [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
        if cells and cells[0] == name:
            return cells
    return None


def accounts_of(walk, name):
    found = [None]

    def listed():
        walk.open("reg_domains.htm", LEVEL)
        found[0] = domain_row(walk, name)
        return found[0] is not None

    if not started_server.wait_until(listed, 20, 0.5):
        raise walk_failed("the domain list does not show %s" % name)
    return found[0][2]


def step_domain_archive(walk, context):
    folder = os.path.join(context.folder, "downloads")
    walk.open("reg_domains.htm", LEVEL)
    fill(walk, "domain_name", COPY_DOMAIN)
    admin_walk.click(walk, "create_domain")
    if accounts_of(walk, COPY_DOMAIN) != "0":
        raise walk_failed("the new domain has accounts already")
    walk.open("reg_backup.htm", LEVEL)
    feature_walk.allow_downloads(walk, folder)
    choose_text(walk, "export_domain", context.domain)
    by_id(walk, "download_domain").click()
    archive = feature_walk.downloaded(folder, "domain.tar")
    if "domain.xml" not in tar_members(archive):
        raise walk_failed("the domain archive holds %r" % tar_members(archive))
    walk.open("reg_backup.htm", LEVEL)
    choose_text(walk, "import_domain", COPY_DOMAIN)
    by_id(walk, "import_file").send_keys(archive)
    send_and_wait(walk, by_id(walk, "import_domain_archive"))
    walk.inspect(LEVEL)
    if not admin_walk.element_text(walk, "domain_import_done"):
        raise walk_failed("the import was not confirmed")
    walk.shoot("domain_imported")
    made = admin_walk.element_text(walk, "domain_import_made")
    copied = accounts_of(walk, COPY_DOMAIN)
    original = accounts_of(walk, context.domain)
    if copied != original or copied == "0":
        raise walk_failed("%s has %s accounts after the import, %s has %s" % (COPY_DOMAIN, copied,
                                                                            context.domain, original))
    # The same archive again: every account is in the domain now, and the
    # page names each as already there, not as a failure.
    walk.open("reg_backup.htm", LEVEL)
    choose_text(walk, "import_domain", COPY_DOMAIN)
    by_id(walk, "import_file").send_keys(archive)
    send_and_wait(walk, by_id(walk, "import_domain_archive"))
    walk.inspect(LEVEL)
    present = admin_walk.element_text(walk, "domain_import_present_count")
    listed = admin_walk.element_text(walk, "domain_import_present_list")
    # Its button lists, trunks and dial plans, whose names the domain has
    # now, are named too.
    if not present.isdigit() or int(present) < int(copied):
        raise walk_failed("a second import listed %r already there of %s accounts: %r" % (present, copied, listed))
    if admin_walk.element_text(walk, "domain_import_refused_count"):
        raise walk_failed("a second import told records already there as refused: %r" %
                          admin_walk.element_text(walk, "domain_import_refused_list"))
    walk.shoot("domain_import_already_there")
    if accounts_of(walk, COPY_DOMAIN) != copied:
        raise walk_failed("the second import changed the accounts of %s" % COPY_DOMAIN)
    # No domain chosen: refused and said so.
    walk.open("reg_backup.htm", LEVEL)
    by_id(walk, "import_file").send_keys(archive)
    send_and_wait(walk, by_id(walk, "import_domain_archive"))
    walk.inspect(LEVEL)
    if not admin_walk.element_text(walk, "domain_import_refused"):
        raise walk_failed("an import without a domain was not refused")
    # A file that is no domain archive is refused and said so.
    walk.open("reg_backup.htm", LEVEL)
    choose_text(walk, "import_domain", COPY_DOMAIN)
    by_id(walk, "import_file").send_keys(os.path.join(context.folder, "pki", "own.pem"))
    send_and_wait(walk, by_id(walk, "import_domain_archive"))
    walk.inspect(LEVEL)
    if not admin_walk.element_text(walk, "domain_import_refused"):
        raise walk_failed("a certificate was taken for a domain archive")
    if accounts_of(walk, COPY_DOMAIN) != copied:
        raise walk_failed("the refused archive changed %s" % COPY_DOMAIN)
    return "%s exported by the browser and imported into %s: %s records made, %s accounts each; imported again, " \
        "%s records named as already there, none refused; a file of another kind refused" % (
            context.domain, COPY_DOMAIN, made, copied, present)


class list_server:
    """The update list and its files over HTTPS on 127.0.0.1, with a
    certificate of a test CA; the file named held waits for release."""

    def __init__(self, folder, www, port, held=None):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "list.pem"), os.path.join(folder, "list.key"))

        self.held = held
        self.release = threading.Event()
        release = self.release

        class handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *arguments, **named):
                super().__init__(*arguments, directory=www, **named)

            def do_GET(self):
                # The held file is answered once the walk has seen the
                # update half done.
                if held and self.path.endswith("/" + held):
                    release.wait(60)
                super().do_GET()

            def log_message(self, *arguments):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def update_list(folder, port, files):
    www = os.path.join(folder, "www")
    os.makedirs(os.path.join(www, "files"), exist_ok=True)
    entries = ""
    for name, content in files.items():
        with open(os.path.join(www, "files", name), "w") as f:
            f.write(content)
        entries += '<file link="https://127.0.0.1:%d/files/%s" name="%s" hash="%s"/>' % (
            port, name, name, hashlib.md5(content.encode()).hexdigest())
    with open(os.path.join(www, "update-list.xml"), "w") as f:
        f.write("<update-list>%s</update-list>" % entries)
    return www


def update_state(walk):
    walk.open("reg_update.htm", LEVEL)
    return (by_id(walk, "update_progress").get_attribute("data-finished"), admin_walk.element_text(walk, "update_state"),
            admin_walk.element_text(walk, "update_done"), admin_walk.element_text(walk, "update_total"))


def step_update(walk, context):
    context.phone_pages.append(("reg_update.htm", "update"))
    folder = os.path.join(context.folder, "update")
    os.makedirs(folder, exist_ok=True)
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Walk Update CA")
    openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "list.key", "-out", "list.csr",
            "-subj", "/CN=list")
    with open(os.path.join(folder, "list.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1")
    openssl(folder, "x509", "-req", "-in", "list.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "list.ext", "-out", "list.pem")
    # A free port: the list names its own address.
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    files = {"walk-notes.txt": "notes of the walk's update\n", "walk-more.txt": "more notes\n"}
    www = update_list(folder, port, files)
    server = None
    try:
        server = list_server(folder, www, port, held="walk-more.txt")
        before = update_state(walk)
        if before[0] != "false" or before[2:] != ("0", "0"):
            raise walk_failed("before any update the page shows %r" % (before,))
        idle_text = before[1]
        # Without the CA among the trusted certificates the list is refused.
        start_update(walk, "https://127.0.0.1:%d/update-list.xml" % port)
        failed = finished_state(walk)
        if failed[1] == idle_text or any(os.path.exists(os.path.join(context.server.directory, n)) for n in files):
            raise walk_failed("an update from an untrusted server was not refused: %r" % (failed,))
        walk.shoot("update_refused")
        # The CA imported as trusted, the same list is fetched and followed.
        import_certificate(walk, "server", os.path.join(folder, "ca.pem"), "")
        if certificate_row(walk, "Walk Update CA") is None:
            raise walk_failed("the trusted CA is not listed")
        start_update(walk, "https://127.0.0.1:%d/update-list.xml" % port)
        # The page follows the server by itself: half done while the second
        # file is held back.
        def half_done():
            try:
                return (admin_walk.element_text(walk, "update_done"), admin_walk.element_text(walk, "update_total"),
                        by_id(walk, "update_progress").get_attribute("data-finished")) == ("1", "2", "false")
            except Exception:
                return False

        if not started_server.wait_until(half_done, 30, 0.2):
            raise walk_failed("the page never showed the update half done: %r" %
                              admin_walk.element_text(walk, "progress"))
        walk.shoot("update_running")
        running = admin_walk.element_text(walk, "update_state")
        server.release.set()
        done = finished_state(walk)
        if done[2:] != ("2", "2") or done[1] == failed[1]:
            raise walk_failed("the update ended as %r after a refused one %r" % (done, failed))
        walk.shoot("update_done")
        for name, content in files.items():
            path = os.path.join(context.server.directory, name)
            if not os.path.exists(path) or open(path).read() != content:
                raise walk_failed("the update did not write %s" % name)
    finally:
        if server:
            server.stop()
    return "refused while the list's CA was untrusted (%r); with the CA imported as trusted, followed on the " \
           "page at 1 of 2 (%r), then 2 of 2 files fetched and written (%r)" % (failed[1], running, done[1])


def start_update(walk, url):
    walk.open("reg_update.htm", LEVEL)
    fill(walk, "update_url", url)
    send_and_wait(walk, by_id(walk, "start_update"))


def finished_state(walk):
    """The page's figures once the update has ended: the page follows the
    server by itself and is loaded again at the end."""
    def finished():
        try:
            return by_id(walk, "update_progress").get_attribute("data-finished") == "true"
        except Exception:
            return False

    if not started_server.wait_until(finished, 60, 0.5):
        raise walk_failed("the update page never showed the end: %r" % admin_walk.element_text(walk, "progress"))
    walk.settle()
    walk.inspect(LEVEL)
    return (by_id(walk, "update_progress").get_attribute("data-finished"), admin_walk.element_text(walk, "update_state"),
            admin_walk.element_text(walk, "update_done"), admin_walk.element_text(walk, "update_total"))


def step_logs(walk, context):
    from selenium.webdriver.common.by import By
    context.phone_pages.append(("reg_log.htm", "log"))
    context.phone_pages.append(("reg_index.htm", "status"))
    folder = os.path.join(context.folder, "downloads")
    # A refused value leaves a line of its own in the system log.
    walk.open("reg_settings.htm", LEVEL)
    fill(walk, "http_rate", "many")
    send_and_wait(walk, by_id(walk, "save_web"))
    marker = "Settings refused and not saved: http_rate"
    walk.open("reg_log.htm", LEVEL)
    shown = [line.replace("\u00a0", " ") for line in admin_walk.element_text(walk, "log_lines").splitlines()
             if marker in line]
    if len(shown) != 1:
        raise walk_failed("the log view shows %r for the refused value" % shown)
    feature_walk.allow_downloads(walk, folder)
    by_id(walk, "download_log").click()
    with open(feature_walk.downloaded(folder, "log.txt"), encoding="utf-8", errors="replace") as f:
        text = f.read()
    if shown[0] not in text.splitlines():
        raise walk_failed("the downloaded log lacks the line %r" % shown[0])
    send_and_wait(walk, by_id(walk, "clear_log"))
    walk.inspect(LEVEL)
    if marker in admin_walk.element_text(walk, "log_lines"):
        raise walk_failed("after clearing the log view still shows %r" % marker)
    walk.shoot("log_cleared")
    # The status page's charts: each loads as a picture and has its caption.
    walk.open("reg_index.htm", LEVEL)
    charts = walk.driver.find_elements(By.CSS_SELECTOR, "#charts figure")
    if len(charts) != 4:
        raise walk_failed("the status page shows %d charts" % len(charts))
    for figure in charts:
        image = figure.find_element(By.TAG_NAME, "img")
        width = walk.driver.execute_script("return arguments[0].complete ? arguments[0].naturalWidth : 0", image)
        caption = figure.find_element(By.TAG_NAME, "figcaption").text
        if width != 241 or not caption.strip():
            raise walk_failed("the chart %s shows %d pixels wide, caption %r" % (image.get_attribute("src"), width,
                                                                                caption))
    walk.shoot("status_charts")
    return "the line %r in the view and the download, gone after clearing; 4 charts loaded with captions" % shown[0]



def step_listed_address(walk, context):
    """A phone that keeps failing to register from 127.0.0.2 is listed; the
    access list shows the address refused with the end of its listing."""
    from selenium.webdriver.common.by import By
    need("sipp")
    context.phone_pages.append(("reg_access.htm", "access"))
    walk.open("reg_settings.htm", LEVEL)
    fill(walk, "blacklist_attempts", "3")
    fill(walk, "blacklist_expires", "600")
    send_and_wait(walk, by_id(walk, "save_security"))
    if (value_of(walk, "blacklist_attempts"), value_of(walk, "blacklist_expires")) != ("3", "600"):
        raise walk_failed("the black-list settings were not kept")
    scenario = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wrong_password_register.xml")
    with open(os.path.join(context.folder, "sipp_wrong.log"), "w") as log:
        subprocess.run(["sipp", "127.0.0.1:5060", "-sf", scenario, "-i", "127.0.0.2", "-p", "5080",
                        "-s", feature_walk.PHONES[0][0], "-au", feature_walk.PHONES[0][0], "-ap", "not-the-password",
                        "-m", "6", "-l", "1", "-recv_timeout", "3000", "-nostdin", "-timeout", "60s"],
                       stdout=log, stderr=subprocess.STDOUT, timeout=90, cwd=context.folder)
    row_text = [""]

    def listed():
        walk.open("reg_access.htm", LEVEL)
        for row in walk.driver.find_elements(By.CSS_SELECTOR, "#access_table tbody tr"):
            cells = [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
            if cells and cells[0].startswith("127.0.0.2"):
                row_text[0] = cells
                return True
        return False

    if not started_server.wait_until(listed, 30, 0.5):
        with open(os.path.join(context.folder, "sipp_wrong.log")) as f:
            said = f.read()[-2000:]
        raise walk_failed("127.0.0.2 is not listed after failed registrations; sipp said %s" % said)
    walk.shoot("access_listed")
    address, kind, until = row_text[0][0], row_text[0][1], row_text[0][2]
    if not re.search(r"\d\d:\d\d", until):
        raise walk_failed("the listing of %s shows no end: %r" % (address, row_text[0]))
    return "%s listed after failed registrations: %r until %r" % (address, kind, until)

feature_walk.main("system_tools", [
    ("certificates imported, served, refused and deleted", step_certificates),
    ("backup downloaded and restored", step_backup),
    ("domain exported and imported", step_domain_archive),
    ("software update from a trusted list", step_update),
    ("an address listed after failed registrations", step_listed_address),
    ("log view, download and charts", step_logs),
])
