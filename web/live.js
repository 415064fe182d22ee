// The live grid: a standard camera's tile plays the camera's own stream through Media Source Extensions where
// the browser plays its codec; every other tile pulls its camera's newest JPEG, one request at a time, so that
// sixteen tiles share the browser's few connections to the client with everything else the page asks.
import {
  ApiError, PictureSlot, cameraName, download, fileStamp, openStream, request, requestJson, sleep, t,
} from './api.js';

const RETRY_MS = 2000;
const GRID_PAUSE_MS = 100;
// A video tile holds a connection: four, the live streams an account may hold, leave the browser's other two of
// six to the page's requests. Further standard tiles show JPEG pictures.
const VIDEO_TILES = 4;
// No byte of a live video this long: the tile says it stalled (the stream goes on when the camera does).
const STALL_MS = 2000;
// How long "resumed" stays in the caption.
const RESUMED_MS = 3000;
// Near live: behind the newest frame by more than LAG_JUMP_S the tile jumps to it, by more than LAG_NUDGE_S it
// plays a little faster; what was played more than KEEP_S ago leaves the buffer.
const LAG_JUMP_S = 1.5;
const LAG_NUDGE_S = 0.5;
const LIVE_EDGE_S = 0.1;
const KEEP_S = 10;

// ManagedMediaSource where the browser has it (iPhones with iOS 17.1 and later), else MediaSource.
function mediaSourceClass() {
  return window.ManagedMediaSource || window.MediaSource || null;
}

export class LiveView {
  constructor() {
    this.grid = document.getElementById('grid');
    this.layout = document.getElementById('layout');
    this.prev = document.getElementById('page-prev');
    this.next = document.getElementById('page-next');
    this.pageInfo = document.getElementById('page-info');
    this.back = document.getElementById('back-to-grid');
    this.snapshot = document.getElementById('snapshot');
    this.noCameras = document.getElementById('no-cameras');
    this.cameras = [];
    this.page = 0;
    this.single = null; // the camera shown at full size, or null for the grid
    this.generation = 0; // bumped to end every tile's loop
    this.tiles = [];

    this.layout.addEventListener('change', () => {
      this.page = 0;
      this.render();
    });
    this.prev.addEventListener('click', () => this.turn(-1));
    this.next.addEventListener('click', () => this.turn(1));
    this.back.addEventListener('click', () => {
      this.single = null;
      this.render();
    });
    this.snapshot.addEventListener('click', () => this.saveSnapshot());
  }

  async start() {
    this.stop();
    try {
      this.cameras = await requestJson('/api/cameras');
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) return;
      this.cameras = [];
    }
    if (!Array.isArray(this.cameras)) this.cameras = [];
    this.render();
  }

  stop() {
    this.generation += 1;
    for (const tile of this.tiles) tile.release();
    this.tiles = [];
    this.grid.replaceChildren();
  }

  perPage() {
    return this.single !== null ? 1 : Number(this.layout.value);
  }

  turn(step) {
    const pages = Math.max(1, Math.ceil(this.cameras.length / this.perPage()));
    this.page = (this.page + step + pages) % pages;
    this.render();
  }

  render() {
    this.stop();
    const generation = this.generation;
    const single = this.single !== null;
    const perPage = this.perPage();
    const pages = Math.max(1, Math.ceil(this.cameras.length / perPage));
    if (this.page >= pages) this.page = 0;
    const shown = single
      ? this.cameras.filter((camera) => camera.cam === this.single)
      : this.cameras.slice(this.page * perPage, (this.page + 1) * perPage);

    this.grid.className = `grid layout-${single ? 1 : perPage}${single ? ' single' : ''}`;
    this.noCameras.hidden = this.cameras.length !== 0;
    this.layout.disabled = single;
    this.prev.hidden = this.next.hidden = single || pages < 2;
    this.pageInfo.hidden = single || pages < 2;
    this.pageInfo.textContent = `${this.page + 1} / ${pages}`;
    this.back.hidden = !single;
    this.snapshot.hidden = !single;

    let videos = 0;
    for (const camera of shown) {
      const video = camera.standard === true && videos < VIDEO_TILES && mediaSourceClass() !== null;
      if (video) videos += 1;
      const tile = new Tile(camera, single, video);
      tile.button.addEventListener('click', () => {
        this.single = single ? null : camera.cam;
        this.render();
      });
      this.grid.append(tile.element);
      this.tiles.push(tile);
      tile.run(() => generation === this.generation);
    }
  }

  async saveSnapshot() {
    const tile = this.tiles[0];
    if (!tile) return;
    // A video tile's picture is the frame it shows, drawn and saved as a JPEG.
    const blob = tile.element.dataset.video === 'playing' ? await tile.videoPicture() : tile.blob;
    const time = tile.element.dataset.video === 'playing' ? tile.videoTime() : tile.frameTime;
    if (blob) download(blob, `cam${tile.camera.cam}_${fileStamp(time)}.jpg`);
  }
}

