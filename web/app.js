// The page's states: the login form, or a session with its live grid and (Administrator and Viewer) its
// recordings. Whatever answer says the session has ended brings the login form back.
import {
  ApiError, keepSecret, loadTexts, recallSecret, request, requestJson, setLoggedOutHandler, t, translatePage,
} from './api.js';
import { LiveView } from './live.js';
import { PlaybackView } from './playback.js';

const ONLY_LIVE = 3;

const element = (id) => document.getElementById(id);
const views = { login: element('login-view'), live: element('live-view'), recordings: element('recordings-view') };
const notice = element('notice');
const live = new LiveView();
const playback = new PlaybackView();
let session = null;

function say(text) {
  notice.textContent = text;
  notice.hidden = text === '';
}

function show(name) {
  for (const [key, view] of Object.entries(views)) view.hidden = key !== name;
  element('nav-live').setAttribute('aria-pressed', String(name === 'live'));
  element('nav-recordings').setAttribute('aria-pressed', String(name === 'recordings'));
  document.body.dataset.view = name;
}

function showLogin(message = '') {
  live.stop();
  playback.stop();
  session = null;
  element('nav').hidden = true;
  element('account').hidden = true;
  say(message);
  show('login');
  element('login-name').focus();
}

async function showLive() {
  playback.stop();
  show('live');
  await live.start();
}

async function showRecordings() {
  if (!session || session.level === ONLY_LIVE) return;
  live.stop();
  show('recordings');
  let cameras = [];
  try {
    cameras = await requestJson('/api/cameras');
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) return;
  }
  await playback.start(Array.isArray(cameras) ? cameras : []);
}

function enter(answer) {
  session = answer;
  say('');
  element('account-name').textContent = String(answer.name || '');
  element('account').hidden = false;
  element('nav').hidden = false;
  // An Only Live account is offered nothing of the recordings.
  element('nav-recordings').hidden = answer.level === ONLY_LIVE;
  showLive();
}

const loginMessages = {
  refused: 'Wrong name or password.',
  blocked: 'Too many refused logins. Try again later.',
  host: 'This address is not one of the client\'s names.',
  no_accounts: 'No account exists yet.',
};

async function logIn(event) {
  event.preventDefault();
  const form = element('login-form');
  const error = element('login-error');
  const submit = element('login-submit');
  error.hidden = true;
  submit.disabled = true;
  const body = new URLSearchParams({ name: element('login-name').value, password: element('login-password').value });
  try {
    const response = await request('/api/login', { method: 'POST', body });
    const answer = await response.json();
    keepSecret(answer.secret);
    delete answer.secret;
    form.reset();
    enter(answer);
  } catch (failure) {
    const code = failure instanceof ApiError ? failure.code : '';
    error.textContent = t(loginMessages[code] || (failure instanceof ApiError
      ? 'The login was refused.' : 'The client cannot be reached.'));
    error.dataset.code = code || 'failed';
    error.hidden = false;
    element('login-password').value = '';
  } finally {
    submit.disabled = false;
  }
}

async function logOut() {
  try {
    await request('/api/logout', { method: 'POST' });
  } catch {
    // The session is gone either way.
  }
  keepSecret('');
  showLogin();
}

async function main() {
  await loadTexts();
  translatePage();
  setLoggedOutHandler(() => {
    if (session) showLogin(t('Your session has ended. Please log in again.'));
  });
  element('login-form').addEventListener('submit', logIn);
  element('logout').addEventListener('click', logOut);
  element('nav-live').addEventListener('click', showLive);
  element('nav-recordings').addEventListener('click', showRecordings);
  try {
    await recallSecret();
    enter(await requestJson('/api/session'));
  } catch (error) {
    showLogin(error instanceof ApiError ? '' : t('The client cannot be reached.'));
  }
}

main();
