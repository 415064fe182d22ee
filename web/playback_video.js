// A standard camera's recordings in a <video> through Media Source Extensions: the client streams the frames as
// recorded, as fragmented MP4 (/api/archive/N/play.mp4), and the browser's own decoder shows them. This module
// reads the stream's boxes as they come (the frames' times and key flags from each moof, the codec from the init
// segment), feeds a SourceBuffer a bounded way ahead of the playing position and drops what lies well behind it.
import { ApiError, request } from './api.js';

const MINUTE_MS = 60000;
const DAY_MS = 86400000;
// Each request streams at most this much recording; the next goes on from the last key frame appended.
const SECTION_MS = 10 * MINUTE_MS;
// Buffered this far ahead of the playing position (in recorded time) the page stops reading: the server's writes
// wait, and after its stall bound it ends the stream, which the next section picks up.
const AHEAD_MS = 60000;
const BEHIND_MS = 30000;
const WATCH_MS = 250;
// A box larger than this is no box of the client's: the stream is dropped.
const MOST_BOX = 80 << 20;
// A seek lands this far past a frame's time: the frame shown is then that one, whatever the rounding of times.
const LAND_S = 0.0002;

function u32(bytes, at) {
  return ((bytes[at] << 24) >>> 0) + (bytes[at + 1] << 16) + (bytes[at + 2] << 8) + bytes[at + 3];
}

function typeOf(bytes, at) {
  return String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
}

// The children of a box's content [from, to): [type, start, end] each.
function children(bytes, from, to) {
  const found = [];
  for (let at = from; at + 8 <= to;) {
    const size = u32(bytes, at);
    if (size < 8 || at + size > to) break;
    found.push([typeOf(bytes, at), at, at + size]);
    at += size;
  }
  return found;
}

function child(bytes, from, to, path) {
  let range = [from, to];
  for (const type of path) {
    const box = children(bytes, range[0], range[1]).find((c) => c[0] === type);
    if (!box) return null;
    range = [box[1] + 8, box[2]];
  }
  return range;
}

const hex2 = (n) => n.toString(16).padStart(2, '0');

// The MIME type with codecs of an init segment (ftyp and moov), from its avcC or hvcC; '' when neither is there.
export function mimeOf(bytes) {
  const stsd = child(bytes, 0, bytes.length, ['moov', 'trak', 'mdia', 'minf', 'stbl', 'stsd']);
  if (!stsd) return '';
  // stsd: version and flags, entry count, then the sample entry: 78 bytes of its own before its boxes.
  const entry = children(bytes, stsd[0] + 8, stsd[1])[0];
  if (!entry) return '';
  const config = children(bytes, entry[1] + 8 + 78, entry[2]).find((c) => c[0] === 'avcC' || c[0] === 'hvcC');
  if (!config) return '';
  const at = config[1] + 8;
  if (config[0] === 'avcC') {
    return `video/mp4; codecs="avc1.${hex2(bytes[at + 1])}${hex2(bytes[at + 2])}${hex2(bytes[at + 3])}"`;
  }
  const space = ['', 'A', 'B', 'C'][bytes[at + 1] >> 6];
  const tier = (bytes[at + 1] & 0x20) ? 'H' : 'L';
  let compat = u32(bytes, at + 2);
  let reversed = 0;
  for (let i = 0; i < 32; i += 1) {
    reversed = ((reversed << 1) | (compat & 1)) >>> 0;
    compat >>>= 1;
  }
  const constraints = [...bytes.subarray(at + 6, at + 12)];
  while (constraints.length > 0 && constraints[constraints.length - 1] === 0) constraints.pop();
  const tail = constraints.map((b) => `.${b.toString(16).toUpperCase()}`).join('');
  const level = bytes[at + 12];
  return `video/mp4; codecs="hvc1.${space}${bytes[at + 1] & 0x1f}.${reversed.toString(16)}.${tier}${level}${tail}"`;
}