class Tile {
  constructor(camera, full, video) {
    this.camera = camera;
    this.full = full;
    this.video = video; // a standard camera's tile that tries the video first
    this.stream = null; // the live video's fetch, while there is one
    this.origin = 0; // the live video's time 0 in local milliseconds
    this.blob = null;
    this.frameTime = 0;

    this.element = document.createElement('figure');
    this.element.className = 'tile';
    this.element.dataset.cam = String(camera.cam);
    this.button = document.createElement('button');
    this.button.type = 'button';
    this.button.className = 'tile-button';
    this.button.setAttribute('aria-label', cameraName(camera));
    this.image = document.createElement('img');
    this.image.alt = cameraName(camera);
    this.image.hidden = true;
    this.slot = new PictureSlot(this.image);
    this.none = document.createElement('p');
    this.none.className = 'no-picture';
    this.none.textContent = t('No picture');
    this.none.hidden = true;
    this.player = document.createElement('video');
    this.player.muted = true;
    this.player.playsInline = true;
    this.player.autoplay = true;
    this.player.disableRemotePlayback = true;
    this.player.hidden = true;
    this.button.append(this.image, this.player, this.none);
    const caption = document.createElement('figcaption');
    caption.textContent = cameraName(camera);
    this.note = document.createElement('span');
    this.note.className = 'tile-note';
    caption.append(this.note);
    this.element.append(this.button, caption);
  }

  // The caption's note after the camera's name; empty: none.
  say(text) {
    this.note.textContent = text ? ` · ${text}` : '';
  }

  // `text`: the client's own word why, where it gave one (its bounds on what an account holds).
  showNone(text = '') {
    this.image.hidden = true;
    this.none.textContent = text || t('No picture');
    this.none.hidden = false;
    this.element.dataset.picture = 'none';
  }

  async run(alive) {
    if (this.video) {
      const why = await this.runVideo(alive);
      if (!why || !alive()) return;
      this.say(why);
      this.element.dataset.path = 'jpeg';
    }
    await this.runPictures(alive);
  }

  // The camera's stream played until the tile ends; the reason to show JPEG pictures instead, when the browser
  // cannot play the codec or the account holds all the live streams it may.
  async runVideo(alive) {
    const size = this.full ? 'full' : 'half';
    this.element.dataset.path = 'video';
    while (alive()) {
      try {
        const stream = await openStream(`/api/live/${this.camera.cam}.mp4?size=${size}`);
        this.stream = stream;
        if (!alive()) {
          stream.abort();
          return '';
        }
        const codecs = stream.response.headers.get('X-Video-Codecs') || '';
        this.origin = Number(stream.response.headers.get('X-Video-Origin')) || 0;
        const type = `video/mp4; codecs="${codecs}"`;
        const Source = mediaSourceClass();
        if (!codecs || !Source || !Source.isTypeSupported(type)) {
          stream.abort();
          const codec = codecs.startsWith('hvc1') || codecs.startsWith('hev1') ? 'H.265' : codecs || '?';
          return `${t('JPEG pictures: this browser does not play')} ${codec}`;
        }
        await this.play(stream, Source, type, alive);
      } catch (error) {
        if (error instanceof ApiError && error.status === 401) return '';
        if (error instanceof ApiError && (error.status === 429 || error.status === 503)) {
          return t('JPEG pictures: the account holds all the live streams it may');
        }
      } finally {
        if (this.stream) this.stream.abort();
        this.stream = null;
      }
      if (!alive()) return '';
      this.showStalled();
      await sleep(RETRY_MS);
    }
    return '';
  }

  // The shown frame's local milliseconds: the stream's time 0 (X-Video-Origin) and the video's time.
  videoTime() {
    return this.origin + Math.round(this.player.currentTime * 1000);
  }

