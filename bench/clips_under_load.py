#!/usr/bin/python3
"""Recording's rate on two loaded cores while two web clips are written, against its rate at rest.

A client of its own (the web tests' site: four emulated 2 MP cameras recording to one drive, an Administrator
and a Viewer) runs pinned to --cores, the emulator on the same cores at a higher priority (nice -10, so that it
measures the client, not itself). Then:

  quiet   one clip of --quiet-seconds of camera 1 with no busy loop: the export's speed in frames a second;
  rest    --loops busy loops on the cores, --window seconds of recording counted;
  clips   the same loops and two clips written over and over (the Administrator's and the Viewer's, of every
          minute recorded so far), --window seconds counted;
  flood   with --flood, the same clips and a wrong-password flood at once: made-up names from 64 IPv6 /64s,
          --flood-threads logins at a time, each sent again as soon as it is answered, --window seconds counted.
          The whole bench then runs in a network namespace of its own (unshare -n), whose loopback link
          carries the flood's addresses.

Each window's frames are counted from the recording itself once its minutes are closed (the frame answers,
frame by frame). Prints frames per 10 s per camera for each window, their ratio to rest, and the load average
of the machine at each window's end. Run as root (the emulator's priority); every wait has a deadline.

  bench/clips_under_load.py --build build [--flood]
"""

import argparse
import http.client
import json
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "web" / "tests"))
from web_pages_test import ADMIN, CAMERAS, PATIENCE, RECORDING_PATIENCE, Site, accepts, wait_until  # noqa: E402

VIEWER = ("viewer", "View-pw-5", 2)


class PinnedSite(Site):
    """The site with the client pinned to the cores and the emulator there too, above it."""

    def __init__(self, args, accounts, cores):
        super().__init__(args, accounts)
        self.cores = cores

    def start(self):
        self.prepare()
        control = self.folder / "camsim.sock"
        camsim_log = self.folder / "camsim.log"
        cameras = [f"{address}=420" for address in self.addresses]
        with open(camsim_log, "wb") as out:
            self.children.append(subprocess.Popen(
                ["taskset", "-c", self.cores, "nice", "-n", "-10", self.args.camsim, "--control", str(control),
                 *cameras], stdout=out, stderr=subprocess.STDOUT, env=self.env()))
        wait_until(lambda: camsim_log.read_text(errors="replace").count(" ready") == CAMERAS and control.exists(),
                   PATIENCE, "the emulated cameras never got ready")
        with open(self.folder / "client.log", "wb") as out:
            self.client = subprocess.Popen(["taskset", "-c", self.cores, self.args.kaleidan], cwd=self.app,
                                           stdout=out, stderr=subprocess.STDOUT, env=self.env())
        self.children.append(self.client)
        wait_until(lambda: self.client.poll() is None and accepts(self.http_port) and accepts(self.ssl_port),
                   PATIENCE, "the client's servers never listened")


def log_in(site, account):
    body = urllib.parse.urlencode({"name": account[0], "password": account[1]})
    connection = http.client.HTTPConnection("127.0.0.1", site.http_port, timeout=PATIENCE * 2)
    try:
        connection.request("POST", "/api/login", body=body, headers={
            "Content-Type": "application/x-www-form-urlencoded", "Origin": f"http://127.0.0.1:{site.http_port}"})
        response = connection.getresponse()
        content = response.read()
        if response.status != 200:
            raise RuntimeError(f"login of {account[0]}: HTTP {response.status}")
        # The session: its cookie's value and the secret the page sends beside it. The answer clears the other
        # session cookies first: the one with a value is the session's.
        secret = json.loads(content).get("secret", "")
        for cookie in response.msg.get_all("Set-Cookie") or []:
            name, _, value = cookie.split(";", 1)[0].partition("=")
            if name == "kd_session" and value:
                return value, secret
        raise RuntimeError(f"login of {account[0]}: no session cookie")
    finally:
        connection.close()


def span(site, cookie, camera):
    status, _, body = site.get(f"/api/archive/{camera}/span", cookie)
    if status != 200:
        return None, None
    value = json.loads(body)
    return value["first"], value["last"]


def clip(site, cookie, camera, start, end, stop=None):
    """One clip; (status, bytes, seconds). `stop` (an Event) closes the connection, which ends the writing."""
    connection = http.client.HTTPConnection("127.0.0.1", site.http_port, timeout=3600)
    began = time.monotonic()
    try:
        connection.request("GET", f"/api/archive/{camera}/clip.avi?from={start}&to={end}&stamp=0",
                           headers={"Cookie": f"kd_session={cookie[0]}", "X-KD-Session-Secret": cookie[1],
                                    "Sec-Fetch-Site": "same-origin"})
        if stop is not None:
            threading.Thread(target=lambda: (stop.wait(), connection.sock and connection.sock.close()),
                             daemon=True).start()
        response = connection.getresponse()
        size = len(response.read())
        return response.status, size, time.monotonic() - began
    except OSError:
        return None, 0, time.monotonic() - began
    finally:
        connection.close()


