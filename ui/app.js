// Varnel interface: state, navigation and panels.
//
// Sections, in order:
//   1. Bridge and command call
//   2. Interface state
//   3. Page helpers
//   4. Frame: steps bar, Next/Back, error box, progress listeners, language, footer
//   5. Model and media panels
//   6. Download, confirmation and write panels
//   7. Guided, claim and disk-access panels
//   8. Update banner
//   9. Preview back end (answers every command when the page runs without the application)
//  10. Wiring and start
//
// The dictionary script (i18n.js) runs first and provides t, errText, fmtBytes, qnLang, QN_LANGS,
// QN_LANG_NAMES, setQnLang, applyI18n, applyTheme and toggleTheme.
'use strict';

// ---------------------------------------------------------------------------------------------
// 1. Bridge and command call
// ---------------------------------------------------------------------------------------------
// The window shell puts its bridge into the page as `__VARNEL__`: `core.invoke(cmd, args)`,
// `event.listen(name, handler)` and `process.exit(code)`. Its internal entry `__VARNEL_INTERNALS__`
// offers `invoke(cmd, args)` alone. Without either, preview mode answers every command.

const BRIDGE = (function chooseBridge() {
  const g = window.__VARNEL__;
  if (g && g.core && typeof g.core.invoke === 'function') {
    return {
      kind: 'global',
      invoke: g.core.invoke.bind(g.core),
      listen: g.event && typeof g.event.listen === 'function' ? g.event.listen.bind(g.event) : null,
      exit: g.process && typeof g.process.exit === 'function' ? g.process.exit.bind(g.process) : null,
    };
  }
  const internal = window.__VARNEL_INTERNALS__;
  if (internal && typeof internal.invoke === 'function') {
    return { kind: 'internal', invoke: (cmd, args) => internal.invoke(cmd, args), listen: null, exit: null };
  }
  return { kind: 'preview', invoke: (cmd, args) => previewCall(cmd, args), listen: null, exit: null };
})();