// The time scale of an init segment's track.
function timescaleOf(bytes) {
  const mdhd = child(bytes, 0, bytes.length, ['moov', 'trak', 'mdia', 'mdhd']);
  if (!mdhd) return 90000;
  return u32(bytes, mdhd[0] + (bytes[mdhd[0]] === 1 ? 20 : 12));
}

// The frames of a moof: [time in ticks, key] each.
function framesOf(bytes, from, to) {
  const tfdt = child(bytes, from, to, ['traf', 'tfdt']);
  const trun = child(bytes, from, to, ['traf', 'trun']);
  if (!tfdt || !trun) return [];
  const wide = bytes[tfdt[0]] === 1;
  let tick = wide ? u32(bytes, tfdt[0] + 4) * 2 ** 32 + u32(bytes, tfdt[0] + 8) : u32(bytes, tfdt[0] + 4);
  const flags = u32(bytes, trun[0]) & 0xffffff;
  const count = u32(bytes, trun[0] + 4);
  let at = trun[0] + 8 + (flags & 1 ? 4 : 0) + (flags & 4 ? 4 : 0);
  const frames = [];
  for (let i = 0; i < count && at <= trun[1]; i += 1) {
    const duration = flags & 0x100 ? u32(bytes, at) : 0;
    if (flags & 0x100) at += 4;
    if (flags & 0x200) at += 4;
    const sampleFlags = flags & 0x400 ? u32(bytes, at) : 0;
    if (flags & 0x400) at += 4;
    if (flags & 0x800) at += 4;
    frames.push([tick, (sampleFlags & 0x10000) === 0]);
    tick += duration;
  }
  return frames;
}

// Whether this browser has Media Source Extensions at all.
export function mediaSourceClass() {
  return window.ManagedMediaSource || window.MediaSource || null;
}

export class RecordedVideo {
  // `onFrame(ms)` after each seek and as the video plays: the recorded frame on screen; `onUnsupported(mime)` when
  // the browser cannot play the stream's codec; `onEnd()` when nothing more is recorded after what was appended.
  constructor(video, camera, { onFrame, onUnsupported, onEnd }) {
    this.video = video;
    this.camera = camera;
    this.onFrame = onFrame;
    this.onUnsupported = onUnsupported;
    this.onEnd = onEnd;
    this.frames = []; // [local ms, key] of what is appended, in time order
    this.closed = false;
    this.reader = null;
    this.buffer = null;
    this.mime = '';
    this.appending = Promise.resolve();
    this.problem = ''; // what stopped the last section, for the page's state
    this.target = -Infinity; // the frame of the last seek
    const Source = mediaSourceClass();
    this.source = new Source();
    // ManagedMediaSource plays only where the page gives up remote playback.
    video.disableRemotePlayback = true;
    this.url = URL.createObjectURL(this.source);
    video.src = this.url;
    this.opened = new Promise((resolve) => this.source.addEventListener('sourceopen', resolve, { once: true }));
    this.watcher = setInterval(() => this.watch(), WATCH_MS);
    this.video.addEventListener('timeupdate', this.timeUpdate = () => this.tellFrame());
    this.video.addEventListener('seeked', this.seekedUpdate = () => this.tellFrame());
  }

  close() {
    this.closed = true;
    clearInterval(this.watcher);
    this.video.removeEventListener('timeupdate', this.timeUpdate);
    this.video.removeEventListener('seeked', this.seekedUpdate);
    if (this.reader) this.reader.cancel().catch(() => {});
    this.video.pause();
    this.video.removeAttribute('src');
    this.video.load();
    URL.revokeObjectURL(this.url);
  }

  // Plays from the frame at `at` (a recorded frame's time): its stream from the key frame before it is fetched, and
  // the video seeks to it once it is buffered. True once the frame is on screen.
  async start(at) {
    // Times run from a day before the first asked: a step or play back before it stays positive.
    this.base = at - DAY_MS;
    this.feed(at);
    return this.seekTo(at);
  }

  seconds(ms) {
    return (ms - this.base) / 1000;
  }