def sample_clip_threads(pid, cpu, done):
    """The last processor time (user + system ticks) seen of each clip-writing thread of the client."""
    while not done.is_set():
        for task in Path(f"/proc/{pid}/task").iterdir():
            try:
                if (task / "comm").read_text().strip() != "kd-web-clip":
                    continue
                fields = (task / "stat").read_text().rsplit(")", 1)[1].split()
                cpu[task.name] = int(fields[11]) + int(fields[12])
            except OSError:
                pass
        time.sleep(0.05)


def frames_in(site, cookie, camera, start, end):
    """The recorded frames of [start, end), walked through the frame answers; a refusal as busy (429) waits."""
    count = 0
    direction, at = "at", start
    while True:
        status, headers, _ = site.get(f"/api/archive/{camera}/frame?t={at}&dir={direction}", cookie)
        if status == 429:
            time.sleep(0.5)
            continue
        if status != 200:
            return count
        at = int(headers["X-Frame-Time"])
        if at >= end:
            return count
        count += 1
        direction = "next"


def quiet_clip(site, admin, first, seconds_wanted):
    """One clip with no busy loop: the export's speed, by the wall clock and by its thread's processor time."""
    quiet_end = first - first % 1000 + seconds_wanted * 1000
    wait_until(lambda: (span(site, admin, 1)[1] or 0) > quiet_end + 60000, PATIENCE * 4,
               "the quiet clip's minutes never closed", interval=1)
    quiet = frames_in(site, admin, 1, first, quiet_end)
    cpu = {}
    done = threading.Event()
    sampler = threading.Thread(target=sample_clip_threads, args=(site.client.pid, cpu, done))
    sampler.start()
    status, size, seconds = clip(site, admin, 1, first - first % 1000, quiet_end)
    done.set()
    sampler.join()
    used = sum(cpu.values()) / os.sysconf("SC_CLK_TCK")
    print(f"quiet: clip of {quiet} frames, HTTP {status}, {size} bytes in {seconds:.1f} s "
          f"({quiet / seconds:.1f} frames/s); its thread's processor time {used:.2f} s: "
          f"{quiet / max(used, 0.01):.1f} frames a processor-second", flush=True)


FLOOD_SERVER = "2001:db8:ffff::1"
FLOOD_NETWORKS = 64


def flood_sources():
    return [f"2001:db8:1:{net:x}::1" for net in range(FLOOD_NETWORKS)]