function call(cmd, args) {
  try {
    return Promise.resolve(BRIDGE.invoke(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

// ---------------------------------------------------------------------------------------------
// 2. Interface state
// ---------------------------------------------------------------------------------------------

const state = {
  step: 'model',
  catalog: null,
  machines: null,
  machineSel: null,
  modelId: null,
  claimVia: null,
  media: [],
  mediaId: null,
  imageVerified: false,
  downloading: false,
  downloadedModelId: null,
  appVersion: null,
  guidedFlow: false,
  guided: null,
  writing: false,
  writeDone: false,
};

const upd = { check: null, busy: false, retryStage: null };

// Next is busy while the command of its press runs; the step whose panel is shown.
let nextBusy = false;
let shownStep = state.step;

const STEPS = ['model', 'media', 'download', 'write', 'claim'];
const GUIDED_STEPS_FLOW = ['model', 'guided', 'claim'];
const ALL_PANELS = ['model', 'media', 'download', 'write', 'guided', 'claim'];

// The platform server a first-boot preset points a board to (pre-filled and placeholder).
const DEFAULT_API_BASE = 'https://api.quilmere.com';

function flowSteps() {
  return state.guidedFlow ? GUIDED_STEPS_FLOW : STEPS;
}

// ---------------------------------------------------------------------------------------------
// 3. Page helpers
// ---------------------------------------------------------------------------------------------

function $(id) {
  return document.getElementById(id);
}

function show(id, on) {
  $(id).hidden = !on;
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

// A bar's width is the percent as given; its track, a progressbar, reports it held within 0 to 100.
function setBar(id, pct) {
  const bar = $(id);
  bar.style.width = pct + '%';
  const value = Math.min(100, Math.max(0, Math.round(Number(pct) || 0)));
  bar.parentElement.setAttribute('aria-valuenow', String(value));
}

function setText(id, text) {
  $(id).textContent = text;
}

// A status line that counts percent on every progress event would speak without pause: while
// its task runs it is marked busy, so a screen reader tells its end; the progressbar holds the
// running value.
function setBusy(id, on) {
  if (on) $(id).setAttribute('aria-busy', 'true');
  else $(id).removeAttribute('aria-busy');
}

// A button busy with the work its press started keeps the focus: it is marked unavailable with
// aria-disabled rather than disabled, and its handler refuses presses meanwhile.
function markButtonBusy(btn, on) {
  if (on) btn.setAttribute('aria-disabled', 'true');
  else btn.removeAttribute('aria-disabled');
}

// The heading of the shown step's panel, which takes the focus (tabindex -1) when a step change
// or a hidden part of the panel leaves the focus nowhere.
function stepHeading() {
  return $('panel-' + shownStep).querySelector('h2');
}

// Hides a part of the shown panel; a focus inside it goes to the step's heading.
function hideKeepingFocus(id) {
  const had = $(id).contains(document.activeElement);
  show(id, false);
  if (had) stepHeading().focus();
}

// Cards of one choice (catalog, registry and media lists) form a radio group: the picked card,
// else the first, is the group's one Tab stop, so Tab and Shift-Tab enter there wherever the
// arrows left the focus; arrow keys, Home and End move the focus between the cards (the focused
// card is the stop while the focus stays in the group); Space and Enter pick the focused card
// exactly as a click does. A pick is a command to the application, so moving the focus alone
// picks nothing. A card that cannot be picked is marked disabled and can still be focused, so its
// reason is read.
function choiceCard(key, checked, disabled, onPick) {
  const card = el('div', 'card' + (checked ? ' selected' : ''));
  card.dataset.key = key;
  card.setAttribute('role', 'radio');
  card.setAttribute('aria-checked', checked ? 'true' : 'false');
  if (disabled) card.setAttribute('aria-disabled', 'true');
  card.tabIndex = -1;
  card.addEventListener('click', onPick);
  return card;
}

// The key of the card that has the focus in this list, so a redraw can give it back.
function focusedCardKey(list) {
  const card = cardOf(list, document.activeElement);
  return card ? card.dataset.key : null;
}

function choiceCards(list) {
  return Array.from(list.children).filter((c) => c.classList.contains('card'));
}

// The card of this list that an element is, or null.
function cardOf(list, target) {
  return target && target.parentElement === list && target.classList.contains('card') ? target : null;
}

function setChoiceStop(list, stop) {
  for (const c of choiceCards(list)) c.tabIndex = c === stop ? 0 : -1;
}

function resetChoiceStop(list) {
  const cards = choiceCards(list);
  setChoiceStop(list, cards.find((c) => c.getAttribute('aria-checked') === 'true') || cards[0]);
}

function finishChoiceGroup(list, focusedKey) {
  resetChoiceStop(list);
  if (focusedKey !== null) {
    // The redrawn card stands where the old one stood: giving the focus back scrolls nothing.
    const again = choiceCards(list).find((c) => c.dataset.key === focusedKey);
    if (again) again.focus({ preventScroll: true });
  }
}

function onChoiceFocusIn(e) {
  const card = cardOf(e.currentTarget, e.target);
  if (card) setChoiceStop(e.currentTarget, card);
}

function onChoiceFocusOut(e) {
  const list = e.currentTarget;
  if (!(e.relatedTarget && list.contains(e.relatedTarget))) resetChoiceStop(list);
}

function onChoiceKey(e) {
  const list = e.currentTarget;
  const card = cardOf(list, e.target);
  if (!card) return;
  const cards = choiceCards(list);
  const n = cards.length;
  let i = cards.indexOf(card);
  switch (e.key) {
    case 'ArrowDown':
    case 'ArrowRight': i = (i + 1) % n; break;
    case 'ArrowUp':
    case 'ArrowLeft': i = (i - 1 + n) % n; break;
    case 'Home': i = 0; break;
    case 'End': i = n - 1; break;
    case ' ':
    case 'Enter':
      e.preventDefault();
      if (!e.repeat) card.click();
      return;
    default: return;
  }
  e.preventDefault();
  cards[i].focus();
}

// Whole-number rounding with halves going up.
function roundHalfUp(x) {
  return Math.floor(x + 0.5);
}

// ---------------------------------------------------------------------------------------------
// 4. Frame: steps bar, Next/Back, error box, progress listeners, language, footer
// ---------------------------------------------------------------------------------------------

function renderSteps() {
  const bar = $('stepsBar');
  bar.replaceChildren();
  const steps = flowSteps();
  const current = steps.indexOf(state.step);
  steps.forEach((name, i) => {
    let cls = 'step';
    if (name === state.step) cls += ' active';
    else if (current >= 0 && i < current) cls += ' done';
    const item = el('div', cls, (i + 1) + '. ' + t('step.' + name));
    if (name === state.step) item.setAttribute('aria-current', 'step');
    bar.appendChild(item);
  });
  for (const p of ALL_PANELS) show('panel-' + p, p === state.step);
  const changed = shownStep !== state.step;
  shownStep = state.step;
  if (state.step === 'download') syncDownloadUi();
  if (state.step === 'claim') renderClaimPanel();
  $('backBtn').style.visibility = state.step === 'model' ? 'hidden' : 'visible';
  updateNext();
  if (changed) focusFollowsStep();
}

// A step change takes the focus to the new step's heading when the focus was on what made the
// change (Next, Back, the confirmation that returns to them) or is lost with the old panel; a
// focus the user has put elsewhere meanwhile stays. Behind an open dialog the page is inert: the
// place the dialog gives the focus back to moves instead.
function focusFollowsStep() {
  const follows = (a) => !a || a === document.body || a === $('nextBtn') || a === $('backBtn') || !canTakeFocus(a);
  const lowest = openModals[0];
  if (lowest) {
    if (follows(lowest.returnTo)) lowest.returnTo = stepHeading();
  } else if (follows(document.activeElement)) {
    stepHeading().focus();
  }
}

function nextAllowed() {
  switch (state.step) {
    // A registry board leads on only to the guided set-up; one written from a card image is
    // picked among the catalog's models (its details say so).
    case 'model': return Boolean(state.modelId || (state.machineSel && state.guidedFlow));
    case 'media': return Boolean(state.mediaId);
    case 'download': return state.imageVerified === true;
    case 'guided': return Boolean(state.guided && state.guided.done === true);
    case 'write': return state.writeDone === true;
    default: return false;
  }
}

function updateNext() {
  $('nextBtn').disabled = !nextBusy && !nextAllowed();
  markButtonBusy($('nextBtn'), nextBusy);
}

function setNextBusy(on) {
  nextBusy = on;
  updateNext();
}

async function onNext() {
  // The table is checked again here: an earlier Next may have moved the step while its command ran.
  if (nextBusy || !nextAllowed()) return;
  clearErr();
  switch (state.step) {
    case 'model':
      if (state.machineSel) {
        state.step = 'guided';
        renderSteps();
        await refreshGuided();
      } else {
        state.step = 'media';
        setNextBusy(true); // until the media step is drawn
        try {
          await loadMedia();
        } finally {
          nextBusy = false;
        }
        renderSteps();
      }
      break;
    case 'media':
      state.step = 'download';
      renderSteps();
      startDownload();
      break;
    case 'download':
      openConfirm();
      break;
    case 'guided':
      setNextBusy(true); // one completion at a time
      try {
        await call('wizard_complete_guided');
      } catch (e) {
        showErr(e);
        return;
      } finally {
        setNextBusy(false);
      }
      state.claimVia = 'machine';
      state.step = 'claim';
      renderSteps();
      break;
    case 'write':
      state.claimVia = null;
      state.step = 'claim';
      renderSteps();
      break;
  }
}

function onBack() {
  if (state.step === 'claim' && state.claimVia === 'machine') {
    state.step = 'guided';
    state.claimVia = null;
    renderSteps();
    return;
  }
  const steps = flowSteps();
  const i = steps.indexOf(state.step);
  if (i > 0) {
    state.step = steps[i - 1];
    renderSteps();
  } else if (i < 0) {
    // A step off the current track (a pick whose track does not lead there): back to the start.
    state.step = steps[0];
    renderSteps();
  }
}

function findNameKey(id) {
  const supported = (state.machines && state.machines.supported) || [];
  const m = supported.find((x) => x && x.id === id && x.name_key);
  if (m) return m.name_key;
  const models = (state.catalog && state.catalog.models) || [];
  const c = models.find((x) => x && x.id === id && x.name_key);
  return c ? c.name_key : null;
}

function localizeErrParams(err) {
  if (!err || typeof err !== 'object' || err.code !== 'RK-MODEL-TIER') return err;
  const params = err.params || {};
  if (typeof params.model !== 'string' || params.model === '') return err;
  const key = findNameKey(params.model);
  if (!key) return err;
  return { ...err, params: { ...params, model: t(key) } };
}

// On Linux the elevation runs through polkit; when no authentication agent can ask for the
// password the helper's start fails with a detail that says so, and the user is told what to do.
function isNoPromptError(err) {
  if (!err || typeof err !== 'object' || err.code !== 'RK-HELPER-PROTOCOL') return false;
  const detail = err.params && typeof err.params.detail === 'string' ? err.params.detail : '';
  return detail.startsWith('no password prompt available');
}

function showErr(err) {
  setText('errBox', isNoPromptError(err) ? t('err.noPasswordPrompt') : errText(localizeErrParams(err)));
  show('errBox', true);
}

function clearErr() {
  show('errBox', false);
}

function payloadOf(ev) {
  return ev && typeof ev === 'object' && ev.payload && typeof ev.payload === 'object' ? ev.payload : null;
}

function onImageDownloadProgress(p) {
  if (state.step !== 'download' || !p) return;
  if (p.phase === 'verify') {
    setBar('dlBar', 100);
    setText('dlStatus', t('download.verify'));
    return;
  }
  const done = Number(p.downloaded || 0);
  const total = Number(p.total || 0);
  const pct = total > 0 ? Math.floor((done * 100) / total) : 0;
  setBar('dlBar', pct);
  setText('dlStatus', t('download.downloading', { pct }));
}

function onWriteProgress(p) {
  // The card answered, whichever step is shown.
  if (p) noteWriteLife(CARD_PHASES.includes(p.phase) ? p.phase : silence.phase);
  if (state.step !== 'write' || !p) return;
  const pct = Math.min(100, Math.max(0, roundHalfUp(Number(p.pct || 0))));
  if (p.phase === 'writing' || p.phase === 'verifying') {
    const key = p.phase === 'writing' ? 'write.phaseWriting' : 'write.phaseVerifying';
    setText('writePhase', t(key) + ' ' + pct + '%');
    setBar('wrBar', pct);
  } else if (p.phase === 'injecting') {
    setText('writePhase', t('write.phaseInjecting'));
    setBar('wrBar', 100);
  }
}

function setUpdateProgress(done, total) {
  const d = Number(done || 0);
  const tot = Number(total || 0);
  const pct = tot > 0 ? Math.floor((d * 100) / tot) : 0;
  setBar('updateBar', pct);
  setText('updateStatus', t('update.downloading', { pct }));
  show('updateStatus', true);
}

function listenProgress() {
  if (!BRIDGE.listen) return;
  const on = (name, fn) => {
    try {
      Promise.resolve(BRIDGE.listen(name, (ev) => {
        const p = payloadOf(ev);
        if (p) fn(p);
      })).catch(() => {});
    } catch (e) {
      // A refused subscription leaves the polling and the answers as the only progress.
    }
  };
  on('update-progress', (p) => setUpdateProgress(p.downloaded, p.total));
  on('image-download-progress', onImageDownloadProgress);
  on('write-progress', onWriteProgress);
}

function fillLangList() {
  const sel = $('langSel');
  sel.replaceChildren();
  for (const code of QN_LANGS) {
    const o = el('option', null, QN_LANG_NAMES[code]);
    o.value = code;
    sel.appendChild(o);
  }
  sel.value = qnLang;
}

function setVersionLine() {
  if (state.appVersion !== null && state.appVersion !== undefined) {
    setText('verText', t('update.current', { version: state.appVersion }));
  }
}

function onLangChange() {
  setQnLang($('langSel').value);
  renderSteps();
  renderModels();
  renderMachines();
  renderMedia();
  renderGuided();
  // Texts the panels set at run time, which the dictionary just reset to their keys' texts.
  setText('injMoreToggle', t($('injMore').hidden ? 'inject.more' : 'inject.less'));
  if (state.writing) setText('writeStatus', t('write.writing'));
  else if (state.writeDone) setText('writeStatus', t('write.done'));
  if (silence.told) $('writeSilence').firstChild.textContent = silenceText();
  applyTheme();
  $('themeBtn').title = t('theme.toggle');
  setVersionLine();
  if (upd.check && !$('updateBanner').hidden) showUpdateBanner(upd.check);
}

async function onLogOpen() {
  clearErr();
  try {
    await call('log_open');
  } catch (e) {
    showErr(e);
  }
}

async function onLogExport() {
  clearErr();
  try {
    const path = await call('log_export');
    setText('logResult', path ? t('log.exported', { path }) : '');
  } catch (e) {
    setText('logResult', '');
    showErr(e);
  }
}

// ---------------------------------------------------------------------------------------------
// 5. Model and media panels
// ---------------------------------------------------------------------------------------------

function catalogModels() {
  return (state.catalog && Array.isArray(state.catalog.models)) ? state.catalog.models : [];
}

function catalogModel(id) {
  return catalogModels().find((m) => m && m.id === id) || null;
}

// A new pick drops the chosen medium as the application's selection does.
function forgetPick() {
  state.mediaId = null;
  state.claimVia = null;
  state.guided = null;
  state.imageVerified = false;
  state.downloadedModelId = null;
}

function renderModels() {
  const list = $('modelList');
  const focused = focusedCardKey(list);
  list.replaceChildren();
  const models = catalogModels();
  show('modelEmpty', models.length === 0);
  for (const m of models) {
    const card = choiceCard(m.id, m.id === state.modelId, false, () => pickModel(m));
    card.appendChild(el('div', 'name', t(m.name_key)));
    const line = el('div', 'meta');
    if (typeof m.jetpack === 'string' && m.jetpack !== '') {
      line.textContent = 'JetPack ' + m.jetpack + ' · L4T ' + (m.l4t == null ? '' : m.l4t);
    } else {
      line.hidden = true;
    }
    card.appendChild(line);
    list.appendChild(card);
  }
  finishChoiceGroup(list, focused);
}

async function pickModel(m) {
  clearErr();
  let answer;
  try {
    answer = await call('wizard_select_model', { modelId: m.id });
  } catch (e) {
    showErr(e);
    return;
  }
  state.modelId = m.id;
  state.machineSel = null;
  forgetPick();
  const step = answer && answer.step;
  if (step === 'guided') state.guidedFlow = true;
  else if (step === 'media') state.guidedFlow = false;
  renderModels();
  renderMachines();
  renderMedia();
  updateNext();
}

function ramText(options) {
  return (options || []).map((b) => roundHalfUp(Number(b) / 1e9) + ' GB').join(' / ');
}

function tierChips(m) {
  const row = el('div', 'chips');
  const tiers = m.tiers || {};
  if (tiers.tier_a === true) row.appendChild(el('span', 'chip', t('machines.tierA')));
  if (tiers.tier_b === true) row.appendChild(el('span', 'chip', t('machines.tierB')));
  if (tiers.script_path === true) row.appendChild(el('span', 'chip', t('machines.tierScript')));
  const certified = m.status === 'certified';
  row.appendChild(el('span', 'chip status' + (certified ? ' ok' : ''),
    t(certified ? 'machines.statusCertified' : 'machines.statusPending')));
  return row;
}

function renderMachines() {
  const focused = focusedCardKey($('machineList'));
  $('machineList').replaceChildren();
  $('unsupportedList').replaceChildren();
  if (!state.machines) {
    show('machinesTitle', false);
    show('unsupportedTitle', false);
    renderMachineDetail();
    return;
  }
  show('machinesTitle', true);
  show('unsupportedTitle', true);
  const catalogIds = new Set(catalogModels().map((m) => m && m.id));
  for (const m of state.machines.supported || []) {
    if (catalogIds.has(m.id)) continue;
    const card = choiceCard(m.id, m.id === state.machineSel, false, () => pickMachine(m));
    card.appendChild(el('div', 'name', t(m.name_key)));
    const parts = [m.vendor, m.module_label, ramText(m.ram_options), t(m.boot_key)];
    card.appendChild(el('div', 'meta', parts.join(' · ')));
    card.appendChild(tierChips(m));
    $('machineList').appendChild(card);
  }
  finishChoiceGroup($('machineList'), focused);
  for (const r of state.machines.rejected || []) {
    const card = el('div', 'card static');
    card.setAttribute('role', 'listitem');
    card.appendChild(el('div', 'name', t(r.name_key)));
    card.appendChild(el('div', 'warn', t(r.reason_key)));
    $('unsupportedList').appendChild(card);
  }
  renderMachineDetail();
  linkMachineNote();
}

// The picked card is described by the note under its details, so a screen reader reads it with
// the card.
function linkMachineNote() {
  const card = choiceCards($('machineList')).find((c) => c.dataset.key === state.machineSel);
  if (card && $('machineNote')) card.setAttribute('aria-describedby', 'machineNote');
}

async function pickMachine(m) {
  clearErr();
  try {
    if (m.id === state.machineSel) {
      await call('wizard_clear_selection');
      state.machineSel = null;
      state.guidedFlow = false;
    } else {
      await call('wizard_select_model', { modelId: m.id });
      state.machineSel = m.id;
      state.modelId = null;
      state.guidedFlow = Boolean(m.flow && m.flow.kind === 'recovery_flash');
    }
  } catch (e) {
    showErr(e);
    return;
  }
  forgetPick();
  renderMachines();
  renderModels();
  renderMedia();
  updateNext();
  // The details are drawn below the whole list: bring them into view.
  if (!$('machineDetail').hidden) $('machineDetail').scrollIntoView({ block: 'nearest' });
}

function supportedMachine(id) {
  const list = (state.machines && state.machines.supported) || [];
  return list.find((m) => m && m.id === id) || null;
}

function renderMachineDetail() {
  const box = $('machineDetail');
  box.replaceChildren();
  const m = state.machineSel ? supportedMachine(state.machineSel) : null;
  if (!m) {
    box.hidden = true;
    return;
  }
  box.appendChild(el('h4', null, t('machines.flowTitle')));
  box.appendChild(el('div', 'meta',
    t(m.status === 'certified' ? 'machines.statusCertified' : 'machines.statusPending')));
  const flow = m.flow || {};
  if (flow.package) box.appendChild(el('div', 'meta', t(flow.package.vendor_key) + ' ' + t('machines.pkgSha')));
  const ol = el('ol');
  for (const key of flow.step_keys || []) ol.appendChild(el('li', null, t(key)));
  box.appendChild(ol);
  if (m.note_key) box.appendChild(el('div', 'meta', t(m.note_key)));
  // A board written from a card image can only be set up once the catalog carries it: say so
  // rather than lead to a step that cannot run.
  if (!(m.flow && m.flow.kind === 'recovery_flash')) {
    const note = el('p', 'warn', t('machines.notInCatalog'));
    note.id = 'machineNote';
    box.appendChild(note);
  }
  box.hidden = false;
}

function selectedMedia() {
  return state.media.find((c) => c && c.device && c.device.position_id === state.mediaId) || null;
}

async function loadMedia() {
  try {
    const list = await call('media_list');
    state.media = Array.isArray(list) ? list : [];
  } catch (e) {
    showErr(e);
    return;
  }
  renderMedia();
}

const MEDIA_REASON_KEYS = {
  too_small: 'media.tooSmall',
  capacity_unknown: 'media.unknownCap',
  not_removable: 'media.notRemovable',
};

function mediaWarning(reason) {
  const key = MEDIA_REASON_KEYS[reason];
  if (!key) return String(reason);
  if (reason === 'too_small') {
    const model = catalogModel(state.modelId);
    return t(key, { need: model ? fmtBytes(model.min_media_bytes) : '' });
  }
  return t(key);
}

function renderMedia() {
  const list = $('mediaList');
  const focused = focusedCardKey(list);
  list.replaceChildren();
  show('mediaEmpty', state.media.length === 0);
  for (const c of state.media) {
    const d = (c && c.device) || {};
    const card = choiceCard(String(d.position_id), d.position_id === state.mediaId, c.selectable !== true,
      () => pickMedia(c));
    card.appendChild(el('div', 'name', d.model ? d.model : d.position_id));
    const serial = d.serial ? d.serial : t('media.noSerial');
    card.appendChild(el('div', 'meta',
      t('media.capacity') + ': ' + fmtBytes(d.capacity_bytes) + ' · ' + t('media.serial') + ': ' + serial));
    if (typeof c.fingerprint_summary === 'string' && c.fingerprint_summary !== '') {
      card.appendChild(el('div', 'meta', c.fingerprint_summary));
    }
    if (c.selectable !== true && Array.isArray(c.reasons) && c.reasons.length > 0) {
      card.appendChild(el('div', 'warn', mediaWarning(c.reasons[0])));
    }
    list.appendChild(card);
  }
  finishChoiceGroup(list, focused);
}

async function pickMedia(c) {
  if (c.selectable !== true) return;
  clearErr();
  const id = c.device.position_id;
  try {
    await call('wizard_select_media', { positionId: id });
  } catch (e) {
    showErr(e);
    return;
  }
  state.mediaId = id;
  renderMedia();
  updateNext();
}

// ---------------------------------------------------------------------------------------------
// 6. Download, confirmation and write panels
// ---------------------------------------------------------------------------------------------

function imageReadyForPick() {
  return state.imageVerified === true && state.downloadedModelId === state.modelId;
}

function syncDownloadUi() {
  const btn = $('dlStartBtn');
  markButtonBusy(btn, state.downloading);
  if (state.downloading) {
    btn.hidden = false;
    btn.disabled = false;
    btn.textContent = t('download.start');
  } else if (imageReadyForPick()) {
    setBar('dlBar', 100);
    setText('dlStatus', t('download.done'));
    btn.hidden = true;
  } else {
    setBar('dlBar', 0);
    setText('dlStatus', t('download.ready'));
    btn.hidden = false;
    btn.disabled = false;
    btn.textContent = t('download.start');
  }
}

async function startDownload() {
  if (state.downloading) return;
  if (imageReadyForPick()) {
    syncDownloadUi();
    return;
  }
  state.downloading = true;
  setBusy('dlStatus', true);
  clearErr();
  syncDownloadUi();
  setText('dlStatus', t('download.downloading', { pct: 0 }));
  updateNext();
  // The image downloaded is the one of the model picked now; a pick made meanwhile has its own.
  const forModel = state.modelId;
  let stale = false;
  try {
    await call('download_and_verify', { kind: 'os' });
    stale = state.modelId !== forModel;
    if (stale) return;
    state.imageVerified = true;
    state.downloadedModelId = forModel;
    setBar('dlBar', 100);
    setText('dlStatus', t('download.done'));
    markButtonBusy($('dlStartBtn'), false);
    hideKeepingFocus('dlStartBtn');
    openConfirm();
  } catch (e) {
    const code = e && typeof e === 'object' && e.code ? e.code : 'RK-DL-IO';
    setText('dlStatus', t('download.failed', { code }));
    const btn = $('dlStartBtn');
    btn.hidden = false;
    btn.disabled = false;
    markButtonBusy(btn, false);
    btn.textContent = t('common.retry');
    showErr(e);
  } finally {
    state.downloading = false;
    setBusy('dlStatus', false);
    if (stale && state.step === 'download') syncDownloadUi();
    updateNext();
  }
}

// The number the user must type for a high-risk medium, or '' when the capacity is unknown.
let confirmNeed = '';

function capacityNumber(bytes) {
  const n = Number(bytes);
  if (!bytes || !Number.isFinite(n) || n <= 0) return '';
  return String(roundHalfUp(n / 1e9));
}

function openConfirm() {
  const c = selectedMedia();
  if (!c) return;
  const d = c.device || {};
  const need = capacityNumber(d.capacity_bytes);
  setText('confirmBody', t('confirm.body', {
    model: d.model ? d.model : d.position_id,
    capacity: fmtBytes(d.capacity_bytes),
    serial: d.serial ? d.serial : t('media.noSerial'),
    fingerprint: typeof c.fingerprint_summary === 'string' ? c.fingerprint_summary : '',
  }));
  const risky = c.high_risk === true;
  setText('confirmRisk', t('confirm.highRisk'));
  show('confirmRisk', risky);
  show('confirmTypeRow', risky);
  const input = $('confirmTypeInput');
  input.value = '';
  input.placeholder = need;
  const go = $('confirmGo');
  go.textContent = t('confirm.erase', { model: d.model ? d.model : '' });
  go.disabled = risky;
  confirmNeed = need;
  show('confirmModal', true);
}

// True when the typed text names exactly the capacity number: digits, an optional point with
// digits, blanks around allowed.
function typedCapacityMatches(text, need) {
  if (need === '') return false;
  const s = String(text).trim();
  if (!/^[0-9]+(\.[0-9]+)?$/.test(s)) return false;
  return Number(s) === Number(need);
}

function onConfirmInput() {
  $('confirmGo').disabled = !typedCapacityMatches($('confirmTypeInput').value, confirmNeed);
}

function onConfirmCancel() {
  show('confirmModal', false);
}

function onConfirmGo() {
  show('confirmModal', false);
  state.step = 'write';
  renderSteps();
  state.writeDone = false;
  updateNext();
  enterWriteStep();
}

function selectedMachine() {
  return supportedMachine(state.modelId);
}

function isPiSelected() {
  const m = selectedMachine();
  return Boolean(m && m.platform === 'raspberry_pi');
}

function enterWriteStep() {
  if (isPiSelected()) {
    show('injectPanel', true);
    setText('writeStatus', t('write.ready'));
    const api = $('injApiBase');
    if (api.value.trim() === '') api.value = DEFAULT_API_BASE;
    loadWifiNetworks();
  } else {
    show('injectPanel', false);
    runWrite(false);
  }
}

async function loadWifiNetworks() {
  let answer;
  try {
    answer = await call('wifi_networks');
  } catch (e) {
    show('wifiEmpty', true);
    return;
  }
  const sel = $('injSsid');
  sel.replaceChildren();
  const empty = el('option', null, t('inject.ssidPick'));
  empty.value = '';
  sel.appendChild(empty);
  const networks = (answer && Array.isArray(answer.networks)) ? answer.networks : [];
  for (const n of networks) {
    const o = el('option', null, n.ssid + (n.connected === true ? t('inject.currentTag') : ''));
    o.value = n.ssid;
    sel.appendChild(o);
  }
  const current = answer && answer.current;
  if (current !== null && current !== undefined && current !== '') {
    sel.value = current;
    if (sel.value !== current) sel.selectedIndex = -1;
  } else {
    sel.value = '';
  }
  show('wifiEmpty', networks.length === 0);
}

function onInjMoreToggle() {
  const open = $('injMore').hidden;
  show('injMore', open);
  setText('injMoreToggle', t(open ? 'inject.less' : 'inject.more'));
}

function onSsidManualToggle() {
  const on = $('injSsidManualToggle').checked;
  show('injSsidManualRow', on);
  $('injSsid').disabled = on;
}

function collectInjectPreset() {
  const trimmed = (id) => {
    const v = $(id).value.trim();
    return v === '' ? null : v;
  };
  const psk = $('injPsk').value;
  const ssid = $('injSsidManualToggle').checked ? trimmed('injSsidManual') : trimmed('injSsid');
  const preset = {
    identity: { serial: trimmed('injSerial'), mac: trimmed('injMac') },
    network: { wifi_ssid: ssid, wifi_psk: psk === '' ? null : psk, country: trimmed('injCountry') },
    api_base: trimmed('injApiBase'),
    claim: { organization_id: trimmed('injOrg'), confirm_code: trimmed('injCode') },
  };
  const values = [
    preset.identity.serial, preset.identity.mac,
    preset.network.wifi_ssid, preset.network.wifi_psk, preset.network.country,
    preset.api_base, preset.claim.organization_id, preset.claim.confirm_code,
  ];
  return values.every((v) => v === null) ? null : preset;
}

async function onWriteStart() {
  clearErr();
  const preset = collectInjectPreset();
  if (isPiSelected()) {
    try {
      await call('wizard_set_inject_preset', { preset });
    } catch (e) {
      showErr(e);
      return;
    }
  }
  hideKeepingFocus('injectPanel');
  const force = state.forceNextWrite === true;
  state.forceNextWrite = false;
  runWrite(force);
}

function writeTotalBytes() {
  const model = catalogModel(state.modelId);
  const images = (model && Array.isArray(model.images)) ? model.images : [];
  const os = images.find((i) => i && i.kind === 'os');
  return os ? Number(os.uncompressed_bytes || 0) : 0;
}

function renderWritePhase(w) {
  if (!w || !w.write_phase) {
    setText('writePhase', '');
    return;
  }
  const total = writeTotalBytes();
  const pctOf = (n) => (total === 0 ? 0 : Math.min(100, roundHalfUp((Number(n || 0) / total) * 100)));
  switch (w.write_phase) {
    case 'awaiting_elevation':
      setText('writePhase', t('write.phaseElevation'));
      setBar('wrBar', 0);
      break;
    case 'writing': {
      const pct = pctOf(w.write_bytes);
      setText('writePhase', t('write.phaseWriting') + ' ' + pct + '%');
      setBar('wrBar', pct);
      break;
    }
    case 'verifying': {
      const pct = pctOf(w.verify_bytes);
      setText('writePhase', t('write.phaseVerifying') + ' ' + pct + '%');
      setBar('wrBar', pct);
      break;
    }
    case 'injecting':
      setText('writePhase', t('write.phaseInjecting'));
      setBar('wrBar', 100);
      break;
  }
}

const WRITE_POLL_MS = 400;

// A card that stops answering leaves the helper waiting inside the kernel, and the write waits
// with it: nothing fails and nothing moves. Once the card has been silent for longer than this
// while it is written, read back or given its first-boot files, the panel says so and goes on
// waiting; the write still ends only with the helper's answer. The system's password prompt may
// stay open as long as the user needs, so its phase is never called silent.
const WRITE_SILENCE_MS = 30000;
const CARD_PHASES = ['writing', 'verifying', 'injecting'];

// The write's last sign of life: when it came and the phase it told. A polled snapshot is news
// only when it differs from the one before; the same snapshot again is the same silence.
const silence = { watching: false, since: 0, phase: null, snapshot: null, told: false };

function watchSilence(on) {
  silence.watching = on;
  silence.since = performance.now();
  silence.phase = null;
  silence.snapshot = null;
  tellSilence(false);
}

function noteWriteLife(phase) {
  if (!silence.watching) return;
  silence.since = performance.now();
  silence.phase = phase;
  tellSilence(false);
}

function noteWriteSnapshot(w) {
  if (!silence.watching || !w || typeof w !== 'object') return;
  const snapshot = JSON.stringify([w.write_phase || null, w.write_bytes || 0, w.verify_bytes || 0]);
  if (snapshot === silence.snapshot) return;
  silence.snapshot = snapshot;
  noteWriteLife(w.write_phase || null);
}

function checkSilence() {
  if (!silence.watching || !CARD_PHASES.includes(silence.phase)) return;
  if (performance.now() - silence.since > WRITE_SILENCE_MS) tellSilence(true);
}

// The notice is the only content of a status region that stays in place, so a screen reader
// hears it once when it appears; its text does not change while it stays, and emptying the region
// says nothing.
function silenceText() {
  return t('write.noAnswer', { seconds: WRITE_SILENCE_MS / 1000 });
}

function tellSilence(on) {
  if (on === silence.told) return;
  silence.told = on;
  if (on) $('writeSilence').replaceChildren(el('p', 'silence', silenceText()));
  else $('writeSilence').replaceChildren();
}

async function runWrite(force) {
  if (state.writing) return;
  state.writing = true;
  clearErr();
  setText('writeStatus', t('write.writing'));
  // Answers of polls still in flight when the write ends are dropped, so they cannot redraw
  // a finished panel.
  const poll = { live: true };
  watchSilence(true);
  const timer = setInterval(() => {
    checkSilence();
    call('wizard_get').then((w) => {
      if (!poll.live) return;
      noteWriteSnapshot(w);
      renderWritePhase(w);
    }, () => {});
  }, WRITE_POLL_MS);
  const stop = () => {
    poll.live = false;
    clearInterval(timer);
    watchSilence(false);
  };
  try {
    await call('write_execute', { force: force === true });
    stop();
    setBar('wrBar', 100);
    setText('writePhase', '');
    setText('writeStatus', t('write.done'));
    state.writeDone = true;
  } catch (e) {
    stop();
    setText('writePhase', '');
    setText('writeStatus', t('write.ready'));
    state.writeDone = false;
    if (isPiSelected()) show('injectPanel', true);
    showErr(e);
    if (isFdaError(e)) showFdaPanel();
  } finally {
    state.writing = false;
    updateNext();
  }
}

// ---------------------------------------------------------------------------------------------
// 7. Guided, claim and disk-access panels
// ---------------------------------------------------------------------------------------------

async function refreshGuided() {
  let receipt;
  try {
    receipt = await call('wizard_guided_update');
  } catch (e) {
    showErr(e);
    return;
  }
  const r = receipt || {};
  state.guided = {
    branch: r.branch === undefined ? null : r.branch,
    checklist: Array.isArray(r.checklist) ? r.checklist : [],
    done: Boolean(r.wizard && r.wizard.guided_done === true),
  };
  renderGuided();
  updateNext();
}

function onGuidedRefresh() {
  clearErr();
  refreshGuided();
}

function renderGuided() {
  const list = $('guidedList');
  list.replaceChildren();
  const g = state.guided;
  if (!g || !g.branch) {
    setText('guidedBranch', t('guided.branchUnknown'));
    setText('guidedStatus', t('guided.waiting'));
    return;
  }
  if (g.branch === 'pre_flashed') {
    setText('guidedBranch', t('guided.preflashed'));
    setText('guidedStatus', t('guided.done'));
    return;
  }
  setText('guidedBranch', t('guided.branchScript'));
  for (const item of g.checklist) {
    list.appendChild(el('li', null, (item && item.done === true ? '✓ ' : '• ') + t(item && item.key)));
  }
  setText('guidedStatus', t(g.done ? 'guided.done' : 'guided.waiting'));
}

function renderClaimPanel() {
  const viaGuided = state.claimVia === 'machine' && Boolean(state.machineSel);
  const m = viaGuided ? supportedMachine(state.machineSel) : null;
  if (m) {
    setText('claimModel', t('claim.modelLabel', { model: t(m.name_key) }));
    show('claimModel', true);
  } else {
    setText('claimModel', '');
    show('claimModel', false);
  }
  setText('claimHint', t(viaGuided ? 'claim.hintRecovery' : 'claim.hint'));
}

function isFdaError(err) {
  if (!err || typeof err !== 'object' || err.code !== 'RK-HELPER-DENIED') return false;
  const p = err.params || {};
  if (p.reason === 'fda_precheck') return true;
  const detail = typeof p.detail === 'string' ? p.detail : '';
  return detail.includes('open device') &&
    (detail.includes('Operation not permitted') || detail.includes('Permission denied'));
}

function showFdaPanel() {
  show('fdaStatus', false);
  show('fdaPanel', true);
}

function hideFdaPanel() {
  hideKeepingFocus('fdaPanel');
}

async function onFdaOpen() {
  try {
    await call('open_fda_settings');
  } catch (e) {
    showErr(e);
  }
}

async function fdaRecheckAndContinue() {
  if (state.writing) return;
  let granted = false;
  try {
    granted = (await call('preflight_fda')) === true;
  } catch (e) {
    granted = false;
  }
  if (!granted) {
    setText('fdaStatus', t('fda.waiting'));
    show('fdaStatus', true);
    return;
  }
  hideFdaPanel();
  clearErr();
  if (isPiSelected()) onWriteStart();
  else runWrite(false);
}

function onFdaForce() {
  hideFdaPanel();
  clearErr();
  if (isPiSelected()) {
    state.forceNextWrite = true;
    onWriteStart();
  } else {
    runWrite(true);
  }
}

function onWindowFocus() {
  if (!$('fdaPanel').hidden) fdaRecheckAndContinue();
}

// ---------------------------------------------------------------------------------------------
// 8. Update banner
// ---------------------------------------------------------------------------------------------

const PROCESS_EXIT_DELAY_MS = 1500;
const COPY_FEEDBACK_MS = 1600;

async function checkUpdate(manual) {
  if (upd.busy) return;
  upd.busy = true;
  if (manual) setText('checkResult', t('update.checking'));
  try {
    const check = await call('update_check');
    if (check && check.available === true) {
      if (manual) setText('checkResult', '');
      showUpdateBanner(check);
    } else {
      if (manual) setText('checkResult', t('update.upToDate'));
      show('updateBanner', false);
    }
  } catch (e) {
    if (manual) {
      setText('checkResult', '');
      showUpdateError(e, 'check');
    }
  } finally {
    upd.busy = false;
  }
}

function showUpdateBanner(check) {
  upd.check = check;
  upd.retryStage = null;
  setText('updateNow', t('update.now'));
  const banner = $('updateBanner');
  banner.className = 'modal updateModal' + (check.forced === true ? ' forced' : '');
  banner.hidden = false;
  const version = check.latest_version;
  setText('updateText', t(check.forced === true ? 'update.forced' : 'update.available', { version }));
  const notes = typeof check.notes === 'string' ? check.notes : '';
  setText('updateNotes', notes);
  show('updateNotes', notes !== '');
  show('updateProgress', false);
  show('updateStatus', false);
  show('updateDiag', false);
  show('updateNow', true);
  show('updateLater', check.forced !== true);
}

function updateDiagText(err) {
  const isErr = err && typeof err === 'object';
  const code = isErr && err.code ? err.code : 'unknown';
  const params = isErr && err.params && typeof err.params === 'object' ? err.params : {};
  return errText(err) + '\n' + JSON.stringify({ code, params }, null, 2);
}

function showUpdateError(err, stage) {
  upd.retryStage = stage;
  const banner = $('updateBanner');
  banner.className = 'modal updateModal forced';
  banner.hidden = false;
  setText('updateText', t('update.failed'));
  show('updateNotes', false);
  show('updateProgress', false);
  setText('updateStatus', errText(err));
  show('updateStatus', true);
  setText('updateDiagText', updateDiagText(err));
  show('updateDiag', true);
  setText('updateNow', t('common.retry'));
  show('updateNow', true);
  show('updateLater', false);
}

function onUpdateLater() {
  show('updateBanner', false);
}

function onUpdateNow() {
  if (upd.retryStage === 'check') {
    upd.retryStage = null;
    show('updateBanner', false);
    checkUpdate(true);
    return;
  }
  installUpdate();
}

async function installUpdate() {
  if (upd.busy || !upd.check) return;
  upd.busy = true;
  // A Retry starts from the offer view: the failure heading and its diagnostics would
  // otherwise stay above the new run, up to the installer's own launching text.
  showUpdateBanner(upd.check);
  $('updateNow').disabled = true;
  show('updateLater', false);
  // Neither button can be used now: the focus, which was on one of them, stays in the dialog.
  const a = document.activeElement;
  if (!(modalCard('updateBanner').contains(a) && canTakeFocus(a))) focusIntoModal('updateBanner');
  show('updateProgress', true);
  setBusy('updateStatus', true);
  setUpdateProgress(0, upd.check.size_bytes || 0);
  try {
    await call('update_install');
    let text = t('update.launching');
    if (String(navigator.userAgent || '').includes('Mac')) text += ' ' + t('update.macHint');
    setText('updateStatus', text);
    show('updateStatus', true);
    if (BRIDGE.exit) {
      setTimeout(() => {
        try {
          Promise.resolve(BRIDGE.exit(0)).catch(() => {});
        } catch (e) {
          // The process is ending; nothing is left to show.
        }
      }, PROCESS_EXIT_DELAY_MS);
    }
  } catch (e) {
    showUpdateError(e, 'install');
  } finally {
    upd.busy = false;
    setBusy('updateStatus', false);
    $('updateNow').disabled = false;
  }
}

function onUpdateCopy() {
  // A refused clipboard is ignored: the text stays readable on screen.
  try {
    Promise.resolve(navigator.clipboard.writeText($('updateDiagText').textContent)).catch(() => {});
  } catch (e) {
    // No clipboard at all.
  }
  setText('updateCopy', t('update.copied'));
  setTimeout(() => setText('updateCopy', t('update.copyDiag')), COPY_FEEDBACK_MS);
}

// ---------------------------------------------------------------------------------------------
// Dialogs: the update banner and the confirmation
// ---------------------------------------------------------------------------------------------
// Both are shown and hidden through their hidden attribute, wherever that happens; an observer
// of that attribute makes a shown one a modal dialog: the rest of the page becomes inert, the
// focus moves in (to the safe choice when the view has one), Tab and Shift-Tab stay inside, and
// on close the focus returns to where it was. The one opened last is on top.

const MODALS = ['updateBanner', 'confirmModal'];
const openModals = []; // {id, returnTo}, the top one last

function modalCard(id) {
  return $(id).querySelector('.modalCard');
}

function topModal() {
  return openModals.length ? openModals[openModals.length - 1].id : null;
}

function canTakeFocus(e) {
  return Boolean(e && e.isConnected && !e.disabled && !e.closest('[inert]') && e.getClientRects().length > 0);
}

function focusablesIn(root) {
  const sel = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';
  return Array.from(root.querySelectorAll(sel)).filter(canTakeFocus);
}

// The safe choice of a view: Cancel, or Later when the offer has one; otherwise the dialog
// itself, whose title a screen reader then reads.
function focusIntoModal(id) {
  const safe = id === 'confirmModal' ? $('confirmCancel') : $('updateLater');
  if (canTakeFocus(safe)) safe.focus();
  else modalCard(id).focus();
}

function syncModals() {
  let closedTop = null;
  for (const id of MODALS) {
    const shown = !$(id).hidden;
    const i = openModals.findIndex((m) => m.id === id);
    if (shown && i < 0) {
      openModals.push({ id, returnTo: document.activeElement });
    } else if (!shown && i >= 0) {
      const [m] = openModals.splice(i, 1);
      if (i === openModals.length) closedTop = m;
    }
  }
  const top = topModal();
  for (const e of document.body.children) {
    if (e.tagName !== 'SCRIPT') e.inert = top !== null && e.id !== top;
  }
  if (top !== null && !modalCard(top).contains(document.activeElement)) {
    const back = closedTop && closedTop.returnTo;
    if (back && modalCard(top).contains(back) && canTakeFocus(back)) back.focus();
    else focusIntoModal(top);
  } else if (top === null && closedTop) {
    const back = closedTop.returnTo;
    if (canTakeFocus(back) && back !== document.body) back.focus();
    else stepHeading().focus();
  }
}

function watchModals() {
  const observer = new MutationObserver(syncModals);
  for (const id of MODALS) observer.observe($(id), { attributes: true, attributeFilter: ['hidden'] });
}

function onModalKey(e) {
  const top = topModal();
  if (top === null) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    // Escape does what the view's Cancel or Later does; a view without one stays.
    if (top === 'confirmModal') onConfirmCancel();
    else if (!$('updateLater').hidden) onUpdateLater();
    return;
  }
  if (e.key !== 'Tab') return;
  e.preventDefault();
  const card = modalCard(top);
  const items = focusablesIn(card);
  if (items.length === 0) {
    card.focus();
    return;
  }
  const i = items.indexOf(document.activeElement);
  let next;
  if (i < 0) next = e.shiftKey ? items.length - 1 : 0;
  else next = (i + (e.shiftKey ? -1 : 1) + items.length) % items.length;
  items[next].focus();
}

// ---------------------------------------------------------------------------------------------
// 9. Preview back end
// ---------------------------------------------------------------------------------------------
// Used only when the page has no bridge: sample records of the application's shapes, a small
// simulated wizard and timed runs. It applies none of the application's rules. Four switches on
// the page's global object, read at every call, force the failures that matter to the interface:
// __QN_MOCK_DL_CALLS__ (count of downloads), __QN_MOCK_FAIL_DOWNLOAD__, __QN_MOCK_FAIL_CHECK__,
// __QN_MOCK_FAIL_INSTALL__.

const SAMPLE_CATALOG = {
  schema: 1,
  generated_at: '2026-11-16T00:00:00Z',
  models: [
    {
      id: 'orin-nano-super-devkit',
      name_key: 'model.orinNanoSuperDevkit',
      jetpack: '6.2',
      l4t: '36.4.x',
      min_media_bytes: 59000000000,
      images: [],
    },
  ],
};

const SAMPLE_MEDIA = [
  {
    device: {
      position_id: 'sim:1',
      model: 'SanDisk USB Reader',
      serial: 'SIM001',
      capacity_bytes: 63000000000,
      bus: 'usb',
      removable: true,
      is_system: false,
      whole: true,
      hosts_app_data: false,
      fingerprint: { fs_kind: 'exFAT', volume_label: 'PHOTOS', used_bytes: 11200000000 },
    },
    listed: true,
    selectable: true,
    reasons: [],
    high_risk: false,
    fingerprint_summary: 'exFAT · 卷标 PHOTOS · 已用约 11.2 GB',
  },
];

const SAMPLE_MACHINES = {
  supported: [
    {"id": "orin-nano-super-devkit", "name_key": "model.orinNanoSuperDevkit", "vendor": "NVIDIA", "module_label": "Jetson Orin Nano 8GB", "modules": ["orin_nano8"], "ram_options": [8000000000], "min_ram_bytes": 8000000000, "min_storage_bytes": 59000000000, "platform": "nvidia_jetson", "min_media_bytes": 59000000000, "requires_gigabit": true, "boot_class": "removable_media", "boot_key": "machines.bootCard", "tiers": {"tier_a": true, "tier_b": true, "script_path": true}, "status": "certified", "acceptance": null, "flow": {"kind": "media_write", "package": null, "step_keys": ["step.model", "step.media", "step.download", "step.write", "step.claim"]}, "dt_model_hints": ["orin nano developer kit"], "note_key": null},
    {"id": "seeed-recomputer-j3011", "name_key": "model.seeedRecomputerJ3011", "vendor": "Seeed", "module_label": "Jetson Orin Nano 8GB", "modules": ["orin_nano8"], "ram_options": [8000000000], "min_ram_bytes": 8000000000, "min_storage_bytes": 128000000000, "platform": "nvidia_jetson", "min_media_bytes": null, "requires_gigabit": true, "boot_class": "internal_nvme_recovery", "boot_key": "machines.bootNvme", "tiers": {"tier_a": false, "tier_b": true, "script_path": true}, "status": "certified", "acceptance": null, "flow": {"kind": "recovery_flash", "package": {"vendor_key": "flow.pkg.seeed", "validation": "sha256_pinned"}, "step_keys": ["flow.step.guideLocalPage", "flow.step.guideTriggerInstall", "flow.step.guidePreflight"]}, "dt_model_hints": ["recomputer j3011"], "note_key": null},
    {"id": "seeed-recomputer-j4012", "name_key": "model.seeedRecomputerJ4012", "vendor": "Seeed", "module_label": "Jetson Orin NX 16GB", "modules": ["orin_nx16"], "ram_options": [16000000000], "min_ram_bytes": 8000000000, "min_storage_bytes": 128000000000, "platform": "nvidia_jetson", "min_media_bytes": null, "requires_gigabit": true, "boot_class": "internal_nvme_recovery", "boot_key": "machines.bootNvme", "tiers": {"tier_a": false, "tier_b": true, "script_path": true}, "status": "defined_pending_acceptance", "acceptance": null, "flow": {"kind": "recovery_flash", "package": {"vendor_key": "flow.pkg.seeed", "validation": "sha256_pinned"}, "step_keys": ["flow.step.guideLocalPage", "flow.step.guideTriggerInstall", "flow.step.guidePreflight"]}, "dt_model_hints": ["recomputer j4012", "recomputer j401"], "note_key": null},
    {"id": "advantech-air-020r-s7a1u", "name_key": "model.advantechAir020", "vendor": "Advantech", "module_label": "Jetson Orin Nano 8GB", "modules": ["orin_nano8"], "ram_options": [8000000000], "min_ram_bytes": 8000000000, "min_storage_bytes": 128000000000, "platform": "nvidia_jetson", "min_media_bytes": null, "requires_gigabit": true, "boot_class": "internal_nvme_recovery", "boot_key": "machines.bootNvme", "tiers": {"tier_a": false, "tier_b": true, "script_path": true}, "status": "defined_pending_acceptance", "acceptance": null, "flow": {"kind": "recovery_flash", "package": {"vendor_key": "flow.pkg.advantech", "validation": "sha256_pinned"}, "step_keys": ["flow.step.guideLocalPage", "flow.step.guideTriggerInstall", "flow.step.guidePreflight"]}, "dt_model_hints": ["air-020r-s7a1u", "air-020"], "note_key": null},
    {"id": "aaeon-boxer-8653ai", "name_key": "model.aaeonBoxer8653ai", "vendor": "AAEON", "module_label": "Jetson Orin NX 8GB/16GB", "modules": ["orin_nx8", "orin_nx16"], "ram_options": [8000000000, 16000000000], "min_ram_bytes": 8000000000, "min_storage_bytes": 128000000000, "platform": "nvidia_jetson", "min_media_bytes": null, "requires_gigabit": true, "boot_class": "internal_nvme_recovery", "boot_key": "machines.bootNvme", "tiers": {"tier_a": false, "tier_b": true, "script_path": true}, "status": "defined_pending_acceptance", "acceptance": null, "flow": {"kind": "recovery_flash", "package": {"vendor_key": "flow.pkg.aaeon", "validation": "sha256_pinned"}, "step_keys": ["flow.step.guideLocalPage", "flow.step.guideTriggerInstall", "flow.step.guidePreflight"]}, "dt_model_hints": ["boxer-8653ai", "8653ai"], "note_key": "machines.noteBoxerPoe"},
    {"id": "raspberry-pi-5-4gb", "name_key": "model.raspberryPi5_4gb", "vendor": "Raspberry Pi", "module_label": "Raspberry Pi 5 4GB", "modules": ["pi5"], "ram_options": [4000000000], "min_ram_bytes": 4000000000, "min_storage_bytes": 29000000000, "platform": "raspberry_pi", "min_media_bytes": 29000000000, "requires_gigabit": true, "boot_class": "removable_media", "boot_key": "machines.bootCard", "tiers": {"tier_a": true, "tier_b": true, "script_path": true}, "status": "certified", "acceptance": {"mem_total_bytes": null, "accepted_on": "2026-12-01", "accepted_by": "0.5.0 promotion ruled by J. Hale 2026-12-01", "evidence": "~/workspace/qn-050-1201/EVIDENCE.md"}, "flow": {"kind": "media_write", "package": null, "step_keys": ["step.model", "step.media", "step.download", "step.write", "step.claim"]}, "dt_model_hints": ["raspberry pi 5"], "note_key": null},
    {"id": "raspberry-pi-5-2gb", "name_key": "model.raspberryPi5_2gb", "vendor": "Raspberry Pi", "module_label": "Raspberry Pi 5 2GB", "modules": ["pi5"], "ram_options": [2000000000], "min_ram_bytes": 2000000000, "min_storage_bytes": 29000000000, "platform": "raspberry_pi", "min_media_bytes": 29000000000, "requires_gigabit": true, "boot_class": "removable_media", "boot_key": "machines.bootCard", "tiers": {"tier_a": true, "tier_b": true, "script_path": true}, "status": "certified", "acceptance": {"mem_total_bytes": null, "accepted_on": "2026-12-01", "accepted_by": "0.5.0 promotion ruled by J. Hale 2026-12-01", "evidence": "~/workspace/qn-050-1201/EVIDENCE.md"}, "flow": {"kind": "media_write", "package": null, "step_keys": ["step.model", "step.media", "step.download", "step.write", "step.claim"]}, "dt_model_hints": ["raspberry pi 5"], "note_key": null},
    {"id": "raspberry-pi-5-8gb", "name_key": "model.raspberryPi5_8gb", "vendor": "Raspberry Pi", "module_label": "Raspberry Pi 5 8GB", "modules": ["pi5"], "ram_options": [8000000000], "min_ram_bytes": 8000000000, "min_storage_bytes": 29000000000, "platform": "raspberry_pi", "min_media_bytes": 29000000000, "requires_gigabit": true, "boot_class": "removable_media", "boot_key": "machines.bootCard", "tiers": {"tier_a": true, "tier_b": true, "script_path": true}, "status": "certified", "acceptance": {"mem_total_bytes": null, "accepted_on": "2026-12-01", "accepted_by": "0.5.0 promotion ruled by J. Hale 2026-12-01", "evidence": "~/workspace/qn-050-1201/EVIDENCE.md"}, "flow": {"kind": "media_write", "package": null, "step_keys": ["step.model", "step.media", "step.download", "step.write", "step.claim"]}, "dt_model_hints": ["raspberry pi 5"], "note_key": null},
    {"id": "raspberry-pi-zero-2w", "name_key": "model.raspberryPiZero2w", "vendor": "Raspberry Pi", "module_label": "Raspberry Pi Zero 2 W", "modules": ["pi_zero_2w"], "ram_options": [512000000], "min_ram_bytes": 512000000, "min_storage_bytes": 29000000000, "platform": "raspberry_pi", "min_media_bytes": 29000000000, "requires_gigabit": false, "boot_class": "removable_media", "boot_key": "machines.bootCard", "tiers": {"tier_a": false, "tier_b": true, "script_path": true}, "status": "defined_pending_acceptance", "acceptance": {"mem_total_bytes": null, "accepted_on": null, "accepted_by": null, "evidence": null}, "flow": {"kind": "media_write", "package": null, "step_keys": ["step.model", "step.media", "step.download", "step.write", "step.claim"]}, "dt_model_hints": ["raspberry pi zero 2"], "note_key": "machines.notePiImagePending"},
  ],
  rejected: [
    {"id": "seeed-recomputer-j3010", "name_key": "model.seeedRecomputerJ3010", "modules": ["orin_nano4"], "ram_bytes": 4000000000, "reason_key": "reject.memoryBelowFloor", "dt_model_hints": ["recomputer j3010"], "requires_low_ram": false},
    {"id": "advantech-air-020-4gb", "name_key": "model.advantechAir0204gb", "modules": ["orin_nano4"], "ram_bytes": 4000000000, "reason_key": "reject.memoryBelowFloor", "dt_model_hints": ["air-020r-b7a1u"], "requires_low_ram": false},
    {"id": "aaeon-boxer-8621ai-4gb", "name_key": "model.aaeonBoxer8621ai4gb", "modules": ["orin_nano4"], "ram_bytes": 4000000000, "reason_key": "reject.memoryBelowFloor", "dt_model_hints": ["boxer-8621ai", "8621ai"], "requires_low_ram": true},
  ],
};

const GUIDED_STEP_KEYS = ['flow.step.guideLocalPage', 'flow.step.guideTriggerInstall', 'flow.step.guidePreflight'];

const SAMPLE_UPDATE_CHECK = {
  available: true,
  current_version: '0.1.2',
  latest_version: '0.2.0',
  notes: 'Adds light/dark themes and in-app updates.',
  pub_date: '2026-11-19T00:00:00Z',
  forced: false,
  file_key: 'darwin-aarch64-dmg',
  size_bytes: 18000000,
};

const SAMPLE_WIFI = {
  current: 'HomeWiFi',
  networks: [
    { ssid: 'HomeWiFi', connected: true },
    { ssid: 'NeighborNet', connected: false },
    { ssid: 'CoffeeShop', connected: false },
  ],
};

const mockWizard = {
  guidedBranch: null,
  guidedDone: false,
  guidedRefreshes: 0,
  writePhase: null,
  writeBytes: 0,
  verifyBytes: 0,
  writeActive: false,
  writeDone: false,
  injectPreset: null,
};

let mockUpdatePending = null;

function mockSwitch(name) {
  return Boolean(window[name]);
}

function mockErr(code, params) {
  return { code, params: params || {} };
}

function mockSleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function mockSupported(id) {
  return SAMPLE_MACHINES.supported.find((m) => m.id === id) || null;
}

function mockWizardGet() {
  return {
    step: state.step,
    model_id: state.modelId,
    machine_id: state.machineSel,
    media_position_id: state.mediaId,
    image_verified: state.imageVerified,
    write_active: mockWizard.writeActive,
    write_done: mockWizard.writeDone,
    write_phase: mockWizard.writePhase,
    write_bytes: mockWizard.writeBytes,
    verify_bytes: mockWizard.verifyBytes,
    guided_branch: mockWizard.guidedBranch,
    guided_done: mockWizard.guidedDone,
    firmware_branch_rounds: 0,
    inject_preset: mockWizard.injectPreset,
  };
}

function mockResetGuided() {
  mockWizard.guidedBranch = null;
  mockWizard.guidedDone = false;
  mockWizard.guidedRefreshes = 0;
  mockWizard.injectPreset = null;
}

async function mockDownload() {
  window.__QN_MOCK_DL_CALLS__ = (Number(window.__QN_MOCK_DL_CALLS__) || 0) + 1;
  if (mockSwitch('__QN_MOCK_FAIL_DOWNLOAD__')) throw mockErr('RK-DL-IO');
  for (const n of [25, 55, 85]) {
    onImageDownloadProgress({ downloaded: n, total: 100, phase: 'download' });
    await mockSleep(220);
  }
  onImageDownloadProgress({ downloaded: 100, total: 100, phase: 'verify' });
  await mockSleep(240);
  state.imageVerified = true;
  return mockWizardGet();
}

async function mockWrite() {
  mockWizard.writeActive = true;
  mockWizard.writePhase = 'awaiting_elevation';
  mockWizard.writeBytes = 0;
  mockWizard.verifyBytes = 0;
  await mockSleep(700);
  mockWizard.writePhase = 'writing';
  mockWizard.writeBytes = 300000000;
  await mockSleep(700);
  mockWizard.writePhase = 'verifying';
  mockWizard.verifyBytes = 300000000;
  await mockSleep(700);
  if (mockWizard.injectPreset) {
    mockWizard.writePhase = 'injecting';
    await mockSleep(700);
  }
  mockWizard.writeActive = false;
  mockWizard.writeDone = true;
  mockWizard.writePhase = null;
  return mockWizardGet();
}

function mockGuidedUpdate() {
  mockWizard.guidedRefreshes += 1;
  mockWizard.guidedBranch = 'script_path';
  mockWizard.guidedDone = mockWizard.guidedRefreshes >= 2;
  const checklist = GUIDED_STEP_KEYS.map((key, i) => ({ key, done: i < 2 || mockWizard.guidedDone }));
  return { wizard: mockWizardGet(), branch: 'script_path', checklist };
}

function mockSetPreset(preset) {
  if (preset !== null && preset !== undefined) {
    const m = mockSupported(state.modelId);
    if (!m || m.platform !== 'raspberry_pi') throw mockErr('RK-INJECT-INVALID');
  }
  mockWizard.injectPreset = preset === undefined ? null : preset;
  return mockWizardGet();
}

function mockUpdateCheck() {
  if (mockSwitch('__QN_MOCK_FAIL_CHECK__')) throw mockErr('RK-NET-OFFLINE', { detail: 'mock offline' });
  mockUpdatePending = SAMPLE_UPDATE_CHECK;
  return SAMPLE_UPDATE_CHECK;
}

async function mockUpdateInstall() {
  if (!mockUpdatePending) {
    throw mockErr('RK-UPD-NOFILE', { detail: 'no pending update; run update_check first' });
  }
  const pending = mockUpdatePending;
  mockUpdatePending = null;
  try {
    if (mockSwitch('__QN_MOCK_FAIL_INSTALL__')) throw mockErr('RK-DL-HASH', { expected: 'aaaa', got: 'bbbb' });
    for (const n of [0, 25, 50, 75, 100]) {
      setUpdateProgress(n, 100);
      await mockSleep(120);
    }
  } catch (e) {
    mockUpdatePending = pending;
    throw e;
  }
  return 'launched';
}

async function previewCall(cmd, args) {
  const a = args || {};
  switch (cmd) {
    case 'catalog_fetch': return SAMPLE_CATALOG;
    case 'machines_list': return SAMPLE_MACHINES;
    case 'media_list': return SAMPLE_MEDIA;
    case 'wifi_networks': return SAMPLE_WIFI;
    case 'wizard_get': return mockWizardGet();
    case 'wizard_select_model': {
      state.modelId = a.modelId;
      state.machineSel = null;
      const m = mockSupported(a.modelId);
      state.guidedFlow = Boolean(m && m.flow.kind === 'recovery_flash');
      mockResetGuided();
      return mockWizardGet();
    }
    case 'wizard_select_machine': {
      const m = mockSupported(a.machineId);
      if (!m) throw mockErr('RK-MODEL-UNKNOWN');
      if (m.flow.kind !== 'recovery_flash') throw mockErr('RK-MODEL-TIER', { model: m.id });
      state.machineSel = a.machineId;
      state.modelId = null;
      state.mediaId = null;
      state.imageVerified = false;
      return mockWizardGet();
    }
    case 'wizard_clear_selection':
      state.modelId = null;
      state.machineSel = null;
      state.mediaId = null;
      state.imageVerified = false;
      state.guidedFlow = false;
      mockResetGuided();
      return mockWizardGet();
    case 'wizard_select_media':
      state.mediaId = a.positionId;
      return mockWizardGet();
    case 'wizard_guided_update': return mockGuidedUpdate();
    case 'wizard_complete_guided':
      if (!mockWizard.guidedDone) throw mockErr('RK-WIZARD-STATE');
      return mockWizardGet();
    case 'wizard_set_inject_preset': return mockSetPreset(a.preset);
    case 'download_and_verify': return mockDownload();
    case 'write_execute': return mockWrite();
    case 'preflight_fda': return true;
    case 'open_fda_settings': return null;
    case 'log_open': return null;
    case 'log_export': return '/mock/Downloads/varnel-log-mock.log';
    case 'log_file_path': return '/mock/varnel.log';
    case 'update_current_version': return '0.1.2';
    case 'update_check': return mockUpdateCheck();
    case 'update_install': return mockUpdateInstall();
    default: throw mockErr('RK-WIZARD-STATE');
  }
}

// ---------------------------------------------------------------------------------------------
// 10. Wiring and start
// ---------------------------------------------------------------------------------------------

function wire() {
  fillLangList();
  $('langSel').addEventListener('change', onLangChange);
  $('themeBtn').addEventListener('click', () => toggleTheme());
  $('nextBtn').addEventListener('click', onNext);
  $('backBtn').addEventListener('click', onBack);
  $('logOpenBtn').addEventListener('click', onLogOpen);
  $('logExportBtn').addEventListener('click', onLogExport);
  $('checkUpdateBtn').addEventListener('click', () => checkUpdate(true));
  $('mediaRetry').addEventListener('click', loadMedia);
  $('dlStartBtn').addEventListener('click', startDownload);
  $('confirmTypeInput').addEventListener('input', onConfirmInput);
  $('confirmCancel').addEventListener('click', onConfirmCancel);
  $('confirmGo').addEventListener('click', onConfirmGo);
  $('injMoreToggle').addEventListener('click', onInjMoreToggle);
  $('injSsidManualToggle').addEventListener('change', onSsidManualToggle);
  $('writeStartBtn').addEventListener('click', onWriteStart);
  $('guidedRefresh').addEventListener('click', onGuidedRefresh);
  $('fdaOpenBtn').addEventListener('click', onFdaOpen);
  $('fdaRetryBtn').addEventListener('click', fdaRecheckAndContinue);
  $('fdaForceBtn').addEventListener('click', onFdaForce);
  $('updateLater').addEventListener('click', onUpdateLater);
  $('updateNow').addEventListener('click', onUpdateNow);
  $('updateCopy').addEventListener('click', onUpdateCopy);
  window.addEventListener('focus', onWindowFocus);
  for (const id of ['modelList', 'machineList', 'mediaList']) {
    $(id).addEventListener('keydown', onChoiceKey);
    $(id).addEventListener('focusin', onChoiceFocusIn);
    $(id).addEventListener('focusout', onChoiceFocusOut);
  }
  document.addEventListener('keydown', onModalKey);
  watchModals();
  $('injApiBase').placeholder = DEFAULT_API_BASE;
}

async function init() {
  applyI18n();
  applyTheme();
  $('themeBtn').title = t('theme.toggle');
  renderSteps();
  try {
    state.catalog = await call('catalog_fetch');
  } catch (e) {
    showErr(e);
  }
  renderModels();
  try {
    state.machines = await call('machines_list');
  } catch (e) {
    state.machines = null;
  }
  renderMachines();
  try {
    state.appVersion = await call('update_current_version');
    setVersionLine();
  } catch (e) {
    // The version line stays empty.
  }
  listenProgress();
  checkUpdate(false);
}

wire();
init();
