#!/usr/bin/env bash
# station_shares.sh PERF_DATA: splits a profile of the client that station.sh recorded (STATION_PERF) into
# where a station spends its CPU, by the worker that spent it (the threads carry their class names):
#   waits and wake-ups  any thread: going to sleep, being woken or waking another (scheduler, futexes,
#                       yields), whatever the thread
#   decode              ThreadDecompress: the JPEG decoder and the hand-off to the display and motion queues
#   receive             QVLoader: the camera transport (UDP receive, acknowledgements) and frame hand-off
#   paint               the GUI thread's scaling into the canvas, Qt's painting and the X output, and Qt's
#                       pool threads that help it
#   GUI tick and events the GUI thread's other work: the display-queue drain, events, titles, timers
#   record              ThreadSaveDisk: the archive writes
#   motion              Analyzer
#   other               every other thread (the dispatcher, the archive keepers, the servers)
# Samples are weighed by their period. Prints each part's share, largest first.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PERF_DATA" >&2; exit 2; }
perf script -i "$1" -F comm,pid,tid,period,ip,sym,dso 2>/dev/null | awk '
  function flush() {
    if (comm == "") return
    part = "other"
    if (waits) part = "waits and wake-ups"
    else if (comm ~ /^ThreadDecompres/) part = "decode"
    else if (comm ~ /^QVLoader/) part = "receive"
    else if (comm ~ /^ThreadSaveDisk/) part = "record"
    else if (comm ~ /^Analyzer/) part = "motion"
    else if (comm ~ /^Thread \(pooled\)/) part = "paint"
    else if (gui) part = painting ? "paint" : "GUI tick and events"
    share[part] += period
    total += period
    comm = ""
  }
  # A sample starts with "comm pid/tid period"; the comm may hold blanks. The GUI thread is the first
  # thread of the process: its id is the process id.
  /^[^\t ]/ {
    flush()
    period = $NF
    split($(NF - 1), ids, "/")
    gui = ids[1] == ids[2]
    comm = $0
    sub(/[ \t]+[0-9]+\/[0-9]+[ \t]+[0-9]+[ \t]*$/, "", comm)
    waits = 0
    painting = 0
    next
  }
  /^[\t ]/ {
    if ($0 ~ /[ \t](__schedule|schedule|schedule_timeout|finish_task_switch[^ ]*|try_to_wake_up|wake_up_q|__wake_up[^ ]*|futex_[a-z_]*|__futex[a-z_]*|do_futex|__x64_sys_sched_yield|__sched_yield|do_nanosleep|hrtimer_nanosleep|__lll_lock_wait|__lll_lock_wake)[+ ]/) waits = 1
    if ($0 ~ /PictureScaler|ImageCanvas|StretchDraw|libQt6Gui|libQt6XcbQpa|libxcb|libX11|QPainter|paintEvent|QBackingStore|QWidgetRepaintManager/) painting = 1
    next
  }
  END {
    flush()
    for (p in share) printf "%6.1f %%  %s\n", 100 * share[p] / total, p
  }' | sort -rn
