#!/usr/bin/python3
"""web_video_start.py [--runs N] [--ports "plain secure"] [BUILD]: how soon a standard H.264 camera's live tile plays
in headless Chromium, after the page's load and after the camera's stall ends.

The site is the web tests' emulated standard site (web/tests/web_pages_test.py, StandardSite): the build's client in
a fresh system root with two camsim standard cameras (H.264 and H.265, 640x360, 25 frames a second, a key frame a
second) and both servers on. Each run opens a new Chromium on the port, logs in, and then measures in the page:

  after load    the logged-in page reloaded; from its navigation's start (performance.now() of the new page) to
                the first moment the H.264 tile's video plays at the camera's width with its time advancing;
  after return  the camera stalled by the emulator (the connection kept open, nothing sent) until the tile says
                so and 8 s more (the client sees the stall and tries again), then let go; from that moment to the
                tile's video advancing again at the camera's width, without a reload.

The page watches its own tile every 10 ms, so the figures are the page's, not the driver's round trips. Prints each
run, then per port the median and the worst beside the goal (plays within 3 s of the page's load and within 10 s
of the camera's return), and the load average. Needs the build's Kaleidan, camsim, web_test_root and programs/web
(cmake --build build --target Kaleidan camsim web_test_root web_program_files), python3-selenium, chromium and
chromium-driver.
"""

import argparse
import os
import statistics
import sys
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "web" / "tests"))

import web_pages_test as pages  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

GOALS = {"after load": 3.0, "after return": 10.0}
# Long enough for the client to see the stall and open the camera again, as the web tests wait.
STALL_SECONDS = 8

# Runs in the page: every 10 ms, the first moment since `since` that camera 1's tile plays its video at the width
# with its time beyond the one seen at the tick before.
WATCH = """
const width = arguments[0];
if (window.kdStartWatch) clearInterval(window.kdStartWatch.timer);
const watch = {since: performance.now(), at: null, last: null};
watch.timer = setInterval(() => {
  const tile = document.querySelector("#grid .tile[data-cam='1']");
  const video = tile && tile.querySelector('video');
  const playing = !!video && tile.dataset.video === 'playing' && video.videoWidth === width && !video.paused;
  if (playing && watch.last !== null && video.currentTime > watch.last && watch.at === null) {
    watch.at = performance.now();
    clearInterval(watch.timer);
  }
  watch.last = playing ? video.currentTime : null;
}, 10);
window.kdStartWatch = watch;
return watch.since;
"""


def watched(driver, what):
    """The ms from the watch's start to the tile's play, waited for."""
    WebDriverWait(driver, pages.PATIENCE).until(
        lambda d: d.execute_script("return window.kdStartWatch && window.kdStartWatch.at !== null"),
        f"{what}: the H.264 tile never played: {pages.video_state(driver, 1)}")
    return driver.execute_script("return window.kdStartWatch.at")


def one_run(site, secure, pin):
    """(seconds to play after the page's load, seconds to play after the camera's return)."""
    driver = pages.browser(site.downloads, certificate=pin)
    try:
        driver.get(site.url(secure=secure))
        WebDriverWait(driver, pages.PATIENCE).until(lambda d: pages.visible(d, "login-form"), "no login form")
        pages.log_in(driver, site, pages.ADMIN)
        # The page's own load: the logged-in page reloaded, its session kept in the tab, watched from the new
        # document's start.
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                               {"source": f"(function () {{ {WATCH} }})({site.WIDTH});"})
        driver.refresh()
        loaded = watched(driver, "after load") / 1000
        pages.check(pages.visible(driver, "live-view"), "the reloaded page asks for a login")

        stalls = pages.video_state(driver, 1)["stalls"]
        site.fault(f"fault {site.camera(1)} stall")
        WebDriverWait(driver, pages.PATIENCE).until(
            lambda d: pages.video_state(d, 1)["video"] == "stalled" and pages.video_state(d, 1)["stalls"] > stalls,
            f"the stalled camera's tile never said so: {pages.video_state(driver, 1)}")
        time.sleep(STALL_SECONDS)
        site.fault(f"clear {site.camera(1)}")
        since = driver.execute_script(WATCH, site.WIDTH)
        returned = (watched(driver, "after return") - since) / 1000
        driver.find_element(By.ID, "logout").click()
        WebDriverWait(driver, pages.PATIENCE).until(lambda d: pages.visible(d, "login-form"), "no logout")
        return loaded, returned
    finally:
        driver.quit()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="runs a port (1 to 50, default 5)")
    parser.add_argument("--ports", default="plain secure", help='"plain", "secure" or both (the default)')
    parser.add_argument("build", nargs="?", default=str(Path(__file__).resolve().parent.parent / "build"))
    options = parser.parse_args()
    ports = options.ports.split()
    if not 1 <= options.runs <= 50 or not ports or any(p not in ("plain", "secure") for p in ports):
        parser.error("--runs from 1 to 50, --ports of plain and secure")
    build = Path(options.build).resolve()
    args = argparse.Namespace(build=str(build), kaleidan=str(build / "programs" / "Kaleidan"),
                              camsim=str(build / "camsim" / "camsim"), root_tool=str(build / "web" / "web_test_root"))
    for program in (args.kaleidan, args.camsim, args.root_tool):
        if not os.access(program, os.X_OK):
            parser.error(f"the build has no {program}")

    site = pages.StandardSite(args, [pages.ADMIN])
    failed = True
    try:
        site.start()
        pin = pages.certificate_pin(site)
        figures = {}
        for port in ports:
            for run in range(1, options.runs + 1):
                loaded, returned = one_run(site, port == "secure", pin)
                print(f"web_video_start: {port} run {run}: plays {loaded:.2f} s after load, "
                      f"{returned:.2f} s after the camera's return", flush=True)
                figures.setdefault((port, "after load"), []).append(loaded)
                figures.setdefault((port, "after return"), []).append(returned)
        print(f"web_video_start: H.264 {site.WIDTH}x{site.HEIGHT} at 25/s, a key frame a second, {options.runs} runs "
              f"a port, load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        for (port, what), seconds in figures.items():
            goal = GOALS[what]
            print(f"  {port:6} {what:12}  median {statistics.median(seconds):5.2f} s  worst {max(seconds):5.2f} s  "
                  f"goal {goal:.0f} s  {'met' if max(seconds) <= goal else 'MISSED'}")
        failed = False
    except Exception:
        traceback.print_exc()
        print("\n".join(site.log().splitlines()[-20:]))
    finally:
        site.stop(keep=False)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
