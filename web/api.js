// The client's HTTP interface: every request has a deadline, and an answer that says the session is gone
// sends the page back to its login form.

const DEFAULT_DEADLINE_MS = 15000;

// The session's secret, given by the login's answer. The cookie alone acts for nobody: a page of another port of
// this host can set the cookie (a browser keeps cookies apart by host, not by port) but cannot read this page's
// storage. The session storage holds it, kept per origin and per tab, gone with the tab. Every request of the
// page, pictures and clips included, is a fetch() whose answer the page shows from a blob, so the secret goes in
// a header of each one and never into a URL, where logs, the history and a Referer would keep it.
const SECRET_KEY = 'kd-session-secret';
const SECRET_HEADER = 'X-KD-Session-Secret';

// Session storage is one tab's: the page's other tabs (the same origin, so no page of another port) hand theirs
// to a new tab over a broadcast channel, and a login in one tab, which replaced the cookie of them all, gives
// every tab its secret.
const channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('kd-session') : null;
const ASK_WAIT_MS = 300;

function store(value) {
  try {
    if (typeof value === 'string' && value !== '') sessionStorage.setItem(SECRET_KEY, value);
    else sessionStorage.removeItem(SECRET_KEY);
  } catch {
    // Storage refused (a private window's quota): the session then answers as logged out.
  }
}

export function keepSecret(value) {
  store(value);
  if (channel && typeof value === 'string' && value !== '') channel.postMessage({ secret: value });
}

if (channel) {
  channel.onmessage = (event) => {
    const message = event.data;
    if (!message || typeof message !== 'object') return;
    if (message.ask === true) {
      const held = secret();
      if (held) channel.postMessage({ secret: held });
    } else if (typeof message.secret === 'string' && message.secret !== '') {
      store(message.secret);
    }
  };
}

// A tab without a secret asks the page's other tabs for theirs, a moment at most.
export async function recallSecret() {
  if (secret() || !channel) return;
  await new Promise((resolve) => {
    const timer = setTimeout(done, ASK_WAIT_MS);
    function done() {
      clearTimeout(timer);
      channel.removeEventListener('message', heard);
      resolve();
    }
    function heard(event) {
      if (event.data && typeof event.data.secret === 'string' && event.data.secret !== '') done();
    }
    channel.addEventListener('message', heard);
    channel.postMessage({ ask: true });
  });
}

function secret() {
  try {
    return sessionStorage.getItem(SECRET_KEY) || '';
  } catch {
    return '';
  }
}

let onLoggedOut = () => {};
let texts = {};

export function setLoggedOutHandler(handler) {
  onLoggedOut = handler;
}

export class ApiError extends Error {
  constructor(status, code, text) {
    super(code || `HTTP ${status}`);
    this.status = status;
    this.code = code;
    this.text = text;
  }
}

// A browser opens up to six connections to a server, and each server of the client serves 32 at once to accounts
// below Administrator: a page that holds two at most leaves room for sixteen viewers.
const MOST_AT_ONCE = 2;
let running = 0;
const waiting = [];

function acquire(signal) {
  if (running < MOST_AT_ONCE) {
    running += 1;
    return Promise.resolve();
  }
  return new Promise((resolve, reject) => {
    const entry = { resolve };
    waiting.push(entry);
    signal.addEventListener('abort', () => {
      const at = waiting.indexOf(entry);
      if (at >= 0) {
        waiting.splice(at, 1);
        reject(new DOMException('Aborted', 'AbortError'));
      }
    }, { once: true });
  });
}

function release() {
  const next = waiting.shift();
  if (next) next.resolve();
  else running -= 1;
}

// The error of an answer that is not ok, sent with the secret `held`; 401 {"error":"login"} ends the page's session.
async function refusal(response, held) {
  let code = '';
  let text = '';
  try {
    const answer = await response.json();
    code = typeof answer.error === 'string' ? answer.error : '';
    text = typeof answer.text === 'string' ? answer.text : '';
  } catch {
    // Not JSON: the status alone says what went wrong.
  }
  if (response.status === 401 && code === 'login') {
    // Unless a login since this request was sent gave a new one.
    if (secret() === held) keepSecret('');
    onLoggedOut();
  }
  return new ApiError(response.status, code, text);
}