  // The frame the video shows as a JPEG; null while it shows none.
  videoPicture() {
    const { videoWidth: width, videoHeight: height } = this.player;
    if (!width || !height) return Promise.resolve(null);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    canvas.getContext('2d').drawImage(this.player, 0, 0, width, height);
    return new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.92));
  }

  showStalled() {
    if (this.element.dataset.video === 'stalled') return;
    this.element.dataset.video = 'stalled';
    this.element.dataset.stalls = String(Number(this.element.dataset.stalls || 0) + 1);
    this.say(t('Stalled'));
  }

  showPlaying() {
    if (this.element.dataset.video === 'playing') return;
    const resumed = this.element.dataset.video === 'stalled';
    this.element.dataset.video = 'playing';
    this.element.dataset.picture = 'shown';
    this.none.hidden = true;
    this.player.hidden = false;
    this.say(resumed ? t('Resumed') : '');
    if (resumed) {
      setTimeout(() => {
        if (this.element.dataset.video === 'playing') this.say('');
      }, RESUMED_MS);
    }
  }

  // One answer of the live video into a new media source: an init segment, a fragment a frame, a new init segment
  // where the camera's parameter sets or session change, which the same source buffer takes.
  async play(stream, Source, type, alive) {
    const source = new Source();
    const url = URL.createObjectURL(source);
    this.player.src = url;
    try {
      await new Promise((resolve, reject) => {
        source.addEventListener('sourceopen', resolve, { once: true });
        setTimeout(() => reject(new Error('sourceopen')), STALL_MS * 5);
      });
      const buffer = source.addSourceBuffer(type);
      const reader = stream.response.body.getReader();
      let stallTimer = null;
      const watch = () => {
        clearTimeout(stallTimer);
        stallTimer = setTimeout(() => this.showStalled(), STALL_MS);
      };
      watch();
      try {
        while (alive()) {
          const { value, done } = await reader.read();
          if (done || !alive()) break;
          watch();
          await this.append(buffer, value);
          this.keepNearLive(buffer);
          if (this.player.readyState >= 2) this.showPlaying();
        }
      } finally {
        clearTimeout(stallTimer);
        reader.cancel().catch(() => {});
      }
    } finally {
      this.player.removeAttribute('src');
      this.player.load();
      URL.revokeObjectURL(url);
    }
  }

  async append(buffer, bytes) {
    const done = () => new Promise((resolve, reject) => {
      buffer.addEventListener('updateend', resolve, { once: true });
      buffer.addEventListener('error', () => reject(new Error('append')), { once: true });
    });
    if (buffer.updating) await done();
    const appended = done();
    buffer.appendBuffer(bytes);
    await appended;
    // What was played long ago goes, so the buffer stays small however long the tile plays.
    const ranges = buffer.buffered;
    if (ranges.length > 0 && this.player.currentTime - ranges.start(0) > KEEP_S * 2) {
      const removed = done();
      buffer.remove(0, this.player.currentTime - KEEP_S);
      await removed;
    }
  }

  // A small buffer: a jump to the newest frame when far behind (or in a gap left by a skip or a reconnection),
  // a slightly faster rate when a little behind.
  keepNearLive(buffer) {
    const ranges = buffer.buffered;
    if (ranges.length === 0) return;
    const end = ranges.end(ranges.length - 1);
    const now = this.player.currentTime;
    let inside = false;
    for (let i = 0; i < ranges.length; i += 1) inside ||= now >= ranges.start(i) && now <= ranges.end(i);
    const lag = end - now;
    if (!inside || lag > LAG_JUMP_S) {
      const last = ranges.start(ranges.length - 1);
      this.player.currentTime = Math.max(last, end - LIVE_EDGE_S);
      this.player.playbackRate = 1;
    } else {
      this.player.playbackRate = lag > LAG_NUDGE_S ? 1.1 : 1;
    }
    if (this.player.paused) this.player.play().catch(() => {});
  }

  async runPictures(alive) {
    const size = this.full ? 'full' : 'half';
    while (alive()) {
      try {
        const response = await request(`/api/live/${this.camera.cam}.jpg?size=${size}`);
        const blob = await response.blob();
        if (!alive()) return;
        await this.show(blob, Number(response.headers.get('X-Frame-Time')) || 0);
        await sleep(this.full ? 0 : GRID_PAUSE_MS);
      } catch (error) {
        if (error instanceof ApiError && error.status === 401) return;
        if (!alive()) return;
        this.showNone(error instanceof ApiError && error.code === 'busy' ? error.text : '');
        await sleep(RETRY_MS);
      }
    }
  }

  async show(blob, frameTime) {
    if (!(await this.slot.show(blob))) throw new Error('picture');
    this.none.hidden = true;
    this.blob = blob;
    this.frameTime = frameTime;
    this.element.dataset.picture = 'shown';
    this.element.dataset.frameTime = String(frameTime);
  }

  release() {
    this.slot.release();
    if (this.stream) this.stream.abort();
    this.stream = null;
  }
}
