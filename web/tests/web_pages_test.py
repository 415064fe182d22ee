#!/usr/bin/python3
"""The web interface in headless Chromium against the real client and its emulated cameras.

Each case runs a client of its own in a temporary system root, with four emulated cameras on loopback
addresses, a plain and a secure port (a self-signed certificate) chosen free on 127.0.0.1, and drives the
pages as a user would:

  recordings  logging in, four live pictures that change, a snapshot, a recorded minute played from its time
              line with the frame time moving (both ways), twenty pauses each followed by exact steps, the time
              fields in 24 hours, a clip that ffprobe reads with the recorded number of frames, a page of
              another port that neither shows a picture nor starts a clip, the minute being recorded (its
              span, a frame of 5 s ago played on past the moment asked, a clip of the last 10 s), and the
              session refused after logging out;
  access      a __Host- session cookie on the secure port, a session cookie of another account that a page of
              another port sets (on either port) acting for nobody, a new tab given the open tab's session, the
              pages at a phone's width for an Only Live
              account, which is offered no recordings and refused them when it asks directly, then ten
              wrong passwords refused and the eleventh login refused unverified;
  standard_jpeg
              a fifth camera, a standard one (camsim's H.265 over RTSP with a sub-stream, which this browser's
              Media Source Extensions do not take): its live tile shows
              the sub-stream's pictures decoded into JPEG by the client, changing, and its full view the main
              stream's at the camera's size;
  video       camera 4 a standard H.264 camera whose pictures carry their number (camsim's frame code): a
              recorded stretch played in the player's <video> from the recorded stream at 1x and 4x, paused,
              stepped one frame forward and back, the frame time the archive's neighbour frame each time and the
              number read from the picture drawn from the video that of the frame the test decodes from the
              minute's own files at that time, one on or back from the number before; camera 3 a standard H.265
              camera, whose recording this browser's Media Source Extensions do not take, played as pictures;
  standard    two standard cameras (H.264 and H.265): the H.264 tile a video that plays at the camera's width on
              both ports (Only Live too), the H.265 tile JPEG pictures that say why where the browser plays no
              H.265, on each port the camera's stall shown and its return said and played again without a
              reload, the account's fifth live stream refused, its new parameter sets played on at their size,
              and a snapshot of the video at full size the frame shown, as a JPEG of its size;
  clip        cameras 3 (H.265) and 4 (H.264) standard cameras, recorded: a clip of each downloaded through the
              recordings page is an MP4 whose codec, frames, frame times and duration are those the archive's
              descriptors give from the key frame at or before the range's first frame to the end (once from a
              minute's start, where that key frame usually lies in the minute before), starting on that key frame
              and saying its time; camera 1's clip from the same page is still an AVI.

Screenshots go to <build>/test-artefacts/. Every wait has a deadline.
"""

import argparse
import base64
import calendar
import http.client
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import ssl
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common import utils as selenium_utils
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

CAMERAS = 4
ADMIN = ("admin", "Admin-pw-4", 1)
KEY_PASSWORD = "key-Pw-7"
WATCHER = ("watcher", "Watch-pw-7", 3)
# A loaded machine with two cores: the client, four cameras and Chromium share them.
PATIENCE = 60
RECORDING_PATIENCE = 240
# A login verifies a password digest and makes the page load the live grid: slow beside busy loops.
LOGIN_PATIENCE = 120
# The standard camera's main stream and sub-stream (case standard_jpeg).
STANDARD_SIZE = (320, 240)
STANDARD_SUB_SIZE = (160, 120)
STANDARD_LOGIN = ("viewer", "Cam-pw-3")
# The video case's H.264 camera: its size, its rate and the frames camsim sends in a loop (2 s of them), each
# with its number in the loop drawn as its frame code.
VIDEO_SIZE = (320, 240)
VIDEO_FPS = 25
VIDEO_LOOP = 2 * VIDEO_FPS
# Where the page keeps its session's secret (web/api.js).
SECRET_KEY = "kd-session-secret"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(condition, timeout, message, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{message} (after {timeout} s)")
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Site:
    """A temporary root with its Kaleidan.ini and accounts, camsim and the client running on it."""

    def __init__(self, args, accounts, standard=None, fifth_standard=False):
        self.args = args
        # Cameras (by number) that are standard cameras of camsim: their stream's form, as camsim takes it.
        self.standard = standard or {}
        # A standard camera after the maker's, on a port of its own.
        self.standard_port = free_port() if fifth_standard else None
        self.folder = Path(tempfile.mkdtemp(prefix="kd-web-"))
        self.root = self.folder / "root"
        self.app = self.folder / "app"
        self.data = self.root / "ProgramData" / "Video Application"
        self.downloads = self.folder / "downloads"
        self.downloads.mkdir()
        self.tmp = self.folder / "tmp"
        self.tmp.mkdir()
        pid = os.getpid()
        # The same addresses and camera ports as the C++ tests' fixture: apart per test process.
        self.addresses = [f"127.{1 + (pid >> 8) % 250}.{pid & 0xFF}.{n}" for n in range(1, CAMERAS + 1)]
        self.port_offset = 1000 + (pid % 15000) * 2
        self.http_port = free_port()
        self.ssl_port = free_port()
        self.children = []
        self.accounts = accounts

    def env(self):
        env = dict(os.environ)
        # The client's temporary folder is the test's own, where a clip's folder can be seen.
        env.update(KALEIDAN_ROOT=str(self.root), QT_QPA_PLATFORM="offscreen",
                   KALEIDAN_CAMERA_PORT_OFFSET=str(self.port_offset), TMPDIR=str(self.tmp))
        return env

    def prepare(self):
        self.root.mkdir(mode=0o700)
        lines = "".join(f"{name}\t{password}\t{level}\n" for name, password, level in self.accounts)
        subprocess.run([self.args.root_tool, str(self.root)], input=lines.encode(), env=self.env(), check=True,
                       timeout=PATIENCE)
        ini = f"[common]\r\ncameras={self.cameras()}\r\n" + self.camera_sections()
        # The shared machine's disk may be short of the default reserve: keep every recorded minute.
        ini += "[storage]\r\nfree_space_disk_=0\r\ntrigger_=0\r\n"
        ini += (f"[httpserver]\r\nenabled=1\r\nhttp_port={self.http_port}\r\nssl_port={self.ssl_port}\r\n"
                f"ssl_pwd={KEY_PASSWORD}\r\n")
        self.data.mkdir(parents=True, exist_ok=True)
        (self.data / "Kaleidan.ini").write_bytes(ini.encode())
        # The application folder: the build's pages and pictures, copied.
        programs = Path(self.args.build) / "programs"
        shutil.copytree(programs / "web", self.app / "web")
        shutil.copytree(programs / "images", self.app / "images")
        # The secure server's certificate for 127.0.0.1, self-signed as scripts/run makes it.
        cert = self.app / "cert"
        cert.mkdir(mode=0o700)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-sha256",
                        "-days", "30", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(cert / "key.pem"), "-out", str(cert / "cert.pem"), "-passout", "stdin"],
                       input=(KEY_PASSWORD + "\n").encode(), check=True, capture_output=True, timeout=PATIENCE)
        shutil.copyfile(cert / "cert.pem", cert / "root.pem")

    def cameras(self):
        return len(self.addresses) + (1 if self.standard_port else 0)

    def rtsp_port(self, n):
        return 554 + self.port_offset + n

    def rtsp_url(self, n):
        return f"rtsp://{self.addresses[n - 1]}:{self.rtsp_port(n)}/main"

    def start(self):
        self.prepare()
        control = self.folder / "camsim.sock"
        camsim_log = self.folder / "camsim.log"
        self.control = control
        with open(camsim_log, "wb") as out:
            self.children.append(subprocess.Popen([self.args.camsim, "--control", str(control),
                                                   *self.camsim_cameras()],
                                                  stdout=out, stderr=subprocess.STDOUT, env=self.env()))
        wait_until(lambda: camsim_log.read_text(errors="replace").count(" ready") == self.cameras()
                   and control.exists(), PATIENCE, "the emulated cameras never got ready")
        with open(self.folder / "client.log", "wb") as out:
            self.client = subprocess.Popen([self.args.kaleidan], cwd=self.app, stdout=out, stderr=subprocess.STDOUT,
                                           env=self.env())
        self.children.append(self.client)
        wait_until(lambda: self.client.poll() is None and accepts(self.http_port) and accepts(self.ssl_port),
                   PATIENCE, "the client's servers never listened")

    def camera_sections(self):
        """Kaleidan.ini's camera sections: four cameras, recorded, the maker's but for those given as standard, and
        the fifth standard camera where there is one."""
        sections = ""
        for n, address in enumerate(self.addresses, start=1):
            source = f"url={self.rtsp_url(n)}" if n in self.standard else f"ip={address}\r\nmodel=4"
            sections += f"[camera{n}]\r\n{source}\r\ndisk=D\r\nsave_mode=0\r\nsave_interval=250\r\n"
        if self.standard_port:
            stream = f"rtsp://127.0.0.1:{self.standard_port}"
            sections += (f"[camera{CAMERAS + 1}]\r\nurl={stream}/main\r\nsubstream_url={stream}/sub\r\n"
                         f"user={STANDARD_LOGIN[0]}\r\npassword={STANDARD_LOGIN[1]}\r\ndisk=D\r\n")
        return sections

    def camsim_cameras(self):
        cameras = [f"rtsp:{address}:{self.rtsp_port(n)}={self.standard[n]}" if n in self.standard else f"{address}=420"
                   for n, address in enumerate(self.addresses, start=1)]
        if self.standard_port:
            # H.265, which this browser's Media Source Extensions do not take: its tiles are JPEG pictures.
            cameras.append(f"rtsp:127.0.0.1:{self.standard_port}=h265,{STANDARD_SIZE[0]}x{STANDARD_SIZE[1]},fps=10,"
                           f"key=20,sub={STANDARD_SUB_SIZE[0]}x{STANDARD_SUB_SIZE[1]},user={STANDARD_LOGIN[0]},"
                           f"password={STANDARD_LOGIN[1]}")
        return cameras

    def fault(self, line):
        """One line to the emulator's control socket; its answer."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as control:
            control.settimeout(PATIENCE)
            control.connect(str(self.control))
            control.sendall((line + "\n").encode())
            answer = control.makefile().readline().strip()
        check(answer == "ok", f"camsim answered {answer!r} to {line!r}")
        return answer

    def url(self, path="/", secure=False):
        return f"https://127.0.0.1:{self.ssl_port}{path}" if secure else f"http://127.0.0.1:{self.http_port}{path}"

    def get(self, path, session=None):
        """A plain request outside the browser with a session (its cookie's value, its secret) as the page sends
        it: (status, headers, body)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=PATIENCE)
        headers = {"Cookie": f"kd_session={session[0]}", "X-KD-Session-Secret": session[1]} if session else {}
        try:
            connection.request("GET", path, headers=headers)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def log(self):
        path = self.data / "kdlog.dat"
        return path.read_text(errors="replace") if path.exists() else ""

    def stop(self, keep):
        for child in reversed(self.children):
            if child.poll() is None:
                child.send_signal(signal.SIGKILL)
            try:
                child.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                pass
        if keep:
            print(f"kept the test's folder {self.folder}")
        else:
            shutil.rmtree(self.folder, ignore_errors=True)


