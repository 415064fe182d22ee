// Recordings: a day's time line of one camera from the archive index, a player and clips of a range. A standard
// camera whose codec the browser plays is played forward in a <video> from its recorded stream (playback_video.js:
// 1x to 8x by the video's rate, steps to the next or previous frame appended); backwards, and for every other
// camera, the player pulls recorded frames as pictures at a scaled clock (1x to 8x, forward and back, one frame at
// a time).
import {
  ApiError, PictureSlot, cameraName, clockText, dayText, download, fileStamp, localMs, request, requestJson, sleep,
  t,
} from './api.js';
import { RecordedVideo, mediaSourceClass } from './playback_video.js';

const DAY_MS = 86400000;
const HOUR_MS = 3600000;
const MINUTE_MS = 60000;
const CLIP_LIMIT_MS = 60 * MINUTE_MS;
// A frame further than this ahead of the player's clock means a gap in the recording: the clock jumps to it.
const GAP_MS = 2000;
const LONGEST_WAIT_MS = 1000;
const REFRESH_MS = 30000;
// Above 1x the player asks for the frames to come this many at a time (api.js lets two go at once, the third
// waits there), each this much wall time of playing after the one before.
const AHEAD = 3;
const FRAME_WALL_MS = 50;
// A frame shown this late, this many times running, says the client cannot keep up; as many on time say it
// can again.
const LATE_MS = 500;
const LATE_RUN = 3;
const CLIP_DEADLINE_MS = 600000;
// Played forward to the end of what is recorded, the player looks this often, this many times, whether the minute
// being recorded has grown (its end moves at each checkpoint, about once a second) before it pauses.
const LIVE_LOOK_MS = 1000;
const LIVE_LOOKS = 4;

export class PlaybackView {
  constructor() {
    this.camera = document.getElementById('rec-camera');
    this.day = document.getElementById('rec-day');
    this.reading = document.getElementById('rec-reading');
    this.empty = document.getElementById('rec-empty');
    this.timeline = document.getElementById('timeline');
    this.hourLine = document.getElementById('timeline-hour');
    this.hourLabels = ['hour-from', 'hour-mid', 'hour-to'].map((id) => document.getElementById(id));
    this.image = document.getElementById('player-image');
    this.video = document.getElementById('player-video');
    this.figure = this.image.closest('figure');
    this.recorded = null; // the RecordedVideo playing, or null for pictures
    this.videoRefused = new Set(); // cameras whose codec this browser cannot play
    this.slot = new PictureSlot(this.image);
    this.none = document.getElementById('player-none');
    this.hint = document.getElementById('player-hint');
    this.slow = document.getElementById('player-slow');
    this.time = document.getElementById('player-time');
    this.speed = document.getElementById('speed');
    this.gotoTime = document.getElementById('goto-time');
    this.clipForm = document.getElementById('clip-form');
    this.clipFrom = document.getElementById('clip-from');
    this.clipTo = document.getElementById('clip-to');
    this.clipStamp = document.getElementById('clip-stamp');
    this.clipError = document.getElementById('clip-error');

    this.ranges = [];
    this.shown = null; // local ms of the frame on screen
    this.hour = 0; // the hour the finer line shows
    this.direction = 0; // 1 forward, -1 back, 0 paused
    this.generation = 0; // bumped by a pause, a play and a seek: what was asked for before is not shown
    this.stepping = Promise.resolve(); // the steps asked for, one after the other
    this.clipRunning = false;
    this.refreshTimer = 0;

    this.camera.addEventListener('change', () => this.openCamera());
    this.day.addEventListener('change', () => this.loadDay());
    this.timeline.addEventListener('click', (event) => this.lineClick(event, this.timeline, 0, DAY_MS));
    this.hourLine.addEventListener('click', (event) => this.lineClick(event, this.hourLine, this.hour * HOUR_MS,
      HOUR_MS));
    document.getElementById('play').addEventListener('click', () => this.play(1));
    document.getElementById('play-back').addEventListener('click', () => this.play(-1));
    document.getElementById('pause').addEventListener('click', () => this.pauseOnFrame());
    document.getElementById('step-forward').addEventListener('click', () => this.step(1));
    document.getElementById('step-back').addEventListener('click', () => this.step(-1));
    this.speed.addEventListener('change', () => {
      if (this.direction !== 0) this.play(this.direction);
    });
    document.getElementById('goto').addEventListener('click', () => {
      const at = localMs(this.day.value, this.gotoTime.value);
      if (!Number.isNaN(at)) this.seekAndPlay(at);
    });
    this.clipForm.addEventListener('submit', (event) => {
      event.preventDefault();
      this.downloadClip();
    });
    window.addEventListener('resize', () => this.draw());
  }

