#!/usr/bin/env python3
"""Browser viewers of the client's live grid, simulated as the page's own requests, and what they cost.

Each viewer is a process of its own with a loopback source address of its own (127.0.2.N, as viewers on other
PCs), so that the servers' bound of connections per address meets each alone. It does what web/live.js does in a
browser: log in with POST /api/login (Origin and Host naming the server), ask /api/cameras, then run one loop per
tile of a 16-tile layout, each pulling /api/live/<cam>.jpg?size=half, then pausing 100 ms; after a failed request
the tile waits 2 s. The tiles share at most 2 kept connections per viewer (--connections), as the page holds at once over
HTTP/1.1, opened when a tile needs one and none is free; a request on a kept connection that the server closed
before answering is sent again once on a new one, as a browser does. A login refused unchecked (429: the login
guard counts every loopback address as one source, and checks running at once against its limit) is tried again
after 0.5 s, as is one whose connection the server closed unanswered (its pool full), for up to 15 s.

A window of SECONDS is measured after the viewers have pulled for WARMUP seconds:
- frames: the pictures new to their tile (an X-Frame-Time greater than that tile's last) that reached a viewer,
  per second, over all its tiles; answers counts every 200 answer, a picture served again included;
- delivery: for each new picture, the viewer's wall clock when the answer's last byte was read, minus its
  X-Frame-Time, the client's wall clock when its loader had received the whole JPEG from the camera (both are the
  local milliseconds of the same machine's clock); it holds the wait for the tile's next request (up to its
  100 ms pause plus a free connection), the server's answer and the transfer;
- fails: requests that failed (each costs its tile a 2 s wait); refused: new connections closed or failed before
  an answer (the server's pool of connections was full); logins: logins (and camera lists) tried again;
- with --video, each viewer instead holds one live video stream (/api/live/<cam>.mp4, fragmented MP4, as
  web/live.js plays a standard camera's tile) for each of its --tiles tiles on a connection of its own, reads it box
  by box and counts a frame when its mdat's last byte came; delivery is then the viewer's wall clock at that
  moment minus the frame's time (X-Video-Origin + the fragment's tfdt: the client's wall clock when its loader had
  the frame from the camera, as the stream's times are anchored to it); a stream that ends or fails is asked
  again after 2 s;
- CPU: the client's utime + stime (/proc/PID/stat, all threads) over the window, minus the same over a window of
  the same length with no viewer, measured just before; and the utime + stime of the servers' threads (named
  srv...: the connections', and each port's live video sending and looking threads) alone over the window, which the recording's own ups and downs do not blur: the viewers' cost
  on the client's side, the kernel's sending of their bytes included.
- accounts: viewer N logs in as USER<N mod ACCOUNTS + 1>; with --video and more --tiles than an account's live
  streams (--streams-per-account), as several consecutive accounts, each holding that many of its streams.
"""

import argparse
import asyncio
import json
import multiprocessing
import os
import socket
import ssl
import statistics
import sys
import time
import urllib.parse

TILES = 16
CONNECTIONS = 2
PAUSE = 0.100
RETRY = 2.0
DEADLINE = 15.0


def client_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", "rb") as stat:
        fields = stat.read().rsplit(b")", 1)[1].split()
    # utime and stime are the 14th and 15th fields; the 3rd is the first after the name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def server_threads_cpu_seconds(pid):
    """The utime + stime of each of the client's server connection threads (named srv...), by thread id."""
    seconds = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat", "rb") as stat:
                name, fields = stat.read().split(b"(", 1)[1].rsplit(b")", 1)
        except OSError:
            continue  # a thread that ended meanwhile
        if name.startswith(b"srv"):
            fields = fields.split()
            seconds[task] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return seconds


def local_ms_now():
    now = time.time()
    return (now + time.localtime(now).tm_gmtoff) * 1000.0


class Closed(Exception):
    pass


class Connection:
    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer
        self.used = False

    async def exchange(self, request):
        self.writer.write(request)
        await self.writer.drain()
        try:
            head = await self.reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, ConnectionError) as error:
            raise Closed() from error
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ", 2)[1])
        headers = {}
        cookies = []
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
                if name.strip().lower() == "set-cookie":
                    cookies.append(value.strip())
        length = int(headers.get("content-length", "0"))
        body = await self.reader.readexactly(length) if length else b""
        self.used = True
        return status, headers, cookies, body

    def close(self):
        self.writer.close()