class LoopbackService(Service):
    """chromedriver reached at 127.0.0.1 rather than by the name localhost, which a fresh machine without
    /etc/hosts cannot resolve."""

    @property
    def service_url(self):
        return f"http://127.0.0.1:{self.port}"

    def is_connectable(self):
        return selenium_utils.is_connectable(self.port, host="127.0.0.1")


def browser(downloads, width=1280, height=900, mobile=False, certificate=None):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    options.add_argument("--headless=new")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_argument("--disable-gpu")
    options.add_argument("--disable-dev-shm-usage")
    # Through a pipe, not a port named by localhost: a fresh machine may have no /etc/hosts to resolve it.
    options.add_argument("--remote-debugging-pipe")
    options.add_argument("--lang=en-US")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    options.add_argument(f"--window-size={width},{height}")
    if certificate:
        # The test's self-signed certificate, known by its key: nothing else is let through.
        options.add_argument(f"--ignore-certificate-errors-spki-list={certificate}")
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
        "intl.accept_languages": "en-US,en",
        "safebrowsing.enabled": False,
    })
    driver = webdriver.Chrome(service=LoopbackService("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(PATIENCE)
    driver.set_script_timeout(PATIENCE)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    if mobile:
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": True})
    return driver


def certificate_pin(site):
    """The base64 SHA-256 of the test certificate's public key, as Chromium's SPKI list takes it."""
    key = subprocess.run(["openssl", "x509", "-in", str(site.app / "cert" / "cert.pem"), "-pubkey", "-noout"],
                         capture_output=True, check=True, timeout=PATIENCE).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, capture_output=True,
                         check=True, timeout=PATIENCE).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, capture_output=True, check=True,
                            timeout=PATIENCE).stdout
    return base64.b64encode(digest).decode()


def set_goto(driver, at_ms):
    """Puts the moment into the player's day and time fields: a run that crosses midnight asks for the new day."""
    driver.execute_script("document.getElementById('rec-day').value = arguments[0];"
                          "document.getElementById('goto-time').value = arguments[1];",
                          time.strftime("%Y-%m-%d", time.gmtime(at_ms / 1000)),
                          time.strftime("%H:%M:%S", time.gmtime(at_ms / 1000)))


def visible(driver, element_id):
    elements = driver.find_elements(By.ID, element_id)
    return bool(elements) and elements[0].is_displayed()


def log_in(driver, site, account, expect_session=True):
    driver.find_element(By.ID, "login-name").clear()
    driver.find_element(By.ID, "login-name").send_keys(account[0])
    driver.find_element(By.ID, "login-password").clear()
    driver.find_element(By.ID, "login-password").send_keys(account[1])
    driver.find_element(By.ID, "login-submit").click()
    if expect_session:
        try:
            WebDriverWait(driver, LOGIN_PATIENCE).until(lambda d: visible(d, "live-view"))
        except WebDriverException:
            error = driver.find_element(By.ID, "login-error")
            raise Failure(f"no live view after logging in as {account[0]}: the page at {driver.current_url} says "
                          f"{error.text!r} ({error.get_attribute('data-code')})") from None


def tile_times(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#grid .tile')].map(t => ["
        "t.dataset.picture || '', Number(t.dataset.frameTime || 0),"
        "t.querySelector('img').naturalWidth]);")


def session_cookie(driver):
    for cookie in driver.get_cookies():
        if cookie["name"] in ("kd_session", "__Host-kd_session"):
            return cookie
    return None


def page_secret(driver):
    """The session's secret that the page keeps from its login."""
    return driver.execute_script(f"return sessionStorage.getItem('{SECRET_KEY}') || ''")


def fetch_status(driver, path):
    """The status the page's own fetch gets for `path`, with the page's session and its secret."""
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        f"const secret = sessionStorage.getItem('{SECRET_KEY}') || '';"
        "fetch(arguments[0], {credentials: 'same-origin', cache: 'no-store',"
        " headers: secret ? {'X-KD-Session-Secret': secret} : {}})"
        ".then(r => done(r.status), () => done(-1));", path)


def wait_for_file(folder, suffix, timeout):
    def done():
        files = [p for p in folder.iterdir() if p.name.endswith(suffix)]
        partial = [p for p in folder.iterdir() if p.name.endswith(".crdownload")]
        return files[0] if files and not partial else None
    return wait_until(done, timeout, f"no {suffix} download")


def ffprobe_frames(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames,codec_name,width,height", "-of", "json", str(path)],
                            capture_output=True, text=True, timeout=PATIENCE)
    check(result.returncode == 0, f"ffprobe cannot read the clip: {result.stderr}")
    stream = json.loads(result.stdout)["streams"][0]
    return int(stream["nb_read_frames"]), stream


def admin_page(driver, site):
    """The page logged in as the Administrator, and its session as plain requests send it."""
    driver.get(site.url())
    WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form")
    log_in(driver, site, ADMIN)
    return session_cookie(driver)["value"], page_secret(driver)


def archive_span(site, session, cam):
    """A camera's recorded span ({"first", "last"} in ms), or None while it has none."""
    status, _, body = site.get(f"/api/archive/{cam}/span", session)
    answer = json.loads(body) if status == 200 else {}
    return answer if isinstance(answer.get("first"), int) and isinstance(answer.get("last"), int) else None


def recorded_frames(site, session, cam, start, end):
    """The recorded frames of [start, end] by their times, walked through the frame answers."""
    def frame(query):
        # A request a connection each: on a loaded machine the server may not have seen the last ones closed
        # yet, and says the session's connections are all in use (429) until it has.
        deadline = time.monotonic() + PATIENCE
        while True:
            answer = site.get(f"/api/archive/{cam}/frame?{query}", session)
            if answer[0] != 429 or time.monotonic() > deadline:
                return answer
            time.sleep(0.2)
    times = []
    status, headers, _ = frame(f"t={start}&dir=at")
    while status == 200:
        at = int(headers["X-Frame-Time"])
        if at > end:
            break
        times.append(at)
        status, headers, _ = frame(f"t={at}&dir=next")
    check(status in (200, 404), f"walking the recorded frames: HTTP {status}")
    return times