def enter_flood_namespace():
    """Runs this script again in a network namespace of its own, unless it runs there already; there the loopback
    link comes up with the flood's addresses."""
    if os.environ.get("KD_BENCH_NAMESPACE") != "1":
        env = dict(os.environ, KD_BENCH_NAMESPACE="1")
        sys.exit(subprocess.run(["unshare", "-n", sys.executable, *sys.argv], env=env).returncode)
    for address in [FLOOD_SERVER, *flood_sources()]:
        subprocess.run(["ip", "-6", "addr", "add", f"{address}/128", "dev", "lo"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def login_flood(site, stop, answers, threads):
    """Wrong passwords of made-up names from the /64s in turn, `threads` at once, until `stop`; answers by status."""
    sources = flood_sources()
    lock = threading.Lock()

    def guesser(index):
        n = index
        while not stop.is_set():
            source = sources[n % len(sources)]
            n += threads
            body = urllib.parse.urlencode({"name": f"guess{n}", "password": "Wr0ng-pw"})
            connection = http.client.HTTPConnection(FLOOD_SERVER, site.http_port, timeout=PATIENCE,
                                                    source_address=(source, 0))
            try:
                connection.request("POST", "/api/login", body=body, headers={
                    "Content-Type": "application/x-www-form-urlencoded",
                    "Origin": f"http://[{FLOOD_SERVER}]:{site.http_port}"})
                response = connection.getresponse()
                response.read()
                status = response.status
            except OSError:
                status = 0
            finally:
                connection.close()
            with lock:
                answers[status] = answers.get(status, 0) + 1

    workers = [threading.Thread(target=guesser, args=(i,), daemon=True) for i in range(threads)]
    for worker in workers:
        worker.start()
    return workers


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def count(site, cookie, start, end):
    return [frames_in(site, cookie, camera, start, end) for camera in range(1, CAMERAS + 1)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--loops", type=int, default=8)
    parser.add_argument("--window", type=int, default=60)
    parser.add_argument("--quiet-seconds", type=int, default=60)
    parser.add_argument("--flood", action="store_true", help="a third window: the clips and a login flood at once")
    parser.add_argument("--flood-threads", type=int, default=16)
    args = parser.parse_args()
    if args.flood:
        enter_flood_namespace()
    build = Path(args.build).resolve()
    args.kaleidan = str(build / "programs" / "Kaleidan")
    args.camsim = str(build / "camsim" / "camsim")
    args.root_tool = str(build / "web" / "web_test_root")
    for program in (args.kaleidan, args.camsim, args.root_tool):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build Kaleidan, camsim and web_test_root first")
    args.build = str(build)
    site = PinnedSite(args, [ADMIN, VIEWER], args.cores)
    loops = []
    try:
        site.start()
        admin = log_in(site, ADMIN)
        viewer = log_in(site, VIEWER)
        # The quiet clip's range must be closed minutes: wait for two minutes after the first frame.
        first = wait_until(lambda: span(site, admin, 1)[0], RECORDING_PATIENCE + 60, "nothing was recorded", interval=1)
        if args.quiet_seconds > 0:
            quiet_clip(site, admin, first, args.quiet_seconds)
        for _ in range(args.loops):
            loops.append(subprocess.Popen(["taskset", "-c", args.cores, "sh", "-c", "while :; do :; done"]))
        time.sleep(20)
        rest = (int(time.time() * 1000), 0)
        time.sleep(args.window)
        rest = (rest[0], int(time.time() * 1000))
        loads = {"rest": load_average()}

        stop = threading.Event()
        finished = {"admin": 0, "viewer": 0}
        refused = {"admin": 0, "viewer": 0}

        def writer(name, cookie, camera):
            while not stop.is_set():
                last = span(site, cookie, camera)[1] or 0
                status, _, _ = clip(site, cookie, camera, max(first, last - 3600000 + 1000) // 1000 * 1000,
                                    last // 1000 * 1000, stop)
                if stop.is_set():
                    break
                if status == 200:
                    finished[name] += 1
                else:
                    refused[name] += 1
                    time.sleep(1)

        writers = [threading.Thread(target=writer, args=("admin", admin, 1)),
                   threading.Thread(target=writer, args=("viewer", viewer, 2))]
        for thread in writers:
            thread.start()
        time.sleep(10)
        busy = (int(time.time() * 1000), 0)
        time.sleep(args.window)
        busy = (busy[0], int(time.time() * 1000))
        loads["clips"] = load_average()
        windows = {"rest": rest, "clips": busy}
        answers = {}
        if args.flood:
            flood_stop = threading.Event()
            guessers = login_flood(site, flood_stop, answers, args.flood_threads)
            time.sleep(10)
            flooded = (int(time.time() * 1000), 0)
            time.sleep(args.window)
            flooded = (flooded[0], int(time.time() * 1000))
            loads["flood"] = load_average()
            windows["flood"] = flooded
            flood_stop.set()
            for guesser in guessers:
                guesser.join(timeout=PATIENCE)
        last_window = max(window[1] for window in windows.values())
        stop.set()
        for thread in writers:
            thread.join(timeout=PATIENCE)
        for loop in loops:
            loop.send_signal(signal.SIGKILL)
            loop.wait()
        loops = []
        # The windows' minutes close at the next minute's start.
        wait_until(lambda: all((span(site, admin, c)[1] or 0) > last_window + 1000 for c in range(1, CAMERAS + 1)),
                   PATIENCE * 3, "the last window's minute never closed", interval=1)
        counted = {name: count(site, admin, *window) for name, window in windows.items()}
        per10 = lambda frames, window: [round(f * 10000 / (window[1] - window[0]), 1) for f in frames]
        at_rest = counted["rest"]
        for name, window in windows.items():
            frames = counted[name]
            extra = ""
            if name != "rest":
                ratio = sum(frames) / (window[1] - window[0]) / (sum(at_rest) / (rest[1] - rest[0]))
                worst = min(w / max(r, 1) for w, r in zip(frames, at_rest))
                extra = f"; ratio to rest {ratio:.2f} (worst camera {worst:.2f})"
            print(f"{name}: {per10(frames, window)} frames per 10 s per camera{extra}; load average at its end "
                  f"{loads[name]}", flush=True)
        print(f"clips finished {finished}, refused {refused}", flush=True)
        if args.flood:
            print(f"flood answers by HTTP status (0: no answer): {dict(sorted(answers.items()))}", flush=True)
        timeouts = site.log().count("timed out")
        print(f"'timed out' lines in the client's log: {timeouts}")
    except Exception:
        print(f"the client's log ends: {site.log()[-3000:]}")
        raise
    finally:
        for loop in loops:
            loop.send_signal(signal.SIGKILL)
            loop.wait()
        site.stop(keep=False)


if __name__ == "__main__":
    main()