class Viewer:
    def __init__(self, args, index, times, ready):
        self.args = args
        self.index = index
        self.source = f"127.0.2.{index + 1}"
        # Viewers of a site are its people, each with an account: one account holds a bounded share of a server.
        # A viewer with more video tiles than an account's live streams logs in as several accounts, as a site
        # gives a wall of many cameras.
        self.sessions = max(1, -(-args.tiles // args.streams_per_account)) if args.video else 1
        self.users = [args.user if args.accounts <= 1 else
                      f"{args.user}{(index * self.sessions + n) % args.accounts + 1}" for n in range(self.sessions)]
        self.user = self.users[0]
        self.logins = []  # (cookie, secret) a session
        # The window, shared with the parent, which sets it once every viewer is logged in: until then unbounded.
        self.times = times
        self.ready = ready
        self.scheme = "https" if args.tls else "http"
        self.host = f"127.0.0.1:{args.port}"
        self.cookie = ""
        self.secret = ""
        self.idle = []
        self.open = 0
        self.free = None
        self.context = None
        if args.tls:
            self.context = ssl.create_default_context(cafile=args.ca)
        self.stats = {"frames": 0, "answers": 0, "failures": 0, "refused_connections": 0, "login_retries": 0,
                      "delivery_ms": [], "bytes": 0}

    def video_cameras(self):
        """This viewer's video tiles: --tiles cameras of 16, the viewers spread over them."""
        first = (self.index * self.args.tiles) % TILES
        return [(first + n) % TILES + 1 for n in range(self.args.tiles)]

    async def connect(self):
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", self.args.port, ssl=self.context, local_addr=(self.source, 0),
                                        server_hostname="127.0.0.1" if self.context else None, limit=1 << 20),
                DEADLINE)
        except (OSError, asyncio.TimeoutError, ssl.SSLError):
            self.count("refused_connections")
            raise
        return Connection(reader, writer)

    @property
    def start(self):
        return self.times[0]

    @property
    def end(self):
        return self.times[1]

    def count(self, key):
        if self.start <= time.monotonic() < self.end:
            self.stats[key] += 1

    async def request(self, method, path, headers=(), body=b""):
        """One exchange on a free kept connection, or a new one while fewer than six are open."""
        lines = [f"{method} {path} HTTP/1.1", f"Host: {self.host}"]
        if self.cookie:
            # As a browser sends them: the page's own requests, the cookie of the port's scheme.
            name = "__Host-kd_session" if self.scheme == "https" else "kd_session"
            lines += [f"Cookie: {name}={self.cookie}", f"X-KD-Session-Secret: {self.secret}",
                      "Sec-Fetch-Site: same-origin"]
        lines += list(headers)
        if body:
            lines.append(f"Content-Length: {len(body)}")
        raw = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
        async with self.free:
            for attempt in (0, 1):
                connection = self.idle.pop() if self.idle else None
                if connection is None:
                    connection = await self.connect()
                reused = connection.used
                try:
                    status, answer, cookies, content = await asyncio.wait_for(connection.exchange(raw), DEADLINE)
                except (Closed, ConnectionError, ssl.SSLError):
                    connection.close()
                    if reused and attempt == 0:
                        continue
                    # A new connection closed unanswered: the server's pool had no room for it.
                    if not reused:
                        self.count("refused_connections")
                    raise
                except asyncio.TimeoutError:
                    connection.close()
                    raise
                if answer.get("connection", "").lower() == "close":
                    connection.close()
                else:
                    self.idle.append(connection)
                return status, answer, cookies, content
        raise Closed()

    async def log_in(self, user=None):
        body = urllib.parse.urlencode({"name": user or self.user, "password": self.args.password}).encode()
        deadline = time.monotonic() + DEADLINE
        while True:
            try:
                status, _, cookies, content = await self.request(
                    "POST", "/api/login",
                    [f"Origin: {self.scheme}://{self.host}", "Content-Type: application/x-www-form-urlencoded"], body)
            except (OSError, asyncio.TimeoutError, ssl.SSLError, Closed):
                # No room in the server's pool: as a user would, try again.
                if time.monotonic() > deadline:
                    raise
                self.stats["login_retries"] += 1
                await asyncio.sleep(0.5)
                continue
            # Every loopback address is one source to the login guard, whose checks running at once count
            # against its limit of 10: the viewers past it are refused unchecked and, as a user would, try again.
            if status != 429 or time.monotonic() > deadline:
                break
            self.stats["login_retries"] += 1
            await asyncio.sleep(0.5)
        if status != 200:
            raise RuntimeError(f"login from {self.source} answered {status} {content[:80]!r}")
        for cookie in cookies:
            if cookie.startswith(("kd_session=", "__Host-kd_session=")) and "Max-Age=0" not in cookie:
                self.cookie = cookie.split(";", 1)[0].split("=", 1)[1]
        if not self.cookie:
            raise RuntimeError("login gave no session cookie")
        # The page keeps the login's secret and sends it with every request beside the cookie.
        self.secret = json.loads(content).get("secret", "")
        self.logins.append((self.cookie, self.secret))

    async def tile(self, camera):
        last = 0
        while time.monotonic() < self.end:
            try:
                status, headers, _, _ = await self.request("GET", f"/api/live/{camera}.jpg?size=half")
                arrived = local_ms_now()
                if status != 200:
                    raise RuntimeError(status)
                self.count("answers")
                frame_time = int(headers.get("x-frame-time", "0"))
                if frame_time > last:
                    last = frame_time
                    if self.start <= time.monotonic() < self.end:
                        self.stats["frames"] += 1
                        self.stats["delivery_ms"].append(arrived - frame_time)
                await asyncio.sleep(PAUSE)
            except (OSError, asyncio.TimeoutError, ssl.SSLError, Closed, RuntimeError, ValueError):
                self.count("failures")
                await asyncio.sleep(RETRY)

    async def video_tile(self, camera, session):
        """One tile's live video: its stream read box by box, each frame's delivery measured at its mdat's end."""
        cookie, secret = self.logins[session]
        while time.monotonic() < self.end:
            connection = None
            try:
                connection = await self.connect()
                name = "__Host-kd_session" if self.scheme == "https" else "kd_session"
                request = (f"GET /api/live/{camera}.mp4?size=full HTTP/1.1\r\nHost: {self.host}\r\n"
                           f"Cookie: {name}={cookie}\r\nX-KD-Session-Secret: {secret}\r\n"
                           "Sec-Fetch-Site: same-origin\r\n\r\n").encode()
                connection.writer.write(request)
                await connection.writer.drain()
                head = await asyncio.wait_for(connection.reader.readuntil(b"\r\n\r\n"), DEADLINE)
                lines = head.decode("latin-1").split("\r\n")
                if int(lines[0].split(" ", 2)[1]) != 200:
                    raise RuntimeError(lines[0])
                origin = 0
                for line in lines[1:]:
                    if line.lower().startswith("x-video-origin:"):
                        origin = int(line.split(":", 1)[1])
                tfdt = None
                while time.monotonic() < self.end:
                    box_head = await asyncio.wait_for(connection.reader.readexactly(8), DEADLINE)
                    size = int.from_bytes(box_head[:4], "big")
                    kind = box_head[4:8]
                    if size < 8 or size > (64 << 20):
                        raise RuntimeError(f"box size {size}")
                    body = await asyncio.wait_for(connection.reader.readexactly(size - 8), DEADLINE)
                    if kind == b"moof":
                        at = body.find(b"tfdt")
                        if at < 4:
                            raise RuntimeError("moof without tfdt")
                        version = body[at + 4]
                        field = body[at + 8:at + (16 if version == 1 else 12)]
                        tfdt = int.from_bytes(field, "big")
                    elif kind == b"mdat" and tfdt is not None:
                        arrived = local_ms_now()
                        self.count("answers")
                        if self.start <= time.monotonic() < self.end:
                            self.stats["frames"] += 1
                            self.stats["bytes"] += size
                            self.stats["delivery_ms"].append(arrived - (origin + tfdt / 90.0))
                        tfdt = None
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ssl.SSLError, Closed, RuntimeError,
                    ValueError):
                self.count("failures")
                await asyncio.sleep(RETRY)
            finally:
                if connection is not None:
                    connection.close()

    async def run(self):
        self.free = asyncio.Semaphore(self.args.connections)
        for user in self.users:
            # Each login's connection goes back to the pool; the next login takes a new session.
            self.cookie = ""
            await self.log_in(user)
        # A page whose camera list failed shows no tile; its user loads it again.
        deadline = time.monotonic() + DEADLINE
        while True:
            try:
                status, _, _, _ = await self.request("GET", "/api/cameras")
            except (OSError, asyncio.TimeoutError, ssl.SSLError, Closed):
                status = 0
            if status == 200:
                break
            if time.monotonic() > deadline:
                raise RuntimeError(f"the camera list answered {status}")
            self.stats["login_retries"] += 1
            await asyncio.sleep(0.5)
        # Logged in: the window begins once every viewer is, so that no login's cost falls into it.
        with self.ready.get_lock():
            self.ready.value += 1
        if self.args.video:
            await asyncio.gather(*(self.video_tile(camera, n // self.args.streams_per_account)
                                   for n, camera in enumerate(self.video_cameras())))
        else:
            await asyncio.gather(*(self.tile(camera) for camera in range(1, TILES + 1)))
        for connection in self.idle:
            connection.close()
        return self.stats


def run_viewer(args, index, times, ready, pipe):
    try:
        stats = asyncio.run(Viewer(args, index, times, ready).run())
    except Exception as error:  # reported to the parent, which says it failed
        stats = {"error": f"{type(error).__name__}: {error}"}
    pipe.send(stats)
    pipe.close()


def window(args, viewers):
    """One measured window with VIEWERS viewers: their statistics and the client's CPU seconds. The window begins
    --warmup seconds after the last viewer logged in (logins cost the client more than watching)."""
    context = multiprocessing.get_context("fork")
    times = context.Array("d", [float("inf"), float("inf")], lock=False)
    ready = context.Value("i", 0)
    processes = []
    for index in range(viewers):
        receive, send = context.Pipe(duplex=False)
        process = context.Process(target=run_viewer, args=(args, index, times, ready, send), daemon=True)
        process.start()
        processes.append((process, receive))
    logged_in = time.monotonic() + 4 * DEADLINE
    while ready.value < viewers and time.monotonic() < logged_in and all(p.is_alive() for p, _ in processes):
        time.sleep(0.05)
    start = time.monotonic() + (args.warmup if viewers else 0)
    end = start + args.seconds
    times[1] = end
    times[0] = start
    time.sleep(max(0.0, start - time.monotonic()))
    cpu_start = client_cpu_seconds(args.pid)
    threads_start = server_threads_cpu_seconds(args.pid)
    time.sleep(max(0.0, end - time.monotonic()))
    cpu = client_cpu_seconds(args.pid) - cpu_start
    threads_end = server_threads_cpu_seconds(args.pid)
    # The threads that served through the window; one that ended in it is missed (the streams' last the window).
    threads = sum(seconds - threads_start.get(task, 0.0) for task, seconds in threads_end.items())
    results = []
    for process, receive in processes:
        results.append(receive.recv() if receive.poll(DEADLINE + RETRY + 5) else {"error": "no answer"})
        process.join(5)
        if process.is_alive():
            process.kill()
    # The server closes the ended viewers' connections before the next window.
    time.sleep(1)
    return results, cpu, threads


def video_deliveries(log, start):
    """The live video streams' own delivery figures in the client's log after byte `start`: (median, p99,
    worst, frames) a stream."""
    import re
    pattern = re.compile(rb"web live video of camera \d+ ended: (\d+) frames, delivery median (\d+) ms, "
                         rb"99% (\d+) ms, worst (\d+) ms")
    with open(log, "rb") as text:
        text.seek(start)
        found = pattern.findall(text.read())
    return [(int(m), int(p), int(w), int(f)) for f, m, p, w in found]


def log_size(log):
    return os.path.getsize(log) if log and os.path.exists(log) else 0


def load_average():
    with open("/proc/loadavg", encoding="ascii") as load:
        return load.read().split()[0]


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


FRAME_PERIOD_US = 40000


def cpu_list(text):
    """The CPUs of a taskset list ("4-7", "0,2,4-7"), at most 64 items of at most 4 digits each."""
    cpus = set()
    items = text.split(",")
    if len(items) > 64:
        sys.exit("web_viewers: at most 64 items in a list of CPUs")
    for item in items:
        first, _, last = item.partition("-")
        if not (first.isdigit() and len(first) <= 4 and (not last or (last.isdigit() and len(last) <= 4))):
            sys.exit(f"web_viewers: \"{text}\" is no list of CPUs")
        low, high = int(first), int(last or first)
        if high < low or high >= (os.cpu_count() or 1):
            sys.exit(f"web_viewers: \"{text}\" is no list of this machine's CPUs")
        cpus.update(range(low, high + 1))
    return cpus


def frames_due(camera, cameras, begin_us, end_us):
    """How many of a camera's frames fall in [BEGIN_US, END_US): the K-th of camera C of CAMERAS comes at
    40 ms * (K + C / CAMERAS), K from 0."""
    offset = FRAME_PERIOD_US * camera // cameras
    first = max(0, -((offset - begin_us) // FRAME_PERIOD_US))
    past = max(0, -((offset - end_us) // FRAME_PERIOD_US))
    return max(0, past - first)


def loopback_floor(streams, frame_bytes, seconds, readers=1, round_ms=0, reader_cpus=None):
    """The kernel's cost of the bytes alone: one process writes frames of FRAME_BYTES to STREAMS loopback TCP
    connections 25 times a second, READERS others read them; the writer's CPU in cores (a single write a frame,
    Python's own few microseconds a call included) and microseconds a frame.
    - One reader: every stream's frame is written at once, in one burst every 40 ms, from one buffer.
    - More readers: the streams are READERS viewers' of STREAMS / READERS cameras each, each camera's frame (a
      buffer of its own) written to every viewer at that camera's own moment, the cameras' moments spread over the
      40 ms, so that a viewer's reader is woken for each camera's frame.
    - With ROUND_MS, as the client writes: the frames whose moments fell in a round of ROUND_MS written at its end,
      each viewer's streams one after the other, a write a frame.
    The readers run on READER_CPUS where given (a set of CPU numbers)."""
    cameras = max(1, streams // readers)
    listener = socket.create_server(("127.0.0.1", 0), backlog=streams)
    outs, ins = [], []  # by reader, then camera
    for _ in range(readers):
        outs.append([])
        ins.append([])
        for _ in range(cameras):
            ins[-1].append(socket.create_connection(listener.getsockname()))
            outs[-1].append(listener.accept()[0])
    listener.close()
    children = []
    for reader in range(readers):
        child = os.fork()
        if child == 0:
            # The reader never returns into the writer's code, whatever fails.
            try:
                import selectors
                if reader_cpus:
                    os.sched_setaffinity(0, reader_cpus)
                for connections in outs:
                    for connection in connections:
                        connection.close()
                chosen = selectors.DefaultSelector()
                for connection in ins[reader]:
                    chosen.register(connection, selectors.EVENT_READ)
                while True:
                    for key, _ in chosen.select():
                        if not key.fileobj.recv(1 << 20):
                            os._exit(0)
            finally:
                os._exit(1)
        children.append(child)
    for connections in ins:
        for connection in connections:
            connection.close()
    frames = [bytes([(7 + camera) % 256]) * frame_bytes for camera in range(cameras if readers > 1 else 1)]
    writes = 0
    start = os.times()
    began = time.monotonic()
    if round_ms > 0:
        round_us = round_ms * 1000
        for index in range(int(seconds * 1e6) // round_us):
            begin_us, end_us = index * round_us, (index + 1) * round_us
            time.sleep(max(0.0, began + end_us / 1e6 - time.monotonic()))
            due = [frames_due(camera, cameras, begin_us, end_us) for camera in range(cameras)]
            for reader in range(readers):
                for camera, count in enumerate(due):
                    for _ in range(count):
                        outs[reader][camera].sendall(frames[camera])
                        writes += 1
    else:
        for tick in range(int(seconds * 25)):
            if readers == 1:
                for connection in outs[0]:
                    connection.sendall(frames[0])
                    writes += 1
            else:
                for camera in range(cameras):
                    time.sleep(max(0.0, began + (FRAME_PERIOD_US * tick + FRAME_PERIOD_US * camera // cameras) / 1e6
                                   - time.monotonic()))
                    for reader in range(readers):
                        outs[reader][camera].sendall(frames[camera])
                        writes += 1
            time.sleep(max(0.0, began + FRAME_PERIOD_US * (tick + 1) / 1e6 - time.monotonic()))
    end = os.times()
    for connections in outs:
        for connection in connections:
            connection.close()
    for child in children:
        os.waitpid(child, 0)
    cpu = (end.user - start.user) + (end.system - start.system)
    return cpu / seconds, cpu * 1e6 / max(1, writes)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pid", type=int, help="the client's process")
    parser.add_argument("--port", type=int)
    parser.add_argument("--tls", action="store_true", help="the secure port")
    parser.add_argument("--ca", help="the certificate the secure port is checked against")
    parser.add_argument("--user")
    parser.add_argument("--accounts", type=int, default=1,
                        help="viewer N logs in as USER<N mod ACCOUNTS + 1> (default 1: all as USER)")
    parser.add_argument("--viewers", default="1 4 16")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--warmup", type=float, default=5)
    parser.add_argument("--connections", type=int, default=CONNECTIONS,
                        help="kept connections per viewer (default 2, the most the page holds at once)")
    parser.add_argument("--video", action="store_true",
                        help="each viewer holds a live video stream (fragmented MP4) a tile instead of pulling JPEGs")
    parser.add_argument("--tiles", type=int, default=4,
                        help="with --video: the video tiles a viewer holds (default 4, as web/live.js)")
    parser.add_argument("--streams-per-account", type=int, default=4,
                        help="with --video: the live streams an account may hold (the servers' bound, default 4); a "
                             "viewer with more tiles logs in as several accounts")
    parser.add_argument("--log", help="with --video: the client's kdlog.dat, where each stream says its delivery")
    parser.add_argument("--json", help="also writes every window's figures to this file (appended)")
    parser.add_argument("--floor", nargs=2, type=int, metavar=("STREAMS", "BYTES"),
                        help="instead: the kernel's cost of STREAMS loopback streams of BYTES a frame at 25 frames a "
                             "second, written one frame a write, for --seconds: all at once to one reader, then (with "
                             "--floor-readers) as the client writes to that many viewers")
    parser.add_argument("--floor-readers", type=int, default=0,
                        help="with --floor: also the floor of that many viewers (readers of STREAMS / N cameras each), "
                             "each camera's frame written to them at its own moment, and in the client's rounds")
    parser.add_argument("--floor-reader-cpus", metavar="LIST",
                        help="with --floor: the readers on these CPUs (as taskset's list: 4-7 or 0,2,4-7)")
    parser.add_argument("--floor-round", type=int, default=20, metavar="MS",
                        help="with --floor-readers: the client's rounds (default 20 ms, its sending thread's)")
    args = parser.parse_args()
    if args.floor:
        if not 1 <= args.floor_round <= 1000:
            sys.exit("web_viewers: a round of 1 to 1000 ms")
        reader_cpus = cpu_list(args.floor_reader_cpus) if args.floor_reader_cpus else None
        cores, per_frame = loopback_floor(args.floor[0], args.floor[1], args.seconds, reader_cpus=reader_cpus)
        print(f"loopback floor: {args.floor[0]} streams of {args.floor[1] / 1000:.1f} kB frames at 25/s, all at once "
              f"to one reader: the writer {cores:.3f} cores, {per_frame:.1f} us a frame (load {load_average()})",
              flush=True)
        if args.floor_readers > 1:
            readers = args.floor_readers
            cores, per_frame = loopback_floor(args.floor[0], args.floor[1], args.seconds, readers,
                                              reader_cpus=reader_cpus)
            print(f"loopback floor as the viewers: {readers} readers of {args.floor[0] // readers} cameras each, each "
                  f"camera's frame at its own moment: the writer {cores:.3f} cores, {per_frame:.1f} us a frame (load "
                  f"{load_average()})", flush=True)
            cores, per_frame = loopback_floor(args.floor[0], args.floor[1], args.seconds, readers, args.floor_round,
                                              reader_cpus)
            print(f"loopback floor as the client writes: the same, the frames of each {args.floor_round} ms round "
                  f"written at its end, a viewer's streams one after the other: the writer {cores:.3f} cores, "
                  f"{per_frame:.1f} us a frame (load {load_average()})", flush=True)
        return
    if args.pid is None or args.port is None or not args.user:
        sys.exit("web_viewers: --pid, --port and --user are needed")
    args.password = os.environ.get("WEB_VIEWERS_PASSWORD", "")
    if not args.password:
        sys.exit("web_viewers: the password goes in WEB_VIEWERS_PASSWORD")
    counts = [int(n) for n in args.viewers.split()]
    if any(n < 1 or n > 250 for n in counts):
        sys.exit("web_viewers: from 1 to 250 viewers")
    if not 1 <= args.connections <= TILES:
        sys.exit(f"web_viewers: from 1 to {TILES} connections per viewer")

    if not 1 <= args.tiles <= TILES:
        sys.exit(f"web_viewers: from 1 to {TILES} tiles per viewer")
    if not 1 <= args.streams_per_account <= TILES:
        sys.exit(f"web_viewers: from 1 to {TILES} streams per account")
    port_name = ("secure" if args.tls else "plain") + (" mp4" if args.video else "")
    for viewers in counts:
        _, idle_cpu, _ = window(args, 0)
        log_start = log_size(args.log)
        results, cpu, threads_cpu = window(args, viewers)
        errors = [r["error"] for r in results if "error" in r]
        good = [r for r in results if "error" not in r]
        delivery = [d for r in good for d in r["delivery_ms"]]
        streams = video_deliveries(args.log, log_start) if args.video and args.log else []
        fps = [r["frames"] / args.seconds for r in good]
        answers = sum(r["answers"] for r in good) / args.seconds / max(1, len(good))
        row = {
            "port": port_name, "viewers": viewers, "viewers_failed": len(errors),
            "fps_per_viewer_mean": statistics.fmean(fps) if fps else 0.0, "fps_per_viewer_min": min(fps, default=0.0),
            "answers_per_viewer_s": answers,
            "failed_requests": sum(r["failures"] for r in good),
            "refused_connections": sum(r["refused_connections"] for r in good),
            "login_retries": sum(r["login_retries"] for r in good),
            "cpu_cores_added": (cpu - idle_cpu) / args.seconds, "cpu_cores_idle": idle_cpu / args.seconds,
            "cpu_cores_server_threads": threads_cpu / args.seconds,
            "delivery_ms_median": statistics.median(delivery) if delivery else None,
            "delivery_ms_p99": percentile(delivery, 0.99) if delivery else None,
            "delivery_ms_worst": max(delivery) if delivery else None,
            "streams_said": len(streams),
            "pictures": len(delivery), "load": load_average(), "streams": viewers * args.tiles if args.video else 0,
            "streams_per_core": (viewers * args.tiles * args.seconds / threads_cpu) if args.video and threads_cpu else None,
        }
        if args.video:
            row["delivery_ms_median"] = statistics.median(m for m, _, _, _ in streams) if streams else None
            row["delivery_ms_p99"] = max((p for _, p, _, _ in streams), default=None)
            row["delivery_ms_worst"] = max((w for _, _, w, _ in streams), default=None)
            delivery = streams
        delivery_text = " ".join(f"{row[key]:7.1f}" if delivery else f"{'-':>7}"
                                 for key in ("delivery_ms_median", "delivery_ms_p99", "delivery_ms_worst"))
        print(f"{port_name:10} {viewers:3d}  {row['fps_per_viewer_mean']:6.1f} {row['fps_per_viewer_min']:6.1f} "
              f"{answers:7.1f}  {row['cpu_cores_added']:+6.3f} {row['cpu_cores_idle']:6.3f} "
              f"{row['cpu_cores_server_threads']:6.3f}  {delivery_text}  "
              f"{row['failed_requests']:5d} {row['refused_connections']:5d} {row['login_retries']:3d}  {row['load']}",
              flush=True)
        if args.video and row["pictures"]:
            row["frame_bytes_mean"] = sum(r["bytes"] for r in good) / sum(r["frames"] for r in good)
            print(f"  {row['streams']} streams, {row['frame_bytes_mean'] / 1000:.1f} kB a frame, server threads "
                  f"{1e6 * threads_cpu / max(1, sum(r['frames'] for r in good)):.1f} us of CPU a frame sent", flush=True)
        for error in sorted(set(errors)):
            print(f"  {errors.count(error)} viewer(s) failed: {error}", flush=True)
        if args.json:
            with open(args.json, "a", encoding="utf-8") as out:
                out.write(json.dumps(row) + "\n")


if __name__ == "__main__":
    main()