def case_recordings(site, artefacts):
    driver = browser(site.downloads)
    try:
        driver.get(site.url())
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form")
        check(not visible(driver, "nav"), "the navigation shows before a login")
        driver.save_screenshot(str(artefacts / "web_login.png"))
        # The login goes in the request's body: the page's address never carries it.
        log_in(driver, site, ADMIN)
        check("password" not in driver.current_url and ADMIN[1] not in driver.current_url, "password in the URL")
        cookie = session_cookie(driver)
        check(cookie is not None and cookie["httpOnly"], f"no HttpOnly session cookie: {cookie}")
        check(len(cookie["value"]) >= 22, "a session id shorter than 128 bits")
        session = (cookie["value"], page_secret(driver))
        check(len(session[1]) == 64, f"the page keeps no secret of its session: {session[1]!r}")
        status, _, _ = site.get("/api/session", (cookie["value"], ""))
        check(status == 401, f"the session cookie without its secret answered {status}")

        # Four live pictures, each of which changes.
        WebDriverWait(driver, RECORDING_PATIENCE).until(
            lambda d: len(tile_times(d)) == CAMERAS and all(p == "shown" and w > 0 for p, _, w in tile_times(d)),
            f"four live pictures never showed: {tile_times(driver)}")
        first = tile_times(driver)
        WebDriverWait(driver, PATIENCE).until(
            lambda d: all(now[1] > then[1] for now, then in zip(tile_times(d), first)),
            "a live picture did not change")
        names = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#grid .tile figcaption")]
        check(len(names) == CAMERAS and all(names), f"tiles without their cameras' names: {names}")
        driver.save_screenshot(str(artefacts / "web_live.png"))

        # One camera at full size, and its snapshot as a JPEG.
        driver.find_element(By.CSS_SELECTOR, "#grid .tile[data-cam='2'] .tile-button").click()
        WebDriverWait(driver, PATIENCE).until(
            lambda d: len(tile_times(d)) == 1 and tile_times(d)[0][0] == "shown" and visible(d, "snapshot"),
            "no full-size picture of camera 2")
        full_width = tile_times(driver)[0][2]
        check(full_width == 1600, f"the full-size picture is {full_width} wide, not the camera's 1600")
        driver.find_element(By.ID, "snapshot").click()
        snapshot = wait_for_file(site.downloads, ".jpg", PATIENCE)
        check(snapshot.name.startswith("cam2_") and snapshot.read_bytes()[:3] == b"\xff\xd8\xff",
              f"the snapshot {snapshot.name} is no JPEG of camera 2")
        driver.find_element(By.ID, "back-to-grid").click()
        WebDriverWait(driver, PATIENCE).until(lambda d: len(tile_times(d)) == CAMERAS, "no grid again")

        # The time line of camera 1 shows recorded minutes once a minute is in the archive index.
        driver.find_element(By.ID, "nav-recordings").click()
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "timeline"), "no time line")

        def ranges(d):
            d.execute_script("document.getElementById('rec-camera').dispatchEvent(new Event('change'))")
            try:
                found = WebDriverWait(d, 10).until(
                    lambda d2: json.loads(d2.find_element(By.ID, "timeline").get_attribute("data-ranges") or "[]"))
            except WebDriverException:
                return None
            return found
        recorded = wait_until(lambda: ranges(driver), RECORDING_PATIENCE, "the time line never showed a recorded minute",
                              interval=5)
        minute = recorded[0][0]
        day = driver.find_element(By.ID, "rec-day").get_attribute("value")

        # A click on the time line plays from there: the frame time shows and moves forward. The click lands
        # in the middle of the minute, which must be recorded by then.
        middle = calendar.timegm(time.strptime(day, "%Y-%m-%d")) * 1000 + (minute * 60 + 30) * 1000

        def middle_recorded():
            status, _, body = site.get("/api/archive/1/span", session)
            return status == 200 and (json.loads(body)["last"] or 0) >= middle + 1000
        wait_until(middle_recorded, RECORDING_PATIENCE, f"the recording never reached {middle}", interval=1)
        # The empty player asks for a moment on the time line.
        check(visible(driver, "player-hint"), "the empty player gives no hint")
        timeline = driver.find_element(By.ID, "timeline")
        width = timeline.size["width"]
        x = (minute + 0.5) / 1440 * width - width / 2
        ActionChains(driver).move_to_element_with_offset(timeline, int(round(x)), 0).click().perform()
        WebDriverWait(driver, PATIENCE).until(lambda d: d.find_element(By.ID, "player-time").text != "",
                                              "no frame after a click on the time line")

        def frame_time(d):
            return int(d.find_element(By.ID, "player-time").get_attribute("data-frame-time") or 0)

        def shown_frame(d):
            # Time and text in one read: the page may show the next frame between two calls.
            time_ms, text = d.execute_script(
                "const e = document.getElementById('player-time'); return [e.dataset.frameTime || '0', e.textContent];")
            return int(time_ms), text
        first = shown_frame(driver)
        shown, texts = [first[0]], [first[1]]
        check(texts[0].startswith(day), f"the frame's text {texts[0]!r} is not of the day {day}")
        check(not visible(driver, "player-hint"), "the hint stays beside a frame")
        # The time fields hold the caption's 24-hour form, as the page shows it.
        for field in ("goto-time", "clip-from", "clip-to"):
            value, kind = driver.execute_script(
                "const e = document.getElementById(arguments[0]); return [e.value, e.type];", field)
            check(kind == "text" and len(value) == 8 and value[2] == ":" and value[5] == ":" and
                  value.replace(":", "").isdigit() and int(value[:2]) < 24,
                  f"the field {field} holds {value!r} ({kind}), not hh:mm:ss of 24 hours")
        for _ in range(3):
            WebDriverWait(driver, PATIENCE).until(lambda d: frame_time(d) > shown[-1], "the frame time stands still")
            time_ms, text = shown_frame(driver)
            shown.append(time_ms)
            texts.append(text)
        check(texts == sorted(texts) and len(set(texts)) == len(texts), f"the frames' texts do not move: {texts}")
        driver.execute_script("document.getElementById('player-time').scrollIntoView({block: 'center'})")
        driver.save_screenshot(str(artefacts / "web_playback.png"))

        # Played backwards at 4x the time runs back.
        driver.find_element(By.ID, "pause").click()
        driver.execute_script("const s = document.getElementById('speed'); s.value = '4';"
                              "s.dispatchEvent(new Event('change'));")
        back_from = frame_time(driver)
        driver.find_element(By.ID, "play-back").click()
        WebDriverWait(driver, PATIENCE).until(lambda d: frame_time(d) < back_from - 1000,
                                              "playing backwards did not move the time back")
        driver.find_element(By.ID, "pause").click()

        # The hour's line places a click within its minute.
        hour_line = driver.find_element(By.ID, "timeline-hour")
        width = hour_line.size["width"]
        x = ((minute % 60) + 0.5) / 60 * width - width / 2
        ActionChains(driver).move_to_element_with_offset(hour_line, int(round(x)), 0).click().perform()
        WebDriverWait(driver, PATIENCE).until(lambda d: frame_time(d) // 60000 % 1440 == minute,
                                              f"a click on the hour's line at minute {minute} played another")
        driver.find_element(By.ID, "pause").click()

        # A clip of the 5 s from the first frame played: ffprobe reads it, with the frames the archive holds
        # in that range. Short, as clips are written below the recording's priority and this one on a loaded
        # machine too.
        start = shown[0] - shown[0] % 1000
        end = start + 5000
        # Once the minute after the range's end is recorded, the range's minutes are closed: the exporter and
        # the frame answers then read the same index.
        end_minute = end // 60000 % 1440

        def closed():
            status, _, body = site.get(f"/api/archive/1/day?date={day}", session)
            return status == 200 and any(m1 > end_minute + 1 for _, m1 in json.loads(body)["ranges"])
        wait_until(closed, RECORDING_PATIENCE, f"minute {end_minute + 1} was never recorded", interval=1)
        driver.execute_script(
            "document.getElementById('clip-from').value = arguments[0];"
            "document.getElementById('clip-to').value = arguments[1];",
            time.strftime("%H:%M:%S", time.gmtime(start / 1000)), time.strftime("%H:%M:%S", time.gmtime(end / 1000)))
        driver.find_element(By.ID, "clip-download").click()
        clip = wait_for_file(site.downloads, ".avi", RECORDING_PATIENCE)
        frames, stream = ffprobe_frames(clip)
        expected = recorded_frames(site, session, 1, start, end)
        inside = [t for t in expected if t < end]
        check(frames in (len(expected), len(inside)) and frames > 0,
              f"the clip holds {frames} frames ({stream}); the archive {len(inside)} in [from, to) and "
              f"{len(expected)} in [from, to]; gaps over 1 s between them: "
              f"{[(a, b) for a, b in zip(expected, expected[1:]) if b - a > 1000]}, from {start} to {end}")

        # A pause keeps the frame it paused on, whatever was being fetched, and each step goes exactly one
        # recorded frame from the one before: two quick steps forward land on the second frame after the pause,
        # one back on the first. Twenty times, from playing at 1x and at 8x.
        def archive_frame(t, direction):
            status, headers, _ = site.get(f"/api/archive/1/frame?t={t}&dir={direction}", session)
            check(status == 200, f"no recorded frame {direction} {t}: HTTP {status}")
            return int(headers["X-Frame-Time"])

        def lands_on(expected, what):
            try:
                WebDriverWait(driver, PATIENCE).until(lambda d: frame_time(d) == expected)
            except WebDriverException:
                raise Failure(f"{what}: the player shows {frame_time(driver)}, not {expected}") from None

        # From the range's start, with a minute recorded past its end: the steps below need frames after the
        # paused one, and at 8x the player overtakes the recording. Played past `end + 30 s`, it starts again.
        def recorded_to():
            status, _, body = site.get("/api/archive/1/span", session)
            return status == 200 and (json.loads(body)["last"] or 0) >= end + 60000
        wait_until(recorded_to, RECORDING_PATIENCE, f"the recording never reached {end + 60000}", interval=1)

        def go_to_start():
            set_goto(driver, start)
            driver.execute_script("const s = document.getElementById('speed'); s.value = '1';"
                                  "s.dispatchEvent(new Event('change'));")
            driver.find_element(By.ID, "goto").click()
            WebDriverWait(driver, PATIENCE).until(lambda d: start <= frame_time(d) < end, "no frame at the start")
        go_to_start()
        for cycle in range(20):
            if frame_time(driver) > end + 30000:
                go_to_start()
            driver.execute_script("const s = document.getElementById('speed'); s.value = arguments[0];"
                                  "s.dispatchEvent(new Event('change'));", "8" if cycle % 2 else "1")
            moving_from = frame_time(driver)
            driver.find_element(By.ID, "play").click()
            try:
                WebDriverWait(driver, PATIENCE).until(lambda d: frame_time(d) > moving_from)
            except WebDriverException:
                raise Failure(f"cycle {cycle}: playing did not move from {moving_from}; the page's log: "
                              f"{driver.get_log('browser')}") from None
            driver.find_element(By.ID, "pause").click()
            paused = frame_time(driver)
            first = archive_frame(paused, "next")
            second = archive_frame(first, "next")
            driver.find_element(By.ID, "step-forward").click()
            driver.find_element(By.ID, "step-forward").click()
            lands_on(second, f"cycle {cycle}: two steps forward from {paused}")
            driver.find_element(By.ID, "step-back").click()
            lands_on(first, f"cycle {cycle}: a step back from {second}")
        check(not visible(driver, "player-slow"), "a paused player says it cannot keep up")
        driver.find_element(By.ID, "pause").click()
        just_now(driver, site, session, frame_time)
        # A page of another port of the same host is same-site: the viewer's cookie goes with its requests,
        # and yet it neither shows the viewer's picture nor starts a clip.
        other_origin_refused(driver, site, start, end)

        # Logged out, the session is refused, in the page and outside it.
        driver.find_element(By.ID, "logout").click()
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form after logging out")
        status, _, _ = site.get("/api/session", session)
        check(status == 401, f"the ended session answered {status}")
        status, _, _ = site.get("/api/cameras", session)
        check(status == 401, f"the ended session got the cameras: {status}")
    finally:
        driver.quit()


def local_now():
    """The client's clock as its frame times give it: local milliseconds taken as if they were UTC."""
    return int((time.time() + time.localtime().tm_gmtoff) * 1000)