// fetch() bounded by a deadline, the wait for a connection included; an answer 401 {"error":"login"} ends the
// page's session.
export async function request(path, { method = 'GET', body, deadlineMs = DEFAULT_DEADLINE_MS, signal } = {}) {
  const timeout = new AbortController();
  const timer = setTimeout(() => timeout.abort(), deadlineMs);
  const relay = () => timeout.abort();
  if (signal) signal.addEventListener('abort', relay, { once: true });
  let acquired = false;
  try {
    await acquire(timeout.signal);
    acquired = true;
    const held = secret();
    const response = await fetch(path, {
      method,
      body,
      headers: held ? { [SECRET_HEADER]: held } : {},
      credentials: 'same-origin',
      cache: 'no-store',
      signal: timeout.signal,
    });
    if (!response.ok) throw await refusal(response, held);
    return response;
  } finally {
    if (acquired) release();
    clearTimeout(timer);
    if (signal) signal.removeEventListener('abort', relay);
  }
}

// A stream that lasts (a live video): fetch() with the session's secret, outside the page's two requests at
// once, since it holds its connection. The deadline bounds the wait for its head; `signal` ends it.
export async function openStream(path, { signal, deadlineMs = DEFAULT_DEADLINE_MS } = {}) {
  const timeout = new AbortController();
  const timer = setTimeout(() => timeout.abort(), deadlineMs);
  const relay = () => timeout.abort();
  if (signal) signal.addEventListener('abort', relay, { once: true });
  const held = secret();
  try {
    const response = await fetch(path, {
      headers: held ? { [SECRET_HEADER]: held } : {},
      credentials: 'same-origin',
      cache: 'no-store',
      signal: timeout.signal,
    });
    if (!response.ok) throw await refusal(response, held);
    return { response, abort: () => timeout.abort() };
  } catch (error) {
    timeout.abort();
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

export async function requestJson(path, options) {
  const response = await request(path, options);
  return response.json();
}

// The translations of web/texts.txt in the language the browser asks for; English where one is missing.
export async function loadTexts() {
  try {
    const answer = await requestJson('/api/texts');
    if (answer && typeof answer.texts === 'object' && answer.texts !== null) texts = answer.texts;
    if (answer && typeof answer.lang === 'string') document.documentElement.dataset.lang = answer.lang;
  } catch {
    texts = {};
  }
}

export function t(english) {
  const translated = texts[english];
  return typeof translated === 'string' && translated !== '' ? translated : english;
}

// Elements carry their English text in data-t; data-t-attr names attributes that take it instead of the
// element's own text.
export function translatePage(root = document) {
  for (const element of root.querySelectorAll('[data-t]')) {
    const english = element.dataset.t;
    const attributes = element.dataset.tAttr;
    if (attributes) {
      for (const name of attributes.split(',')) element.setAttribute(name, t(english));
    } else {
      element.textContent = t(english);
    }
  }
}

// A camera's caption, or "Camera N" for one without.
export function cameraName(camera) {
  const name = typeof camera.name === 'string' ? camera.name.trim() : '';
  return name || `${t('Camera')} ${camera.cam}`;
}

// Local milliseconds (the client machine's wall clock taken as UTC) as "YYYY-MM-DD", "hh:mm:ss" and
// "YYYYMMDD_hhmmss".
const two = (n) => String(n).padStart(2, '0');

export function dayText(ms) {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
}

export function clockText(ms) {
  const d = new Date(ms);
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`;
}

export function fileStamp(ms) {
  return `${dayText(ms).replaceAll('-', '')}_${clockText(ms).replaceAll(':', '')}`;
}

// "YYYY-MM-DD" and "hh:mm[:ss]" as local milliseconds; NaN when either is malformed.
export function localMs(day, clock) {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  const c = /^(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(clock);
  if (!d || !c) return NaN;
  return Date.UTC(+d[1], +d[2] - 1, +d[3], +c[1], +c[2], +(c[3] || 0));
}

// Hands the blob to the browser as a download named `name`.
export function download(blob, name) {
  const url = URL.createObjectURL(blob);
  saveUrl(url, name);
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

export function saveUrl(url, name) {
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
}

// An <img> that takes each new JPEG only once it is decoded, so a picture never flashes empty, and frees the
// one it replaces.
export class PictureSlot {
  constructor(image) {
    this.image = image;
    this.url = null;
  }

  // Whether the blob was a picture and now shows; `wanted` is asked once it is decoded, and false leaves the
  // picture on screen as it was.
  async show(blob, wanted = () => true) {
    const url = URL.createObjectURL(blob);
    const probe = new Image();
    probe.src = url;
    try {
      await probe.decode();
    } catch {
      URL.revokeObjectURL(url);
      return false;
    }
    if (!wanted()) {
      URL.revokeObjectURL(url);
      return false;
    }
    this.image.src = url;
    this.image.hidden = false;
    this.release();
    this.url = url;
    return true;
  }

  release() {
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = null;
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