  // The recorded frame at the playing position: the last one at or before it.
  frameAt(seconds) {
    const ms = seconds * 1000 + this.base + LAND_S * 1000;
    let low = 0;
    let high = this.frames.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (this.frames[mid][0] <= ms) low = mid + 1;
      else high = mid;
    }
    return low > 0 ? this.frames[low - 1][0] : null;
  }

  tellFrame() {
    if (this.closed) return;
    const ms = this.frameAt(this.video.currentTime);
    if (ms !== null) this.onFrame(ms);
  }

  buffered(ms) {
    const s = this.seconds(ms);
    const ranges = this.video.buffered;
    for (let i = 0; i < ranges.length; i += 1) if (s >= ranges.start(i) && s < ranges.end(i)) return true;
    return false;
  }

  // Seeks to the frame at `ms` once it is buffered (within `patienceMs`); whether it got there.
  async seekTo(ms, patienceMs = 30000) {
    // What is buffered counts from here until the video gets there.
    this.target = ms;
    const deadline = performance.now() + patienceMs;
    while (!this.closed && !this.buffered(ms)) {
      if (performance.now() > deadline || this.ended) return false;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    if (this.closed) return false;
    const seeked = new Promise((resolve) => this.video.addEventListener('seeked', resolve, { once: true }));
    this.video.currentTime = this.seconds(ms) + LAND_S;
    await seeked;
    this.onFrame(ms);
    return true;
  }

  // The recorded frame after (1) or before (-1) the one at `ms` among those appended; null when there is none.
  neighbour(ms, direction) {
    const at = this.frames.findIndex((frame) => frame[0] === ms);
    if (at < 0) return null;
    const next = this.frames[at + direction];
    return next && this.buffered(next[0]) ? next[0] : null;
  }

  // Reads the sections one after the other from `at` until the recording ends or the player closes.
  async feed(at) {
    let from = at;
    let lastEnd = null;
    while (!this.closed) {
      const to = from + SECTION_MS;
      let response;
      try {
        response = await request(`/api/archive/${this.camera}/play.mp4?from=${Math.round(from)}&to=${Math.round(to)}`);
      } catch (error) {
        this.problem = String(error && error.message ? error.message : error);
        if (!(error instanceof ApiError) || error.status === 404) this.finish();
        else if (!this.closed) setTimeout(() => this.feed(from), 2000);
        return;
      }
      const count = this.frames.length;
      await this.readSection(response);
      if (this.closed) return;
      const last = this.frames.length > 0 ? this.frames[this.frames.length - 1][0] : null;
      // Nothing past what the section before gave: the recording's end.
      if (last === null || (lastEnd !== null && last <= lastEnd) || this.frames.length === count) {
        this.finish();
        return;
      }
      lastEnd = last;
      // The next section starts at the last key frame appended: what was appended from it goes.
      const key = [...this.frames].reverse().find((frame) => frame[1]);
      if (!key) {
        this.finish();
        return;
      }
      if (key[0] <= from) {
        from = to;
        continue;
      }
      await this.removeFrom(key[0]);
      from = key[0];
    }
  }

  finish() {
    this.ended = true;
    if (this.onEnd && !this.closed) this.onEnd();
  }

  async removeFrom(ms) {
    this.frames = this.frames.filter((frame) => frame[0] < ms);
    await this.queue(() => this.buffer.remove(this.seconds(ms), Infinity));
  }

  // Runs one SourceBuffer change after those before it, waiting for its end.
  queue(change) {
    this.appending = this.appending.then(() => new Promise((resolve, reject) => {
      if (this.closed || !this.buffer) {
        resolve();
        return;
      }
      this.buffer.addEventListener('updateend', () => resolve(), { once: true });
      this.buffer.addEventListener('error', () => reject(new Error('append')), { once: true });
      try {
        change();
      } catch (error) {
        reject(error);
      }
    }));
    return this.appending;
  }

  async readSection(response) {
    this.reader = response.body.getReader();
    let held = new Uint8Array(0);
    let init = null; // ftyp, held until its moov
    let scale = 90000;
    try {
      for (;;) {
        const { done, value } = await this.reader.read();
        if (done || this.closed) return;
        const joined = new Uint8Array(held.length + value.length);
        joined.set(held);
        joined.set(value, held.length);
        held = joined;
        // Each whole box in turn; a moof waits for its mdat, so the two go in together.
        for (;;) {
          if (held.length < 8) break;
          const size = u32(held, 0);
          if (size < 8 || size > MOST_BOX) throw new Error('a broken stream');
          if (held.length < size) break;
          const type = typeOf(held, 0);
          let end = size;
          if (type === 'moof') {
            if (held.length < size + 8) break;
            end = size + u32(held, size);
            if (end > MOST_BOX || held.length < end) break;
          }
          const box = held.slice(0, end);
          held = held.slice(end);
          if (type === 'ftyp') {
            init = box;
          } else if (type === 'moov') {
            const segment = new Uint8Array((init ? init.length : 0) + box.length);
            if (init) segment.set(init);
            segment.set(box, init ? init.length : 0);
            if (!(await this.takeInit(segment))) return;
            scale = timescaleOf(segment) || 90000;
          } else if (type === 'moof') {
            // Ticks of a scale of whole milliseconds are divided once: tick * 1000 would pass 2^53.
            const perMs = scale % 1000 === 0 ? scale / 1000 : 0;
            const msOf = (tick) => (perMs ? tick / perMs : (tick / scale) * 1000);
            const frames = framesOf(box, 8, size).map(([tick, key]) => [msOf(tick), key]);
            await this.queue(() => this.buffer.appendBuffer(box));
            for (const frame of frames) {
              const last = this.frames[this.frames.length - 1];
              if (!last || frame[0] > last[0]) this.frames.push(frame);
            }
            await this.holdBack();
          }
        }
      }
    } catch (error) {
      // A stream cut short (its stall bound, a closed page): the next section goes on from its last key frame.
      this.problem = String(error && error.message ? error.message : error);
    } finally {
      this.reader = null;
    }
  }

  // A stretch's init segment: the SourceBuffer is made for the first, and takes each further one (a new
  // configuration of the same codec, or another codec where the browser can change to it).
  async takeInit(segment) {
    const mime = mimeOf(segment);
    const Source = mediaSourceClass();
    if (!mime || !Source.isTypeSupported(mime)) {
      this.onUnsupported(mime);
      return false;
    }
    await this.opened;
    if (this.closed) return false;
    if (!this.buffer) {
      this.buffer = this.source.addSourceBuffer(mime);
      this.buffer.mode = 'segments';
      this.buffer.timestampOffset = -this.base / 1000;
    } else if (mime !== this.mime && typeof this.buffer.changeType === 'function') {
      this.buffer.changeType(mime);
    }
    this.mime = mime;
    await this.queue(() => this.buffer.appendBuffer(segment));
    return true;
  }

  // Waits while the buffer reaches far enough ahead of the playing position.
  async holdBack() {
    for (;;) {
      if (this.closed || this.frames.length === 0) return;
      const playing = Math.max(this.video.currentTime * 1000 + this.base, this.target);
      const ahead = this.frames[this.frames.length - 1][0] - playing;
      if (ahead < AHEAD_MS) return;
      await new Promise((resolve) => setTimeout(resolve, WATCH_MS));
    }
  }

  // Drops what lies well behind, and passes a gap in the recording at once.
  watch() {
    if (this.closed || !this.buffer || this.buffer.updating) return;
    const now = this.video.currentTime;
    const ranges = this.video.buffered;
    if (ranges.length > 0 && ranges.start(0) < now - BEHIND_MS / 1000) {
      const until = now - BEHIND_MS / 1000;
      this.frames = this.frames.filter((frame) => this.seconds(frame[0]) >= until);
      this.queue(() => this.buffer.remove(0, until)).catch(() => {});
      return;
    }
    if (this.video.paused) return;
    for (let i = 0; i + 1 < ranges.length; i += 1) {
      if (now >= ranges.end(i) - 0.1 && now < ranges.start(i + 1)) {
        this.video.currentTime = ranges.start(i + 1) + LAND_S;
        return;
      }
    }
  }
}