def just_now(driver, site, session, frame_time):
    """The minute being recorded: the span reaches within seconds of now, the page plays a frame recorded 5 s ago
    and follows the recording past the moment asked, and a clip of the last 10 s is written."""
    # Well inside a minute, so that the last 10 s lie in the minute being recorded.
    wait_until(lambda: 15 <= local_now() // 1000 % 60 <= 40, 70, "no moment 15-40 s into a minute", interval=0.2)
    asked = local_now()

    def span_last():
        status, _, body = site.get("/api/archive/1/span", session)
        check(status == 200, f"the span answered {status}")
        last = json.loads(body).get("last")
        check(isinstance(last, int) and last <= local_now() + 1000, f"the span ends at {last}, after now")
        return last
    # A starved camera's frames come late: the span follows the frames recorded, not the clock.
    last = wait_until(lambda: (lambda t: t if t >= asked - 5000 else None)(span_last()), PATIENCE,
                      f"asked {asked // 1000 % 60} s into a minute, the span never reached 5 s before")

    # A frame recorded 5 s ago plays, and the player goes on past the moment asked as the minute grows. The page
    # notes every frame it shows: a loaded machine may answer the test's polls less often than the player moves.
    driver.execute_script(
        "window.shownFrameTimes = [];"
        "const e = document.getElementById('player-time');"
        "new MutationObserver(() => { if (window.shownFrameTimes.length < 10000)"
        "  window.shownFrameTimes.push(Number(e.dataset.frameTime || 0)); })"
        ".observe(e, {attributes: true, attributeFilter: ['data-frame-time']});")
    set_goto(driver, asked - 5000)
    driver.execute_script("const s = document.getElementById('speed'); s.value = '1';"
                          "s.dispatchEvent(new Event('change'));")
    driver.find_element(By.ID, "goto").click()
    def shown_since_goto(d):
        return d.execute_script("return window.shownFrameTimes;") or []
    try:
        WebDriverWait(driver, PATIENCE).until(
            lambda d: any(asked - 6000 <= t <= asked - 2000 for t in shown_since_goto(d)))
    except WebDriverException:
        shown = shown_since_goto(driver)
        raise Failure(f"no frame of 5 s before {asked}: the player showed {len(shown)} frames since, "
                      f"{shown[:3]} … {shown[-3:]}; the page's log: {driver.get_log('browser')}") from None
    WebDriverWait(driver, PATIENCE).until(lambda d: frame_time(d) > asked + 2000,
                                          f"the player stopped at {frame_time(driver)}, short of the recording")
    driver.find_element(By.ID, "pause").click()

    # A clip of the last 10 s before the moment asked, with every frame recorded then.
    for old in site.downloads.glob("*.avi"):
        old.unlink()
    end = asked - asked % 1000
    start = end - 10000
    driver.execute_script(
        "document.getElementById('clip-from').value = arguments[0];"
        "document.getElementById('clip-to').value = arguments[1];",
        time.strftime("%H:%M:%S", time.gmtime(start / 1000)), time.strftime("%H:%M:%S", time.gmtime(end / 1000)))
    driver.find_element(By.ID, "clip-download").click()
    clip = wait_for_file(site.downloads, ".avi", RECORDING_PATIENCE)
    frames, stream = ffprobe_frames(clip)
    expected = recorded_frames(site, session, 1, start, end)
    inside = [t for t in expected if t < end]
    check(frames > 0 and frames in (len(expected), len(inside)),
          f"the clip of [{start}, {end}) holds {frames} frames ({stream}); the archive {len(inside)} in [from, to)")


class OtherPage(http.server.BaseHTTPRequestHandler):
    page = b""
    set_cookie = ""

    def do_GET(self):
        self.send_response(200)
        if self.set_cookie:
            self.send_header("Set-Cookie", self.set_cookie)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(self.page)))
        self.end_headers()
        self.wfile.write(self.page)

    def log_message(self, *args):
        pass


def other_origin_refused(driver, site, start, end):
    own = f"http://127.0.0.1:{site.http_port}"
    clip = f"{own}/api/archive/1/clip.avi?from={start}&to={end}&stamp=0"
    OtherPage.page = f"""<!doctype html><title>other</title><img id="picture" alt=""><script>
window.results = {{}};
const picture = document.getElementById('picture');
picture.onload = () => {{ results.picture = 'shown'; }};
picture.onerror = () => {{ results.picture = 'refused'; }};
picture.src = '{own}/api/live/1.jpg?size=full';
fetch('{clip}', {{mode: 'no-cors', credentials: 'include'}})
  .then(() => {{ results.clip = 'answered'; }}, () => {{ results.clip = 'failed'; }});
</script>""".encode()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OtherPage)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        driver.get(f"http://127.0.0.1:{server.server_address[1]}/")
        folders = set()

        def settled():
            # A clip that started would keep its folder in the client's temporary folder while it is written.
            folders.update(p.name for p in site.tmp.iterdir() if p.name.startswith("kd-clip-"))
            return driver.execute_script("return window.results.picture && window.results.clip ? window.results : null")
        results = wait_until(settled, RECORDING_PATIENCE, "the other page's requests never ended", interval=0.05)
        width = driver.execute_script("return document.getElementById('picture').naturalWidth")
        check(results["picture"] == "refused" and width == 0,
              f"a page of another port showed the viewer's picture: {results}, {width} px wide")
        check(not folders, f"a page of another port started a clip: {sorted(folders)}")
    finally:
        server.shutdown()
        server.server_close()
    # Back to the page, still logged in.
    driver.get(site.url())
    WebDriverWait(driver, LOGIN_PATIENCE).until(lambda d: visible(d, "live-view") and visible(d, "logout"),
                                                "the page lost its session to the other page")


def session_outside(site, account, secure):
    """A session of `account` logged in outside the browser, as a page of another port gets one: its id."""
    if secure:
        context = ssl.create_default_context(cafile=str(site.app / "cert" / "root.pem"))
        connection = http.client.HTTPSConnection("127.0.0.1", site.ssl_port, timeout=PATIENCE, context=context)
    else:
        connection = http.client.HTTPConnection("127.0.0.1", site.http_port, timeout=PATIENCE)
    body = urllib.parse.urlencode({"name": account[0], "password": account[1]})
    origin = site.url(secure=secure).rstrip("/")
    try:
        connection.request("POST", "/api/login", body=body,
                           headers={"Origin": origin, "Content-Type": "application/x-www-form-urlencoded"})
        response = connection.getresponse()
        answer = response.read()
        check(response.status == 200, f"the login of {account[0]} outside the browser: {response.status} {answer!r}")
        for name, value in response.getheaders():
            if name.lower() == "set-cookie" and "Max-Age=0" not in value:
                return value.split(";", 1)[0].split("=", 1)[1]
    finally:
        connection.close()
    raise Failure(f"the login of {account[0]} gave no session cookie")


def swapped_cookie_acts_for_nobody(driver, site, artefacts, secure):
    """A page of another port of 127.0.0.1 sets the session cookie of the viewer's port (on the secure port its
    __Host- cookie, from a secure page) to a session of another account: the viewer's page, back on its own port,
    does not act in that account."""
    name = "__Host-kd_session" if secure else "kd_session"
    driver.get(site.url(secure=secure))
    WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form")
    log_in(driver, site, ADMIN)
    check(driver.find_element(By.ID, "account-name").text == ADMIN[0], "the page shows another account")
    theirs = session_outside(site, WATCHER, secure)
    OtherPage.page = b"<!doctype html><title>other</title><p>another page of the host</p>"
    OtherPage.set_cookie = (f"{name}={theirs}; Path=/; HttpOnly; SameSite=Strict" + ("; Secure" if secure else ""))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OtherPage)
    if secure:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(site.app / "cert" / "cert.pem"), str(site.app / "cert" / "key.pem"),
                                password=KEY_PASSWORD)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        scheme = "https" if secure else "http"
        driver.get(f"{scheme}://127.0.0.1:{server.server_address[1]}/")
        WebDriverWait(driver, PATIENCE).until(lambda d: d.title == "other", "the other page never showed")
    finally:
        server.shutdown()
        server.server_close()
        OtherPage.set_cookie = ""
    driver.get(site.url(secure=secure))
    cookie = session_cookie(driver)
    check(cookie is not None and cookie["name"] == name and cookie["value"] == theirs,
          f"the other page did not replace the viewer's cookie: {cookie}")
    # The page sends its own session's secret with the other account's cookie: it is asked to log in again.
    WebDriverWait(driver, LOGIN_PATIENCE).until(lambda d: visible(d, "login-form"),
                                                "the page acted in the session the other page set")
    check(not visible(driver, "live-view") and not visible(driver, "account"), "the page shows a session")
    check(driver.find_element(By.ID, "account-name").text != WATCHER[0], "the page took the other account")
    for path in ("/api/session", "/api/cameras", "/api/live/1.jpg?size=half"):
        status = fetch_status(driver, path)
        check(status == 401, f"the page with the other account's cookie asking {path} got {status}")
    driver.save_screenshot(str(artefacts / f"web_swapped_{scheme}.png"))
    # Logging in once more gives the page its own session again.
    log_in(driver, site, ADMIN)
    check(driver.find_element(By.ID, "account-name").text == ADMIN[0], "the login after the swap is another's")
    driver.find_element(By.ID, "logout").click()
    WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form after logging out")


def a_new_tab_shares_the_session(driver, site):
    """A tab of the same address opened beside a logged-in one gets the secret from it: it shows the session
    without a login of its own, and the first tab keeps its session."""
    driver.get(site.url())
    WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form")
    log_in(driver, site, ADMIN)
    first = driver.current_window_handle
    driver.switch_to.new_window("tab")
    try:
        driver.get(site.url())
        WebDriverWait(driver, LOGIN_PATIENCE).until(lambda d: visible(d, "live-view") or visible(d, "login-form"),
                                                    "the new tab shows nothing")
        check(visible(driver, "live-view") and driver.find_element(By.ID, "account-name").text == ADMIN[0],
              "a new tab of the page was not given the open tab's session")
        check(fetch_status(driver, "/api/session") == 200, "the new tab's request was refused")
    finally:
        driver.close()
        driver.switch_to.window(first)
    check(fetch_status(driver, "/api/session") == 200, "the first tab lost its session to the new one")
    driver.find_element(By.ID, "logout").click()
    WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form after logging out")