  async start(cameras) {
    // A standard camera's clips are its stream copied as MP4; a maker's camera's are AVI.
    this.cameras = cameras;
    const chosen = this.camera.value;
    this.camera.replaceChildren(
      ...cameras.map((camera) => {
        const option = document.createElement('option');
        option.value = String(camera.cam);
        option.textContent = cameraName(camera);
        return option;
      }),
    );
    if (chosen && cameras.some((camera) => String(camera.cam) === chosen)) this.camera.value = chosen;
    await this.openCamera();
    clearInterval(this.refreshTimer);
    this.refreshTimer = setInterval(() => this.loadDay(true), REFRESH_MS);
  }

  stop() {
    this.pause();
    this.closeVideo();
    clearInterval(this.refreshTimer);
    this.refreshTimer = 0;
  }

  cam() {
    return Number(this.camera.value);
  }

  standard() {
    return (this.cameras || []).some((camera) => String(camera.cam) === this.camera.value && camera.standard === true);
  }

  // A new camera opens on the day of its last recording.
  async openCamera() {
    this.pause();
    this.closeVideo();
    if (!this.camera.value) return;
    // The stream is copied as recorded: nothing is written into its pictures.
    this.clipStamp.closest('label').hidden = this.standard();
    try {
      const span = await requestJson(`/api/archive/${this.cam()}/span`);
      if (typeof span.last === 'number') {
        this.day.value = dayText(span.last);
        this.gotoTime.value = clockText(Math.max(span.last - MINUTE_MS, localMs(this.day.value, '00:00')));
        this.clipFrom.value = clockText(Math.max(span.last - MINUTE_MS, localMs(this.day.value, '00:00')));
        this.clipTo.value = clockText(span.last);
        this.hour = new Date(span.last).getUTCHours();
      }
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) return;
    }
    if (!this.day.value) this.day.value = dayText(Date.now() - new Date().getTimezoneOffset() * MINUTE_MS);
    await this.loadDay();
  }

  async loadDay(quiet = false) {
    if (!this.camera.value || !this.day.value) return;
    try {
      const answer = await requestJson(`/api/archive/${this.cam()}/day?date=${encodeURIComponent(this.day.value)}`);
      this.ranges = Array.isArray(answer.ranges) ? answer.ranges : [];
      this.reading.hidden = !answer.reading;
      this.reading.textContent = answer.reading ? String(answer.reading_text || '') : '';
      this.empty.hidden = this.ranges.length !== 0 || Boolean(answer.reading);
      this.timeline.dataset.ranges = JSON.stringify(this.ranges);
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) return;
      if (!quiet) this.ranges = [];
    }
    this.draw();
  }

  dayStart() {
    return localMs(this.day.value, '00:00');
  }

  draw() {
    this.drawLine(this.timeline, 0, DAY_MS);
    this.drawLine(this.hourLine, this.hour * HOUR_MS, HOUR_MS);
    const hourText = (minutes) => `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${
      String(minutes % 60).padStart(2, '0')}`;
    const from = this.hour * 60;
    this.hourLabels[0].textContent = hourText(from);
    this.hourLabels[1].textContent = hourText(from + 30);
    this.hourLabels[2].textContent = hourText(from + 60);
    this.hourLine.setAttribute('aria-label', `${t('Time line')} ${hourText(from)}-${hourText(from + 60)}`);
  }

  // The recorded minutes of [begin, begin + span) of the day, in ms, on the canvas; a range gets at least
  // two pixels, so a single minute shows on the day's line too.
  drawLine(canvas, begin, span) {
    const context = canvas.getContext('2d');
    const width = canvas.width;
    const height = canvas.height;
    const x = (ms) => ((ms - begin) / span) * width;
    const styles = getComputedStyle(canvas);
    context.fillStyle = styles.getPropertyValue('--timeline-empty').trim() || '#333';
    context.fillRect(0, 0, width, height);
    context.fillStyle = styles.getPropertyValue('--timeline-recorded').trim() || '#2a8';
    for (const [from, to] of this.ranges) {
      const left = Math.max(x(from * MINUTE_MS), 0);
      const right = Math.min(x(to * MINUTE_MS), width);
      if (right > 0 && left < width) context.fillRect(left, 0, Math.max(2, right - left), height);
    }
    context.fillStyle = styles.getPropertyValue('--timeline-tick').trim() || '#888';
    const ticks = span === DAY_MS ? 24 : 12;
    for (let tick = 1; tick < ticks; ++tick) {
      const at = Math.round((tick / ticks) * width);
      context.fillRect(at, tick % (ticks / 4) === 0 ? 0 : height * 0.7, 1, height);
    }
    if (this.shown !== null) {
      const at = this.shown - this.dayStart();
      if (at >= begin && at < begin + span) {
        context.fillStyle = styles.getPropertyValue('--timeline-position').trim() || '#fc3';
        context.fillRect(Math.round(x(at)) - 1, 0, 3, height);
      }
    }
  }

  lineClick(event, canvas, begin, span) {
    const box = canvas.getBoundingClientRect();
    const fraction = Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1);
    const at = this.dayStart() + begin + Math.floor(fraction * span);
    if (Number.isNaN(at)) return;
    this.hour = new Date(at).getUTCHours();
    this.draw();
    this.gotoTime.value = clockText(at);
    this.seekAndPlay(at);
  }

  // One recorded frame: `at` the first at or after t, `next` the first after it, `prev` the last before it.
  // The frame, or null when there is none.
  async fetchFrame(at, dir) {
    try {
      const response = await request(`/api/archive/${this.cam()}/frame?t=${Math.round(at)}&dir=${dir}`);
      const blob = await response.blob();
      return {
        blob,
        time: Number(response.headers.get('X-Frame-Time')),
        text: response.headers.get('X-Frame-Text') || '',
      };
    } catch (error) {
      if (error instanceof ApiError && error.status === 503) {
        this.reading.hidden = false;
        this.reading.textContent = error.text || this.reading.textContent;
        return null;
      }
      if (error instanceof ApiError && error.status === 404) return null;
      throw error;
    }
  }

  // Shows the frame unless a pause, play or seek came since `generation`; whether it shows.
  async showFrame(frame, generation) {
    if (!(await this.slot.show(frame.blob, () => generation === this.generation))) return false;
    this.hint.hidden = true;
    this.image.alt = `${this.camera.selectedOptions[0]?.textContent || ''} ${frame.text}`;
    this.none.hidden = true;
    this.shown = frame.time;
    this.hour = new Date(frame.time).getUTCHours();
    this.time.textContent = frame.text;
    this.time.dataset.frameTime = String(frame.time);
    if (dayText(frame.time) !== this.day.value) {
      this.day.value = dayText(frame.time);
      this.loadDay(true);
    }
    this.draw();
    return true;
  }

  showNone() {
    if (this.shown === null) {
      this.image.hidden = true;
      this.hint.hidden = true;
      this.none.hidden = false;
    }
  }

  showSlow(slow) {
    this.slow.hidden = !slow;
    this.time.dataset.slow = slow ? '1' : '';
  }

  async seekAndPlay(at) {
    this.pause();
    this.closeVideo();
    const generation = this.generation;
    const frame = await this.fetchFrame(at, 'at').catch(() => null);
    if (generation !== this.generation) return;
    if (!frame) {
      this.shown = null;
      this.time.textContent = '';
      this.showNone();
      this.draw();
      return;
    }
    if (await this.showFrame(frame, generation)) this.play(1);
  }

  pause() {
    this.direction = 0;
    this.generation += 1;
    this.showSlow(false);
    if (this.recorded) this.video.pause();
  }

  // The pause button. A video paused while playing fast may show a frame or two past the one its time names (the
  // caption's, which the steps start from): it seeks to that frame, so the picture is the caption's.
  pauseOnFrame() {
    this.pause();
    const recorded = this.recorded;
    if (!recorded) return;
    const generation = this.generation;
    const before = this.stepping;
    this.stepping = (async () => {
      await before;
      if (generation !== this.generation || this.recorded !== recorded) return;
      const ms = recorded.frameAt(this.video.currentTime);
      if (ms !== null) await recorded.seekTo(ms);
    })();
  }

  usesVideo() {
    return this.standard() && mediaSourceClass() !== null && !this.videoRefused.has(this.cam());
  }

  closeVideo() {
    if (!this.recorded) return;
    this.recorded.close();
    this.recorded = null;
    this.video.hidden = true;
    if (this.shown !== null) this.image.hidden = false;
    this.figure.dataset.player = 'pictures';
  }

  // The video from the frame at `at` (a recorded frame's time); it plays when `generation` still holds. False where
  // it could not start (the codec, nothing buffered in time): the pictures stay.
  async startVideo(at, generation, playing) {
    this.closeVideo();
    const cam = this.cam();
    const recorded = new RecordedVideo(this.video, cam, {
      onFrame: (ms) => {
        if (this.recorded === recorded) this.showVideoFrame(ms);
      },
      onUnsupported: () => {
        this.videoRefused.add(cam);
        if (this.recorded !== recorded) return;
        this.closeVideo();
        // The pictures play on where the video would have.
        if (playing && generation === this.generation) this.play(1);
      },
      onEnd: () => {},
    });
    this.recorded = recorded;
    const started = await recorded.start(at);
    if (this.recorded !== recorded) return false;
    if (!started) {
      this.figure.dataset.videoProblem = recorded.problem || 'nothing buffered';
      this.closeVideo();
      return false;
    }
    this.image.hidden = true;
    this.video.hidden = false;
    this.figure.dataset.player = 'video';
    if (playing && generation === this.generation) {
      this.video.playbackRate = Number(this.speed.value) || 1;
      this.video.play().catch(() => {});
    }
    return true;
  }

  // The frame the video shows now.
  showVideoFrame(ms) {
    if (ms === this.shown) return;
    this.shown = ms;
    this.hint.hidden = true;
    this.none.hidden = true;
    const text = `${dayText(ms)} ${clockText(ms)}.${String(Math.floor(ms % 1000)).padStart(3, '0')}`;
    this.time.textContent = text;
    this.time.dataset.frameTime = String(ms);
    this.hour = new Date(ms).getUTCHours();
    if (dayText(ms) !== this.day.value) {
      this.day.value = dayText(ms);
      this.loadDay(true);
    }
    this.draw();
  }

  // One frame either way from the one the step before it showed; a pause, play or seek drops the steps
  // still waiting.
  step(direction) {
    if (this.direction !== 0) this.pause();
    const generation = this.generation;
    const before = this.stepping;
    this.stepping = (async () => {
      await before;
      if (generation !== this.generation || this.shown === null) return;
      if (this.recorded) {
        // The video seeks to the neighbour frame appended; past what is appended, it starts again there.
        const recorded = this.recorded;
        const target = recorded.neighbour(this.shown, direction);
        if (target !== null) {
          await recorded.seekTo(target);
          return;
        }
        const frame = await this.fetchFrame(this.shown, direction > 0 ? 'next' : 'prev').catch(() => null);
        if (frame && generation === this.generation && this.recorded === recorded) {
          await this.startVideo(frame.time, generation, false);
        }
        return;
      }
      const frame = await this.fetchFrame(this.shown, direction > 0 ? 'next' : 'prev').catch(() => null);
      if (frame && generation === this.generation) await this.showFrame(frame, generation);
    })();
    return this.stepping;
  }

  play(direction) {
    this.pause();
    if (this.shown === null) return;
    if (direction > 0 && this.usesVideo()) {
      this.direction = direction;
      if (this.recorded && this.recorded.buffered(this.shown)) {
        this.video.playbackRate = Number(this.speed.value) || 1;
        this.video.play().catch(() => {});
      } else {
        this.startVideo(this.shown, this.generation, true);
      }
      return;
    }
    // Backwards a video does not play: the pictures go on from the frame shown.
    this.closeVideo();
    this.direction = direction;
    this.loop(this.generation, direction, Number(this.speed.value) || 1);
  }

  // The player's clock runs at `speed` from the shown frame. At 1x each frame is asked for once the one before
  // shows; faster, AHEAD requests run ahead of the clock, FRAME_WALL_MS of playing apart, so a frame is at
  // hand when the clock reaches it. A frame the clock has passed is shown at once and the clock keeps its
  // pace (frames are left out); a run of those says so.
  async loop(generation, direction, speed) {
    let anchorMedia = this.shown;
    let anchorWall = performance.now();
    const alive = () => generation === this.generation;
    const clockAt = (wall) => anchorMedia + direction * speed * (wall - anchorWall);
    const ahead = speed > 1 ? AHEAD : 1;
    const stride = speed * FRAME_WALL_MS;
    let asked = this.shown;
    const pending = [];
    const ask = () => {
      const clock = clockAt(performance.now());
      const at = direction > 0 ? Math.max(clock, asked + (ahead > 1 ? stride : 1))
        : Math.min(clock, asked - (ahead > 1 ? stride : 0));
      asked = at;
      pending.push(this.fetchFrame(at, direction > 0 ? 'at' : 'prev').catch(() => null));
    };
    let late = 0;
    let onTime = 0;
    while (alive()) {
      while (pending.length < ahead) ask();
      const frame = await pending.shift();
      if (!alive()) return;
      if (!frame) {
        if (direction > 0 && (await this.awaitRecording(alive))) {
          // Plays on from the frame shown, what came meanwhile at its own pace.
          pending.length = 0;
          asked = this.shown;
          anchorMedia = this.shown;
          anchorWall = performance.now();
          continue;
        }
        if (alive()) this.pause();
        return;
      }
      // Asked for twice (a clock between two frames): the one on screen stays.
      if (direction * (frame.time - this.shown) <= 0) continue;
      let now = performance.now();
      let early = direction * (frame.time - clockAt(now));
      if (early > GAP_MS) {
        anchorMedia = frame.time;
        anchorWall = now;
        asked = frame.time;
        early = 0;
      } else if (early > 0) {
        await sleep(Math.min(early / speed, LONGEST_WAIT_MS));
        if (!alive()) return;
        now = performance.now();
      }
      if (direction * (frame.time - asked) > 0) asked = frame.time;
      if (!(await this.showFrame(frame, generation))) continue;
      // Behind the clock this far: the frame came too late for its time.
      const behind = -direction * (frame.time - clockAt(now)) / speed;
      if (behind > LATE_MS) {
        onTime = 0;
        late += 1;
        if (late >= LATE_RUN) this.showSlow(true);
      } else {
        late = 0;
        onTime += 1;
        if (onTime >= LATE_RUN) this.showSlow(false);
      }
    }
  }

  // Whether the recording's end moves past the frame shown within a few looks: the minute being recorded plays
  // as it grows. False at an end that stays, or once `alive` says the play was paused or replaced.
  async awaitRecording(alive) {
    for (let look = 0; look < LIVE_LOOKS; look += 1) {
      await sleep(LIVE_LOOK_MS);
      if (!alive()) return false;
      const span = await requestJson(`/api/archive/${this.cam()}/span`).catch(() => null);
      if (!alive()) return false;
      if (span && typeof span.last === 'number' && this.shown !== null && span.last > this.shown) return true;
    }
    return false;
  }

  async downloadClip() {
    this.clipError.hidden = true;
    const from = localMs(this.day.value, this.clipFrom.value);
    const to = localMs(this.day.value, this.clipTo.value);
    let problem = '';
    if (Number.isNaN(from) || Number.isNaN(to) || to <= from) problem = 'The end must come after the start.';
    else if (to - from > CLIP_LIMIT_MS) problem = 'A clip is at most 60 minutes long.';
    if (problem) {
      this.clipError.textContent = t(problem);
      this.clipError.hidden = false;
      return;
    }
    if (this.clipRunning) return;
    // The clip comes whole before it is saved: a refusal (the client busy with other clips) can be said here.
    const stamp = this.clipStamp.checked ? 1 : 0;
    const kind = this.standard() ? 'mp4' : 'avi';
    const button = document.getElementById('clip-download');
    this.clipRunning = true;
    button.disabled = true;
    try {
      const response = await request(`/api/archive/${this.cam()}/clip.${kind}?from=${from}&to=${to}&stamp=${stamp}`,
        { deadlineMs: CLIP_DEADLINE_MS });
      download(await response.blob(), `cam${this.cam()}_${fileStamp(from)}.${kind}`);
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) return;
      let text = 'The clip could not be made.';
      if (error instanceof ApiError && error.code === 'busy') {
        text = 'The client is busy with other clips. Try again in a moment.';
      } else if (error instanceof ApiError && error.code === 'none') {
        text = 'No recording at this time.';
      } else if (error instanceof ApiError && error.code === 'reading') {
        text = error.text || text;
      }
      this.clipError.textContent = t(text);
      this.clipError.dataset.code = error instanceof ApiError ? error.code : 'failed';
      this.clipError.hidden = false;
    } finally {
      this.clipRunning = false;
      button.disabled = false;
    }
  }
}

