// The live grid: each tile pulls its camera's newest JPEG, one request at a time, so that sixteen tiles
// share the browser's few connections to the client with everything else the page asks.
import { ApiError, PictureSlot, cameraName, download, fileStamp, request, requestJson, sleep, t } from './api.js';

const RETRY_MS = 2000;
const GRID_PAUSE_MS = 100;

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

    for (const camera of shown) {
      const tile = new Tile(camera, single);
      tile.button.addEventListener('click', () => {
        this.single = single ? null : camera.cam;
        this.render();
      });
      this.grid.append(tile.element);
      this.tiles.push(tile);
      tile.run(() => generation === this.generation);
    }
  }

  saveSnapshot() {
    const tile = this.tiles[0];
    if (tile && tile.blob) download(tile.blob, `cam${tile.camera.cam}_${fileStamp(tile.frameTime)}.jpg`);
  }
}

class Tile {
  constructor(camera, full) {
    this.camera = camera;
    this.full = full;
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
    this.button.append(this.image, this.none);
    const caption = document.createElement('figcaption');
    caption.textContent = cameraName(camera);
    this.element.append(this.button, caption);
  }

  // `text`: the client's own word why, where it gave one (its bounds on what an account holds).
  showNone(text = '') {
    this.image.hidden = true;
    this.none.textContent = text || t('No picture');
    this.none.hidden = false;
    this.element.dataset.picture = 'none';
  }

  async run(alive) {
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
  }
}