def case_access(site, artefacts):
    driver = browser(site.downloads, 390, 844, mobile=True, certificate=certificate_pin(site))
    try:
        # On the secure port the session's cookie is Secure.
        driver.get(site.url(secure=True))
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form on the secure port")
        log_in(driver, site, WATCHER)
        cookie = session_cookie(driver)
        check(cookie is not None and cookie["name"] == "__Host-kd_session" and cookie["secure"] and cookie["httpOnly"]
              and cookie.get("path") == "/", f"the secure port's cookie: {cookie}")
        driver.find_element(By.ID, "logout").click()
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form after logging out")

        for secure in (True, False):
            swapped_cookie_acts_for_nobody(driver, site, artefacts, secure)
        a_new_tab_shares_the_session(driver, site)

        driver.get(site.url())
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form")
        log_in(driver, site, WATCHER)
        # An Only Live account is offered nothing of the recordings.
        check(not visible(driver, "nav-recordings"), "Only Live is offered the recordings")
        check(not visible(driver, "recordings-view"), "Only Live sees the recordings view")
        WebDriverWait(driver, RECORDING_PATIENCE).until(
            lambda d: len(tile_times(d)) == CAMERAS and all(p == "shown" for p, _, _ in tile_times(d)),
            f"four live pictures never showed at a phone's width: {tile_times(driver)}")
        # The page fits the phone's width: nothing to scroll sideways, every control inside the screen.
        overflow = driver.execute_script(
            "const w = document.documentElement.clientWidth;"
            "return [document.documentElement.scrollWidth - w,"
            " [...document.querySelectorAll('button, select, input, figure')]"
            "   .filter(e => e.offsetParent !== null)"
            "   .filter(e => { const r = e.getBoundingClientRect(); return r.left < 0 || r.right > w + 0.5; })"
            "   .map(e => e.id || e.className)];")
        check(overflow[0] <= 0 and not overflow[1], f"the page is wider than the phone: {overflow}")
        driver.save_screenshot(str(artefacts / "web_phone.png"))
        # The pages' texts come translated in the language the browser prefers.
        texts = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('/api/texts', {headers: {'Accept-Language': 'de-CH, fr;q=0.5'}})"
            ".then(r => r.json()).then(done, () => done(null));")
        check(texts and texts["texts"].get("Wrong name or password.") == "Falscher Name oder falsches Passwort.",
              f"no German texts for de-CH: {texts and texts.get('lang')}")
        # Asked directly, the recordings are refused with a status.
        for path in ("/api/archive/1/day?date=2026-01-01", "/api/archive/1/span",
                     "/api/archive/1/frame?t=0&dir=at", "/api/archive/1/clip.avi?from=0&to=1000&stamp=0"):
            status = fetch_status(driver, path)
            check(status == 403, f"Only Live asking {path} got {status}")
        driver.find_element(By.ID, "logout").click()
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form after logging out")

        # Ten wrong passwords are refused as such; the eleventh login, with the right password, is refused
        # unverified.
        for attempt in range(10):
            log_in(driver, site, (ADMIN[0], f"wrong-{attempt}"), expect_session=False)
            try:
                WebDriverWait(driver, PATIENCE).until(
                    lambda d: visible(d, "login-error") and
                    d.find_element(By.ID, "login-error").get_attribute("data-code") == "refused" and
                    d.find_element(By.ID, "login-submit").is_enabled())
            except WebDriverException:
                error = driver.find_element(By.ID, "login-error")
                raise Failure(f"wrong password {attempt + 1} was not refused as such: the page says {error.text!r} "
                              f"({error.get_attribute('data-code')}, shown: {error.is_displayed()}); the client's "
                              f"log: {site.log()[-2000:]}") from None
            driver.execute_script("const e = document.getElementById('login-error'); e.hidden = true;"
                                  "e.dataset.code = '';")
        log_in(driver, site, ADMIN, expect_session=False)
        WebDriverWait(driver, PATIENCE).until(
            lambda d: d.find_element(By.ID, "login-error").get_attribute("data-code") == "blocked",
            "the eleventh login was not refused unverified")
        check(not visible(driver, "live-view"), "the eleventh login got in")
        check(session_cookie(driver) is None, "the eleventh login got a session")
        status = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('/api/login', {method: 'POST', body: new URLSearchParams(arguments[0])})"
            ".then(r => done(r.status), () => done(-1));", {"name": ADMIN[0], "password": ADMIN[1]})
        check(status == 429, f"the login after ten refusals answered {status}")
    finally:
        driver.quit()

def video_gray(driver):
    """The picture the player's video shows, drawn on a canvas, as grey bytes (rows top-down, BT.601 luma of the
    canvas's RGB)."""
    width, height, data = driver.execute_script(
        "const v = document.getElementById('player-video');"
        "const c = document.createElement('canvas'); c.width = v.videoWidth; c.height = v.videoHeight;"
        "const x = c.getContext('2d'); x.drawImage(v, 0, 0);"
        "const d = x.getImageData(0, 0, c.width, c.height).data; const g = new Array(c.width * c.height);"
        "for (let i = 0; i < g.length; i += 1)"
        " g[i] = Math.round(0.299 * d[4 * i] + 0.587 * d[4 * i + 1] + 0.114 * d[4 * i + 2]);"
        "return [c.width, c.height, g];")
    return width, height, bytes(data)


def case_video(site, artefacts):
    cam = 4
    driver = browser(site.downloads)
    try:
        session = admin_page(driver, site)

        def span_of(n):
            return archive_span(site, session, n)

        def span():
            return span_of(cam)
        # Some 40 s recorded: enough for a play at 1x and 4x and the steps.
        recorded = wait_until(lambda: (lambda a: a if a and a["last"] - a["first"] >= 40000 else None)(span()),
                              RECORDING_PATIENCE, "the standard camera never recorded 40 s", interval=2)
        driver.find_element(By.ID, "nav-recordings").click()
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "timeline"), "no time line")
        # The camera list first (the view asks for it as it opens), then camera 4's day once its time line is in.
        WebDriverWait(driver, PATIENCE).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, f"#rec-camera option[value='{cam}']"), "no camera 4 to pick")
        driver.execute_script("document.getElementById('timeline').dataset.ranges = '';"
                              "const s = document.getElementById('rec-camera'); s.value = arguments[0];"
                              "s.dispatchEvent(new Event('change'));", str(cam))
        WebDriverWait(driver, PATIENCE).until(
            lambda d: json.loads(d.find_element(By.ID, "timeline").get_attribute("data-ranges") or "[]"),
            "no time line of camera 4")
        start = recorded["first"] + 2000
        set_goto(driver, start)
        driver.find_element(By.ID, "goto").click()

        def video_state(d):
            return d.execute_script(
                "const v = document.getElementById('player-video'); const f = v.closest('figure');"
                "return {player: f.dataset.player || '', problem: f.dataset.videoProblem || '', hidden: v.hidden,"
                " time: v.currentTime, paused: v.paused, seeking: v.seeking,"
                " rate: v.playbackRate, width: v.videoWidth, shown: Number(document.getElementById('player-time')"
                ".dataset.frameTime || 0)};")
        try:
            WebDriverWait(driver, PATIENCE).until(lambda d: video_state(d)["player"] == "video" and
                                                  not video_state(d)["hidden"])
        except WebDriverException:
            status = [fetch_status(driver, f"/api/archive/{cam}/play.mp4?from={start}&to={start + ahead}")
                      for ahead in (60000, 600000)]
            raise Failure(f"the player shows no video: {video_state(driver)}, the stream from {start} answers "
                          f"{status}, the span {span()}, the page's log {driver.get_log('browser')[-5:]}") from None
        state = video_state(driver)
        check(state["width"] == VIDEO_SIZE[0], f"the video is {state['width']} wide, not the camera's {VIDEO_SIZE[0]}")
        check(state["rate"] == 1 and not state["paused"], f"not playing at 1x: {state}")

        def advances(what):
            before = video_state(driver)
            WebDriverWait(driver, PATIENCE).until(
                lambda d: video_state(d)["time"] > before["time"] + 0.5 and video_state(d)["shown"] > before["shown"],
                f"the video does not advance at {what}: {video_state(driver)}")
        advances("1x")
        driver.execute_script("const s = document.getElementById('speed'); s.value = '4';"
                              "s.dispatchEvent(new Event('change'));")
        WebDriverWait(driver, PATIENCE).until(lambda d: video_state(d)["rate"] == 4, "the rate did not become 4")
        advances("4x")
        driver.find_element(By.ID, "pause").click()
        # Paused, the video seeks to the frame its time names once.
        WebDriverWait(driver, PATIENCE).until(lambda d: video_state(d)["paused"] and not video_state(d)["seeking"],
                                              "the video did not pause")
        paused = video_state(driver)
        time.sleep(1)
        check(video_state(driver)["time"] == paused["time"], "the video moves while paused")

        # Each picture carries its place in the camera's loop as camsim's frame code. The picture drawn from the
        # video is read back, paused and after each step, and its number is the one the test decodes from the
        # archive's own files at the frame time shown; steps land on the neighbouring recorded frame both ways.
        def drawn_code(what):
            width, height, gray = video_gray(driver)
            check((width, height) == VIDEO_SIZE, f"{what}: the video shows a picture of {width}x{height}")
            code = frame_code(gray, width, height)
            check(code is not None, f"{what}: no frame code in the picture drawn from the video")
            return code

        def archive_code(at):
            code = frame_code(archive_gray(site, cam, at, *VIDEO_SIZE), *VIDEO_SIZE)
            check(code is not None, f"no frame code in the archive's frame at {at}")
            return code

        shown = video_state(driver)["shown"]
        code = drawn_code(f"paused at {shown}")
        check(code == archive_code(shown), f"paused at {shown}, the video shows frame {code} of the loop, the archive "
                                          f"{archive_code(shown)}")
        frames = [t for t, _ in stream_archive_frames(site, cam)]
        for button, step in (("step-forward", 1), ("step-back", -1), ("step-back", -1)):
            check(shown in frames[1:-1], f"the frame shown, {shown}, has no neighbours in the archive")
            expected = frames[frames.index(shown) + step]
            # The frame answers (the pictures' path) name the same neighbour.
            direction = "next" if step > 0 else "prev"
            status, headers, _ = site.get(f"/api/archive/{cam}/frame?t={shown}&dir={direction}", session)
            check(status == 200 and int(headers["X-Frame-Time"]) == expected,
                  f"the archive's {direction} frame of {shown} is {expected}, its frame answer HTTP {status} "
                  f"{headers.get('X-Frame-Time')}")
            driver.find_element(By.ID, button).click()
            WebDriverWait(driver, PATIENCE).until(lambda d: video_state(d)["shown"] != shown,
                                                  f"{button} did not move from {shown}")
            state = video_state(driver)
            check(state["shown"] == expected, f"{button} from {shown} showed {state['shown']}, the archive's "
                                              f"{direction} frame is {expected}")
            check(state["paused"] and state["player"] == "video", f"after {button}: {state}")
            drawn, recorded_code = drawn_code(f"after {button} to {expected}"), archive_code(expected)
            print(f"web video: {button} from {shown} (frame {code} of the loop) to {expected}: the video shows frame "
                  f"{drawn}, the archive holds frame {recorded_code}")
            check(drawn == recorded_code, f"after {button} to {expected} the video shows frame {drawn} of the loop, "
                                          f"the archive's frame at that time is {recorded_code}")
            # Frames a frame interval apart are neighbours in the camera's loop too.
            if abs(expected - shown) <= 1000 // VIDEO_FPS + 2:
                check(drawn == (code + step) % VIDEO_LOOP,
                      f"{button} from frame {code} of the loop showed frame {drawn}, {expected - shown} ms on")
            shown, code = expected, drawn
        driver.save_screenshot(str(artefacts / "web_video.png"))

        # Camera 3 sends H.265, which this browser's Media Source Extensions do not take: its recording plays as
        # pictures, forward from the moment asked.
        check(not driver.execute_script("return MediaSource.isTypeSupported('video/mp4; codecs=\"hvc1.1.6.L60.90\"')"),
              "this browser plays H.265 through Media Source Extensions: the fallback cannot be seen")
        h265 = wait_until(lambda: span_of(3), RECORDING_PATIENCE, "the H.265 camera recorded nothing", interval=2)
        driver.execute_script("document.getElementById('timeline').dataset.ranges = '';"
                              "const s = document.getElementById('rec-camera'); s.value = '3';"
                              "s.dispatchEvent(new Event('change'));")
        WebDriverWait(driver, PATIENCE).until(
            lambda d: json.loads(d.find_element(By.ID, "timeline").get_attribute("data-ranges") or "[]"),
            "no time line of camera 3")
        begin = h265["first"] + 1000
        set_goto(driver, begin)
        driver.find_element(By.ID, "goto").click()
        WebDriverWait(driver, PATIENCE).until(
            lambda d: video_state(d)["player"] == "pictures" and video_state(d)["hidden"] and
            visible(d, "player-image") and video_state(d)["shown"] > begin,
            f"the H.265 camera's recording does not play as pictures: {video_state(driver)}")
    finally:
        driver.quit()


def case_standard_jpeg(site, artefacts):
    driver = browser(site.downloads)
    cam = CAMERAS + 1
    try:
        driver.get(site.url())
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), "no login form")
        log_in(driver, site, ADMIN)

        def standard_tile(d):
            tile = d.execute_script(
                f"const t = document.querySelector('#grid .tile[data-cam=\\'{cam}\\']');"
                "return t ? [t.dataset.picture || '', Number(t.dataset.frameTime || 0),"
                " t.querySelector('img').naturalWidth] : null;")
            return tile or ("", 0, 0)

        # Four cameras a page: the standard camera is on the second.
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "page-next"), "no second page of cameras")
        driver.find_element(By.ID, "page-next").click()
        # The grid shows the sub-stream's pictures, decoded by the client and sent as JPEG, and they change.
        WebDriverWait(driver, RECORDING_PATIENCE).until(
            lambda d: standard_tile(d)[0] == "shown" and standard_tile(d)[2] == STANDARD_SUB_SIZE[0],
            f"the standard camera's tile never showed its sub-stream: {tile_times(driver)}")
        first = standard_tile(driver)[1]
        WebDriverWait(driver, PATIENCE).until(lambda d: standard_tile(d)[1] > first,
                                              "the standard camera's live picture did not change")
        driver.save_screenshot(str(artefacts / "web_standard_live.png"))
        session = (session_cookie(driver)["value"], page_secret(driver))
        status, headers, body = site.get(f"/api/live/{cam}.jpg?size=half", session)
        check(status == 200 and headers.get("Content-Type") == "image/jpeg" and body[:3] == b"\xff\xd8\xff",
              f"the standard camera's live picture answered {status} {headers.get('Content-Type')}")

        # Alone, the main stream's pictures at the camera's size.
        driver.find_element(By.CSS_SELECTOR, f"#grid .tile[data-cam='{cam}'] .tile-button").click()
        WebDriverWait(driver, PATIENCE).until(
            lambda d: len(tile_times(d)) == 1 and tile_times(d)[0][0] == "shown"
            and tile_times(d)[0][2] == STANDARD_SIZE[0],
            f"no full-size picture of the standard camera: {tile_times(driver)}")
        first = tile_times(driver)[0][1]
        WebDriverWait(driver, PATIENCE).until(lambda d: tile_times(d)[0][1] > first,
                                              "the standard camera's full-size picture did not change")
        driver.save_screenshot(str(artefacts / "web_standard_full.png"))
    finally:
        driver.quit()


class StandardSite(Site):
    """Two standard cameras of the emulator, not recorded: 1 sends H.264, 2 H.265, each 640x360 at 25 frames a
    second with a key frame a second, on an RTSP port of its own."""

    CODECS = ("h264", "h265")
    WIDTH, HEIGHT = 640, 360

    def __init__(self, args, accounts):
        super().__init__(args, accounts)
        self.addresses = self.addresses[:len(self.CODECS)]
        self.rtsp_ports = [free_port() for _ in self.CODECS]

    def camera_sections(self):
        return "".join(f"[camera{n}]\r\nurl=rtsp://{address}:{port}/main\r\ndisk=D\r\n"
                       for n, (address, port) in enumerate(zip(self.addresses, self.rtsp_ports), start=1))

    def camsim_cameras(self):
        return [f"rtsp:{address}:{port}={codec},{self.WIDTH}x{self.HEIGHT},fps=25,key=25,sub=none,auth=none"
                for address, port, codec in zip(self.addresses, self.rtsp_ports, self.CODECS)]

    def camera(self, n):
        return f"{self.addresses[n - 1]}:{self.rtsp_ports[n - 1]}"


def jpeg_width(data):
    """The width in a JPEG's first frame header (SOF0 to SOF2), 0 for none."""
    at = 2
    while at + 9 <= len(data) and data[at] == 0xFF:
        marker, length = data[at + 1], int.from_bytes(data[at + 2:at + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[at + 7:at + 9], "big")
        at += 2 + length
    return 0


def video_state(driver, cam):
    """A tile's way (video or jpeg), its video's state, time and width, its caption and its stall count."""
    return driver.execute_script(
        "const t = document.querySelector(`#grid .tile[data-cam='${arguments[0]}']`);"
        "if (!t) return null;"
        "const v = t.querySelector('video');"
        "return {path: t.dataset.path || '', video: t.dataset.video || '', time: v ? v.currentTime : -1,"
        " width: v ? v.videoWidth : 0, caption: t.querySelector('figcaption').textContent,"
        " stalls: Number(t.dataset.stalls || 0), picture: t.dataset.picture || ''};", cam)


def video_plays(driver, cam, width, what, patience=PATIENCE):
    """Waits until the tile's video has the width and its time moves on by a second; the seconds it took."""
    start = time.monotonic()
    WebDriverWait(driver, patience).until(
        lambda d: (video_state(d, cam) or {}).get("width") == width and video_state(d, cam)["video"] == "playing",
        f"{what}: camera {cam}'s video never played at width {width}: {video_state(driver, cam)}")
    first = video_state(driver, cam)["time"]
    WebDriverWait(driver, patience).until(lambda d: video_state(d, cam)["time"] > first + 1.0,
                                          f"{what}: camera {cam}'s video stands still: {video_state(driver, cam)}")
    return time.monotonic() - start


def live_video_on(driver, site, account, secure):
    what = f"{'secure' if secure else 'plain'} port, {account[0]}"
    driver.get(site.url(secure=secure))
    WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"), f"{what}: no login form")
    log_in(driver, site, account)
    loaded = time.monotonic()
    video_plays(driver, 1, site.WIDTH, what)
    print(f"web standard: {what}: the H.264 tile played {time.monotonic() - loaded:.1f} s after the grid loaded")
    check(video_state(driver, 1)["path"] == "video", f"{what}: {video_state(driver, 1)}")
    # H.265: the browser's own answer decides; Debian's Chromium plays none, and the tile says it shows JPEG.
    hevc = driver.execute_script(
        "const S = window.ManagedMediaSource || window.MediaSource;"
        "return !!S && S.isTypeSupported('video/mp4; codecs=\"hvc1.1.6.L93.B0\"');")
    if hevc:
        video_plays(driver, 2, site.WIDTH, what)
    else:
        WebDriverWait(driver, PATIENCE).until(
            lambda d: video_state(d, 2)["path"] == "jpeg" and "H.265" in video_state(d, 2)["caption"]
            and "JPEG" in video_state(d, 2)["caption"],
            f"{what}: the H.265 tile neither took the JPEG path nor said so: {video_state(driver, 2)}")
        check(driver.execute_script(
            "return document.querySelector(\"#grid .tile[data-cam='2'] video\").hidden;"),
            f"{what}: the H.265 tile shows a video element")


def stalls_and_returns(driver, site, what):
    """The camera stalls: its tile says so; it returns: the tile says it resumed and plays again, in the same page.
    The page notes every change of the tile's state and caption, so that the few seconds the caption says
    "Resumed" are seen however seldom the test looks."""
    driver.execute_script("window.kdNotReloaded = true;")
    video_plays(driver, 1, site.WIDTH, f"{what}: before the stall")
    driver.execute_script(
        "const t = document.querySelector(\"#grid .tile[data-cam='1']\");"
        "window.kdTileStates = [];"
        "const note = () => {"
        "  const now = [t.dataset.video || '', t.querySelector('figcaption').textContent];"
        "  const last = kdTileStates[kdTileStates.length - 1];"
        "  const changed = !last || last[0] !== now[0] || last[1] !== now[1];"
        "  if (changed && kdTileStates.length < 1000) kdTileStates.push(now);"
        "};"
        "if (window.kdTileWatch) window.kdTileWatch.disconnect();"
        "window.kdTileWatch = new MutationObserver(note);"
        "kdTileWatch.observe(t, {attributes: true, attributeFilter: ['data-video'], subtree: true, childList: true,"
        " characterData: true});"
        "note();")

    def states(d):
        return d.execute_script("return window.kdTileStates || [];")
    stalls = video_state(driver, 1)["stalls"]
    site.fault(f"fault {site.camera(1)} stall")
    WebDriverWait(driver, PATIENCE).until(
        lambda d: video_state(d, 1)["video"] == "stalled" and video_state(d, 1)["stalls"] > stalls
        and "Stalled" in video_state(d, 1)["caption"],
        f"{what}: the stalled camera's tile never said so: {video_state(driver, 1)}")
    # Long enough for the client to see the stall and open the camera again.
    time.sleep(8)
    check(video_state(driver, 1)["video"] == "stalled", f"{what}: the tile plays a stalled camera: "
                                                         f"{video_state(driver, 1)}, {states(driver)}")
    site.fault(f"clear {site.camera(1)}")
    returned = time.monotonic()
    video_plays(driver, 1, site.WIDTH, f"{what}: after the camera's return")
    print(f"web standard: {what}: the tile played again {time.monotonic() - returned:.1f} s after the camera's return")
    check(driver.execute_script("return window.kdNotReloaded === true;"), f"{what}: the page was reloaded")
    seen = states(driver)
    stalled = [i for i, (video, caption) in enumerate(seen) if video == "stalled" and "Stalled" in caption]
    check(stalled and any(video == "playing" and "Resumed" in caption for video, caption in seen[stalled[0] + 1:]),
          f"{what}: the tile never said it resumed after its stall: {seen}")


def case_standard(site, artefacts):
    driver = browser(site.downloads, certificate=certificate_pin(site))
    try:
        # An Administrator watches live video on the secure port, Only Live on the plain one; on each the camera
        # stalls and returns.
        for secure, account in ((True, ADMIN), (False, WATCHER)):
            live_video_on(driver, site, account, secure)
            stalls_and_returns(driver, site, f"{'secure' if secure else 'plain'} port, {account[0]}")
            if secure:
                driver.find_element(By.ID, "logout").click()
                WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "login-form"),
                                                      "no login form after logging out")
        driver.save_screenshot(str(artefacts / "web_standard_live.png"))

        # The page holds one live stream of the account: three more are let through, the fifth refused.
        statuses = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            f"const secret = sessionStorage.getItem('{SECRET_KEY}') || '';"
            "const held = [];"
            "(async () => {"
            "  const statuses = [];"
            "  for (let n = 0; n < 4; n++) {"
            "    const c = new AbortController(); held.push(c);"
            "    try {"
            "      const r = await fetch('/api/live/1.mp4', {credentials: 'same-origin', cache: 'no-store',"
            "        headers: {'X-KD-Session-Secret': secret}, signal: c.signal});"
            "      statuses.push(r.status);"
            "    } catch (e) { statuses.push(-1); }"
            "  }"
            "  held.forEach(c => c.abort());"
            "  done(statuses);"
            "})();")
        check(statuses == [200, 200, 200, 429], f"the account's live streams past the page's: {statuses}")

        # Other parameter sets (the camera's other size) from its next key frame: the tile plays on at that size.
        site.fault(f"fault {site.camera(1)} new-parameters")
        video_plays(driver, 1, site.WIDTH * 3 // 4, "after new parameter sets")
        check(driver.execute_script("return window.kdNotReloaded === true;"), "the page was reloaded")
        check(video_state(driver, 1)["path"] == "video", f"after new parameter sets: {video_state(driver, 1)}")

        # The camera at full size plays its main stream; its snapshot is the frame shown, as a JPEG of its size.
        driver.find_element(By.CSS_SELECTOR, "#grid .tile[data-cam='1'] .tile-button").click()
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "snapshot"), "no full-size view of camera 1")
        video_plays(driver, 1, site.WIDTH * 3 // 4, "at full size")
        driver.find_element(By.ID, "snapshot").click()
        snapshot = wait_for_file(site.downloads, ".jpg", PATIENCE)
        check(snapshot.name.startswith("cam1_") and jpeg_width(snapshot.read_bytes()) == site.WIDTH * 3 // 4,
              f"the snapshot {snapshot.name} is no JPEG of camera 1's frame")
    finally:
        driver.quit()



def stream_descriptor(data):
    """A standard camera's streamdesc.dat: its stretches as (first record, parameter sets) and its whole records as
    (ms, flags, offset, size): the mark, the form's version, the stretches (codec, width, height, first record,
    parameter sets' length and bytes), then 13-byte records of flags, ms, offset and size, little-endian."""
    check(data[:6] == b"KDSTRM" and data[6] == 1 and data[7] == 0, f"no descriptor of a standard camera: {data[:8]!r}")
    stretches, at = [], 10
    for _ in range(data[9]):
        length = int.from_bytes(data[at + 9:at + 11], "little")
        stretches.append((int.from_bytes(data[at + 5:at + 9], "little"), data[at + 11:at + 11 + length]))
        at += 11 + length
    records = []
    while at + 13 <= len(data):
        records.append((int.from_bytes(data[at + 1:at + 5], "little"), data[at],
                        int.from_bytes(data[at + 5:at + 9], "little"), int.from_bytes(data[at + 9:at + 13], "little")))
        at += 13
    return stretches, records


def stream_minutes(site, cam):
    """Each recorded minute of a standard camera as (its local ms, its folder)."""
    minutes = []
    for descriptor in site.root.rglob("streamdesc.dat"):
        # <drive's archive>/<camera>/<year>/<month>/<day>/<hour>/<minute>/streamdesc.dat
        names = descriptor.parent.parts[-6:]
        if not all(name.isdigit() for name in names) or int(names[0]) != cam:
            continue
        year, month, day, hour, minute = (int(name) for name in names[1:])
        minutes.append((calendar.timegm((year, month, day, hour, minute, 0)) * 1000, descriptor.parent))
    return sorted(minutes)


def stream_archive_frames(site, cam):
    """Every recorded frame of a standard camera as (local ms, key frame), from its minutes' descriptors: the minute
    folder's time and each record's ms, which runs past a minute's end for the frames kept up to the next key
    frame."""
    frames = []
    for base, folder in stream_minutes(site, cam):
        _, records = stream_descriptor((folder / "streamdesc.dat").read_bytes())
        frames.extend((base + ms, bool(flags & 4)) for ms, flags, _, _ in records)
    frames.sort()
    times = [t for t, _ in frames]
    check(len(set(times)) == len(times), f"camera {cam}'s descriptors give a frame time twice")
    return frames


def archive_gray(site, cam, at, width, height):
    """The recorded frame at `at` decoded by ffmpeg from the minute's own files, as grey bytes (rows top-down): the
    stretch's parameter sets, then img.dat's access units from the key frame at or before it up to it."""
    for base, folder in stream_minutes(site, cam):
        stretches, records = stream_descriptor((folder / "streamdesc.dat").read_bytes())
        found = [i for i, record in enumerate(records) if base + record[0] == at]
        if not found:
            continue
        index = found[0]
        key = max(i for i in range(index + 1) if records[i][1] & 4)
        parameter_sets = [sets for first, sets in stretches if first <= key][-1]
        begin, end = records[key][2], records[index][2] + records[index][3]
        with open(folder / "img.dat", "rb") as image:
            image.seek(begin)
            units = image.read(end - begin)
        check(len(units) == end - begin, f"camera {cam}'s img.dat of {folder} ends before the frame at {at}")
        result = subprocess.run(["ffmpeg", "-v", "error", "-f", "h264", "-i", "-", "-fps_mode", "passthrough",
                                 "-f", "rawvideo", "-pix_fmt", "gray", "-"], input=parameter_sets + units,
                                capture_output=True, timeout=PATIENCE)
        size = width * height
        check(result.returncode == 0 and len(result.stdout) == size * (index - key + 1),
              f"ffmpeg decoded {len(result.stdout) / size} pictures of the {index - key + 1} frames from the key frame "
              f"to {at}: {result.stderr[-300:]!r}")
        return result.stdout[-size:]
    raise Failure(f"camera {cam}'s archive holds no frame at {at}")


def frame_code(gray, width, height):
    """The number camsim's frame code (`code=1`) draws at the top left of each picture, read from its grey bytes:
    two rows of 14 square cells, as SceneRenderer::FrameCodeCell sizes them; row one a white and a black cell then
    12 bits, most significant first, white for 1; row two the same cells the other way. Each cell's middle half is
    read, dark or light: None where a cell is neither or a row does not mirror the other."""
    cells = 14
    cell = max(2, min(16 * max(1, width // 640), width // cells // 2 * 2, height // 2 // 2 * 2))

    def light(row, i):
        values = [gray[y * width + x] for y in range(row * cell + cell // 4, row * cell + cell * 3 // 4)
                  for x in range(i * cell + cell // 4, i * cell + cell * 3 // 4)]
        mean = sum(values) / len(values)
        return 1 if mean > 192 else 0 if mean < 64 else None

    code = 0
    for i in range(cells):
        top = light(0, i)
        if top is None or light(1, i) != 1 - top or (i < 2 and top != (1 if i == 0 else 0)):
            return None
        if i >= 2:
            code = code * 2 + top
    return code


def probe_mp4(path):
    """ffprobe's codec, frame count, duration, comment and packets (time, key) of an MP4's video."""
    result = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name,nb_read_frames,duration:format_tags=comment:packet=pts_time,flags",
                             "-of", "json", str(path)], capture_output=True, text=True, timeout=PATIENCE)
    check(result.returncode == 0 and not result.stderr.strip(), f"ffprobe cannot read {path.name}: {result.stderr}")
    answer = json.loads(result.stdout)
    stream = answer["streams"][0]
    packets = [(float(p["pts_time"]), "K" in p["flags"]) for p in answer.get("packets", [])]
    return (stream["codec_name"], int(stream["nb_read_frames"]), float(stream["duration"]),
            answer.get("format", {}).get("tags", {}).get("comment", ""), packets)


def clock_of(ms):
    return time.strftime("%H:%M:%S", time.gmtime(ms / 1000))


def clip_through_page(driver, site, cam, start, end, kind):
    """Picks camera `cam` on the recordings page, asks its clip export for [start, end) and waits for the file the
    page saves, which must be named for the camera and the start."""
    driver.execute_script("document.getElementById('timeline').dataset.ranges = '';"
                          "const s = document.getElementById('rec-camera'); s.value = arguments[0];"
                          "s.dispatchEvent(new Event('change'));", str(cam))
    WebDriverWait(driver, PATIENCE).until(
        lambda d: json.loads(d.find_element(By.ID, "timeline").get_attribute("data-ranges") or "[]"),
        f"no time line of camera {cam}")
    day = driver.find_element(By.ID, "rec-day").get_attribute("value")
    days = {time.strftime("%Y-%m-%d", time.gmtime(at / 1000)) for at in (start, end)}
    check(days == {day}, f"the page shows the day {day}, the range [{start}, {end}) lies in {sorted(days)}")
    check(visible(driver, "clip-stamp") != (kind == "mp4"),
          f"camera {cam}'s clip form {'offers' if kind == 'mp4' else 'hides'} the date stamp")
    for old in site.downloads.iterdir():
        old.unlink()
    driver.execute_script("document.getElementById('clip-from').value = arguments[0];"
                          "document.getElementById('clip-to').value = arguments[1];", clock_of(start), clock_of(end))
    driver.find_element(By.ID, "clip-download").click()
    clip = wait_for_file(site.downloads, f".{kind}", RECORDING_PATIENCE)
    name = f"cam{cam}_{time.strftime('%Y%m%d_%H%M%S', time.gmtime(start / 1000))}.{kind}"
    check(clip.name == name and not visible(driver, "clip-error"),
          f"the page saved {clip.name}, not {name}: {driver.find_element(By.ID, 'clip-error').text!r}")
    return clip


def case_clip(site, artefacts):
    driver = browser(site.downloads)
    try:
        session = admin_page(driver, site)

        def last_of(cam):
            return (archive_span(site, session, cam) or {}).get("last", 0)

        def first_of(cam):
            return (archive_span(site, session, cam) or {}).get("first")

        firsts = [wait_until(lambda: first_of(cam), RECORDING_PATIENCE, f"camera {cam} recorded nothing",
                             interval=1) for cam in (1, 3, 4)]
        # A minute's start some 15 s into every camera's recording: the H.264 clip begins there, where the key
        # frame before it and the frames up to the next lie in the minute before; the H.265 and AVI clips lie
        # inside that minute before.
        boundary = -(-(max(firsts) + 15000) // 60000) * 60000
        cases = ((4, boundary, boundary + 4000, "h264"), (3, boundary - 10000, boundary - 6000, "hevc"))
        ends = max(end for _, _, end, _ in cases) + 3000
        for cam in (3, 4):
            wait_until(lambda: last_of(cam) >= ends and stream_archive_frames(site, cam)[-1][0] >= ends,
                       RECORDING_PATIENCE, f"camera {cam}'s recording never reached {ends}", interval=1)
        driver.find_element(By.ID, "nav-recordings").click()
        WebDriverWait(driver, PATIENCE).until(lambda d: visible(d, "timeline"), "no time line")
        WebDriverWait(driver, PATIENCE).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#rec-camera option[value='4']"), "no camera 4 to pick")

        for cam, start, end, codec in cases:
            what = f"camera {cam}'s clip of [{clock_of(start)}, {clock_of(end)})"
            clip = clip_through_page(driver, site, cam, start, end, "mp4")
            frames = stream_archive_frames(site, cam)
            # The range's first frame and the key frame at or before it: the least a stream copy can start with.
            # Usually that key frame lies before the start; where the range's first frame is itself a key frame
            # the clip starts on it, with no frame from before the range.
            inside = [t for t, _ in frames if start <= t < end]
            check(inside, f"{what}: the archive holds no frame in the range")
            keys = [t for t, key in frames if key and t <= inside[0]]
            check(keys, f"{what}: no key frame at or before the range's first frame in the archive")
            wanted = [t for t, _ in frames if keys[-1] <= t < end]
            got_codec, count, duration, comment, packets = probe_mp4(clip)
            print(f"web clip: {what}: {got_codec}, {count} frames from the key frame {start - keys[-1]} ms before "
                  f"the start ({len(inside)} in the range), {duration:.3f} s")
            check(got_codec == codec, f"{what}: codec {got_codec}, not {codec}")
            check(count == len(wanted) == len(packets),
                  f"{what}: {count} frames decoded, {len(packets)} packets; the archive holds {len(wanted)} from "
                  f"{keys[-1]} to {end}")
            # The last frame lasts as long as the one before it.
            length = (wanted[-1] - wanted[0] + wanted[-1] - wanted[-2]) / 1000
            check(abs(duration - length) < 0.002, f"{what}: {duration} s long, the archive's frames {length} s")
            check(packets[0][1], f"{what}: its first frame is no key frame")
            offsets = [round((at - packets[0][0]) * 1000) for at, _ in packets]
            recorded = [t - wanted[0] for t in wanted]
            check(all(abs(a - b) <= 1 for a, b in zip(offsets, recorded)),
                  f"{what}: frame times {offsets[:8]}… against the archive's {recorded[:8]}…")
            first = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(wanted[0] / 1000)) + f".{wanted[0] % 1000:03d}"
            check(first in comment, f"{what}: its comment {comment!r} does not give the first frame's time {first}")

        # A maker's camera gets AVI from the same form, with the frames the archive holds in the range; once the
        # minute after the range is in the index the exporter and the frame answers read the same minutes.
        start, end = boundary - 10000, boundary - 6000
        day = time.strftime("%Y-%m-%d", time.gmtime(start / 1000))

        def closed():
            status, _, body = site.get(f"/api/archive/1/day?date={day}", session)
            return status == 200 and any(m1 > end // 60000 % 1440 + 1 for _, m1 in json.loads(body)["ranges"])
        wait_until(closed, RECORDING_PATIENCE, "camera 1's minute after the range was never recorded", interval=1)
        clip = clip_through_page(driver, site, 1, start, end, "avi")
        count, stream = ffprobe_frames(clip)
        expected = [t for t in recorded_frames(site, session, 1, start, end) if t < end]
        check(count == len(expected) and count > 0,
              f"camera 1's AVI holds {count} frames ({stream}), the archive {len(expected)} in the range")
        driver.save_screenshot(str(artefacts / "web_clip.png"))
    finally:
        driver.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=["recordings", "access", "standard_jpeg", "video", "standard", "clip"],
                        required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--kaleidan", required=True)
    parser.add_argument("--camsim", required=True)
    parser.add_argument("--root-tool", required=True)
    args = parser.parse_args()
    artefacts = Path(args.build) / "test-artefacts"
    artefacts.mkdir(parents=True, exist_ok=True)
    accounts = [ADMIN, WATCHER]
    # The video case's cameras 3 and 4 are standard cameras of H.265 and H.264, a key frame a second; the clip
    # case's H.264 camera has a key frame every 2 s, so that a clip's start lies well after its key frame.
    standard = None
    if args.case in ("video", "clip"):
        key = 50 if args.case == "clip" else 25
        standard = {3: "h265,320x240,fps=25,key=25,sub=none,auth=none",
                    4: f"h264,{VIDEO_SIZE[0]}x{VIDEO_SIZE[1]},fps={VIDEO_FPS},key={key},sub=none,auth=none,code=1"}
    if args.case == "standard":
        site = StandardSite(args, accounts)
    else:
        site = Site(args, accounts, standard, fifth_standard=args.case == "standard_jpeg")
    failed = True
    try:
        site.start()
        cases = {"recordings": case_recordings, "access": case_access, "standard_jpeg": case_standard_jpeg,
                 "video": case_video, "standard": case_standard, "clip": case_clip}
        cases[args.case](site, artefacts)
        failed = False
        print(f"web {args.case}: passed")
    except Exception:
        traceback.print_exc()
        print("--- kdlog.dat (last lines) ---")
        print("\n".join(site.log().splitlines()[-40:]))
        client_log = site.folder / "client.log"
        if client_log.exists():
            print("--- client output (last lines) ---")
            print("\n".join(client_log.read_text(errors="replace").splitlines()[-20:]))
    finally:
        site.stop(keep=failed and os.environ.get("KD_KEEP_WEB_TEST") == "1")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
