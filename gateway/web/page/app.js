'use strict';

// The plant's page: everything comes from the host's API; the live stream
// says when to fetch again. Text from the device is always set as text.

const SIDES = ['A', 'B'];
const FEEDERS_PER_SIDE = 48;
const LINES = ['A路进线', 'B路进线'];
const LINE_FIELDS = [
  ['电压', 'V'], ['电流', 'A'], ['有功功率', 'kW'], ['有功电能', 'kWh'],
  ['正极绝缘电阻', 'MΩ'], ['负极绝缘电阻', 'MΩ'], ['电流负载比', '%'],
];
const ENV_FIELDS = [['环境温度', '℃'], ['环境湿度', '%RH']];

// Every text of the page's own, in simplified Chinese and English; the
// device's names (its members, states and alarm texts) stay as it gives
// them. {0}, {1} take the values.
const TEXTS = {
  en: {
    device: 'device', language: 'Language', live: 'live', disconnected: 'disconnected',
    lost: 'The connection to the host is lost; reconnecting…',
    lines: 'Incoming lines', environment: 'Environment', alarms: 'Alarms', feeders: 'Feeders',
    trend: 'Trend', energy: 'Energy per day',
    level: 'level', raised: 'raised', alarm: 'alarm', state: 'state', no_alarms: 'No active alarms.',
    last_hour: 'last hour', last_day: 'last day',
    acknowledge: 'Acknowledge', name: 'Name', note: 'Note', cancel: 'Cancel',
    online: 'online', stale: 'stale', offline: 'offline',
    updated: 'updated {0}', no_data: 'no data yet', status: 'status', last_cycle: 'last cycle',
    cycles: '{0} cycles, {1} failed', side: '{0} side', next_try: 'next try', next_try_at: 'next try {0}',
    acknowledged_by: 'acknowledged by {0}', unacknowledged: 'unacknowledged', alarm_where: 'device {0}, {1}',
    give_name: 'Give your name.', token_prompt: 'This host needs its token to acknowledge:',
    trend_minutes: '{0}: {1} minutes (mean, with least and greatest)',
    trend_empty: '{0}: no complete minute in this range yet',
    meter: 'meter', no_energy: 'No energy readings in this range yet.',
    overview: 'Overview', plant: 'Plant', device_n: 'Device {0}', last_update: 'last update',
    alarm_count: '{0} active, highest level {1}', no_active: 'none',
    writes: 'Register writes', written_at: 'time', written: 'registers', written_by: 'by', outcome: 'outcome',
    no_writes: 'No register writes.',
    confirmed: 'confirmed', mismatch: 'mismatch', failed: 'failed', refused: 'refused',
  },
  'zh-CN': {
    device: '设备', language: '语言', live: '实时', disconnected: '已断开',
    lost: '与主机的连接已断开，正在重连…',
    lines: '进线', environment: '环境', alarms: '告警', feeders: '支路',
    trend: '趋势', energy: '每日电能',
    level: '级别', raised: '发生时间', alarm: '告警内容', state: '状态', no_alarms: '没有活动告警。',
    last_hour: '最近一小时', last_day: '最近一天',
    acknowledge: '确认', name: '姓名', note: '备注', cancel: '取消',
    online: '在线', stale: '数据过期', offline: '离线',
    updated: '更新于 {0}', no_data: '暂无数据', status: '状态', last_cycle: '最近轮询',
    cycles: '{0} 次轮询，{1} 次失败', side: '{0} 侧', next_try: '下次尝试', next_try_at: '下次尝试 {0}',
    acknowledged_by: '已由 {0} 确认', unacknowledged: '未确认', alarm_where: '设备 {0}，{1}',
    give_name: '请填写姓名。', token_prompt: '确认告警需要主机的令牌：',
    trend_minutes: '{0}：{1} 分钟（平均值及最小、最大值）',
    trend_empty: '{0}：此范围内还没有完整的分钟',
    meter: '电表', no_energy: '此范围内还没有电能读数。',
    overview: '总览', plant: '全站', device_n: '设备 {0}', last_update: '最近更新',
    alarm_count: '{0} 条活动告警，最高级别 {1}', no_active: '无',
    writes: '寄存器写入', written_at: '时间', written: '寄存器', written_by: '操作人', outcome: '结果',
    no_writes: '没有寄存器写入。',
    confirmed: '已确认', mismatch: '回显不符', failed: '失败', refused: '已拒绝',
  },
};
const LANGUAGE_KEY = 'xk83t-lang';

// The saved choice, else the browser's languages in order (zh-Hans-CN and
// zh-TW read as zh-CN by their first subtag), else English.
function pickLanguage(wanted) {
  for (const tag of wanted) {
    if (!tag) continue;
    if (TEXTS[tag]) return tag;
    const match = Object.keys(TEXTS).find(k => k.split('-')[0] === tag.split('-')[0]);
    if (match) return match;
  }
  return 'en';
}

let language = pickLanguage([localStorage.getItem(LANGUAGE_KEY), ...(navigator.languages || [navigator.language])]);

function t(key, ...values) {
  const text = TEXTS[language][key] ?? TEXTS.en[key] ?? key;
  return text.replace(/\{(\d)\}/g, (_, i) => String(values[Number(i)]));
}

function applyLanguage() {
  document.documentElement.lang = language;
  $('lang').value = language;
  for (const node of document.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
}

const page = {
  device: null,
  devices: [],
  document: null,
  feederRows: new Map(),
  trendDevice: null,  // the device whose trend the chart shows or is fetching
  ackKey: null,
  token: sessionStorage.getItem('xk83t-token') || '',
};

function $(id) { return document.getElementById(id); }

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else node.setAttribute(k, v);
  }
  for (const c of children) node.append(c);
  return node;
}

function pad2(n) { return String(n).padStart(2, '0'); }

function timeText(seconds) {
  if (!seconds) return '—';
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ` +
    `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

// A moment for people: the browser's time zone, shown, in its language.
function zonedTimeText(seconds) {
  if (!seconds) return '—';
  return new Intl.DateTimeFormat(navigator.languages, {
    year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit',
    timeZoneName: 'shortOffset',
  }).format(new Date(seconds * 1000));
}

function dayText(d) { return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`; }

function number(v, digits) {
  if (typeof v !== 'number') return v === undefined ? '—' : String(v);
  return v.toFixed(digits === undefined ? 2 : digits);
}

// 正常 is fine, 告警 is an alarm, 未启用 is a feeder not in use; anything
// else the device says (无效值) is odd.
function stateClass(text) {
  if (text === '正常' || text === false || text === 0) return 'state-ok';
  if (text === '告警' || text === true || text === 1) return 'state-bad';
  if (text === '未启用') return 'state-off';
  return 'state-odd';
}

async function getJson(url) {
  const r = await fetch(url, { cache: 'no-store' });
  const body = await r.json();
  if (!r.ok) throw new Error(body.error || r.statusText);
  return body;
}

function api(path) { return `/api/devices/${page.device}${path}`; }

// --- devices and the document ---

async function loadDevices() {
  const body = await getJson('/api/devices');
  page.devices = body.devices;
  renderHeader();
}

function renderHeader() {
  const select = $('device');
  if (select.options.length !== page.devices.length) {
    select.replaceChildren(...page.devices.map(d => el('option', { value: d.data_id, text: `${d.data_id} (${d.line})` })));
  }
  if (page.device === null && page.devices.length) page.device = page.devices[0].data_id;
  select.value = overviewShown() ? '' : page.device;
  const me = page.devices.find(d => d.data_id === page.device);
  if (me) {
    const status = $('status');
    status.textContent = t(me.status);
    status.className = `pill ${me.status}`;
    status.title = (me.last_error || t('cycles', me.cycles, me.failed)) +
      (me.next_try_at ? '; ' + t('next_try_at', zonedTimeText(me.next_try_at)) : '');
  }
}

// A device that never completed a cycle has no document to ask for.
function hasDocument(id) {
  const d = page.devices.find(x => x.data_id === id);
  return Boolean(d && d.document_at);
}

async function loadDocument() {
  if (page.device === null) return;
  try {
    page.document = hasDocument(page.device) ? await getJson(api('/document')) : null;
  } catch (e) {
    page.document = null;
  }
  renderDocument();
}

function renderDocument() {
  const doc = page.document || {};
  $('updated').textContent = doc['更新时间'] ? t('updated', doc['更新时间']) : t('no_data');
  renderLines(doc);
  renderEnv(doc);
  renderFeeders(doc);
  fillSignals(doc);
}

function renderLines(doc) {
  const cards = LINES.map(line => {
    const dl = el('dl');
    for (const [field, unit] of LINE_FIELDS) {
      dl.append(el('dt', { text: field }), el('dd', { text: `${number(doc[`${line}-${field}`])} ${unit}` }));
    }
    for (const [what, label] of [['开关告警状态', '开关'], ['防雷器告警状态', '防雷器']]) {
      const state = doc[`${line}${what}`];
      dl.append(el('dt', { text: label }), el('dd', { class: stateClass(state), text: state === undefined ? '—' : String(state) }));
    }
    return el('div', { class: 'line', id: `line-${line[0]}` }, el('h3', { text: line }), dl);
  });
  $('lines').replaceChildren(...cards);
}

function renderEnv(doc) {
  const items = [];
  for (const [field, unit] of ENV_FIELDS) {
    items.push(el('dt', { text: field }), el('dd', { text: `${number(doc[field], 1)} ${unit}` }));
  }
  const me = page.devices.find(d => d.data_id === page.device);
  items.push(el('dt', { text: '更新时间' }), el('dd', { text: doc['更新时间'] || '—' }));
  items.push(el('dt', { text: t('status') }), el('dd', { text: me ? t(me.status) : '—' }));
  if (me) items.push(el('dt', { text: t('last_cycle') }), el('dd', { text: zonedTimeText(me.last_cycle_at) }));
  if (me && me.next_try_at) items.push(el('dt', { text: t('next_try') }), el('dd', { text: zonedTimeText(me.next_try_at) }));
  $('env').replaceChildren(...items);
}

function feederName(side, n) { return `${side}${pad2(n)}`; }

function feederState(doc, side, n) {
  const long = doc[`${side}${pad2(n)}开关告警状态`];
  return long !== undefined ? long : doc[`${side}${n}开关告警状态`];
}

function buildFeeders() {
  const sides = SIDES.map(side => {
    const body = el('tbody');
    for (let n = 1; n <= FEEDERS_PER_SIDE; n++) {
      const name = feederName(side, n);
      const current = el('i');
      const load = el('i');
      const row = el('tr', { class: 'feeder', id: `feeder-${name}` },
        el('td', { text: name }),
        el('td', { class: 'num current' }),
        el('td', { class: 'barcell' }, el('div', { class: 'bar', title: '电流' }, current)),
        el('td', { class: 'num load' }),
        el('td', { class: 'barcell' }, el('div', { class: 'bar load', title: '电流负载比' }, load)),
        el('td', { class: 'state' }));
      page.feederRows.set(name, { row, current, load });
      body.append(row);
    }
    return el('div', { class: 'side' }, el('h3', { class: 'side-name', 'data-side': side, text: t('side', side) }),
      el('table', {}, body));
  });
  $('feeders').replaceChildren(...sides);
}

function renderFeeders(doc) {
  if (!page.feederRows.size) buildFeeders();
  let most = 0;
  for (const side of SIDES) {
    for (let n = 1; n <= FEEDERS_PER_SIDE; n++) {
      const v = doc[`${feederName(side, n)}电流`];
      if (typeof v === 'number') most = Math.max(most, Math.abs(v));
    }
  }
  for (const side of SIDES) {
    for (let n = 1; n <= FEEDERS_PER_SIDE; n++) {
      const name = feederName(side, n);
      const f = page.feederRows.get(name);
      const current = doc[`${name}电流`];
      const load = doc[`${name}电流负载比`];
      const state = feederState(doc, side, n);
      f.row.querySelector('.current').textContent = `${number(current)} A`;
      f.row.querySelector('.load').textContent = `${number(load, 1)} %`;
      f.current.style.width = `${most > 0 && typeof current === 'number' ? Math.min(100, 100 * Math.abs(current) / most) : 0}%`;
      f.load.style.width = `${typeof load === 'number' ? Math.max(0, Math.min(100, load)) : 0}%`;
      const cell = f.row.querySelector('.state');
      cell.textContent = state === undefined ? '' : String(state);
      cell.className = `state ${stateClass(state)}`;
      f.row.classList.toggle('off', state === '未启用');
      f.row.classList.toggle('bad', stateClass(state) === 'state-bad');
    }
  }
}

// --- alarms ---

async function loadAlarms() {
  let body;
  try {
    body = await getJson('/api/alarms?state=active');
  } catch (e) {
    return;
  }
  // Unacknowledged first, then by level (1 is the most urgent), newest first.
  const list = body.active.slice().sort((a, b) =>
    (a.acknowledged - b.acknowledged) || (a.level - b.level) || (b.raised_at - a.raised_at));
  const rows = list.map(a => {
    const what = [a.name, a.value, a.text].filter((t, i, all) => t && t !== a.id && all.indexOf(t) === i).join('  ');
    const state = a.acknowledged
      ? `${t('acknowledged_by', a.acked_by)}${a.note ? `: ${a.note}` : ''}`
      : t('unacknowledged');
    const cells = [
      el('td', { text: String(a.level) }),
      el('td', { text: zonedTimeText(a.raised_at) }),
      el('td', { text: `${what || a.id} (${t('alarm_where', a.device, a.id)})` }),
      el('td', { class: 'ack-state', text: state }),
      el('td'),
    ];
    if (!a.acknowledged) {
      const button = el('button', { type: 'button', class: 'ack', 'data-i18n': 'acknowledge', text: t('acknowledge') });
      button.addEventListener('click', () => openAck(a, what));
      cells[4].append(button);
    }
    return el('tr', { class: a.acknowledged ? 'acked' : 'unacked', 'data-key': a.key }, ...cells);
  });
  $('alarms').tBodies[0].replaceChildren(...rows);
  $('no-alarms').hidden = rows.length > 0;
}

// --- register writes (the audit log, read only) ---

async function loadWrites() {
  let body;
  try {
    body = await getJson(api('/writes'));
  } catch (e) {
    return;
  }
  const rows = body.writes.map(w => el('tr', { class: `write ${w.outcome}` },
    el('td', { text: zonedTimeText(w.at) }),
    el('td', { text: `${w.register}: ${w.values.join(', ')}` }),
    el('td', { text: w.by }),
    el('td', { text: t(w.outcome) + (w.detail ? ` (${w.detail})` : '') }),
    el('td', { text: w.note })));
  $('writes').tBodies[0].replaceChildren(...rows);
  $('no-writes').hidden = rows.length > 0;
}

function openAck(alarm, what) {
  page.ackKey = alarm.key;
  $('ack-what').textContent = what || alarm.id;
  $('ack-error').textContent = '';
  $('ack-dialog').showModal();
  $('ack-by').focus();
}

async function submitAck(event) {
  event.preventDefault();
  const by = $('ack-by').value.trim();
  if (!by) {
    $('ack-error').textContent = t('give_name');
    return;
  }
  const send = () => fetch(`/api/alarms/${encodeURIComponent(page.ackKey)}/ack`, {
    method: 'POST',
    headers: Object.assign({ 'Content-Type': 'application/json' },
      page.token ? { Authorization: `Bearer ${page.token}` } : {}),
    body: JSON.stringify({ by, note: $('ack-note').value }),
  });
  let r = await send();
  if (r.status === 401) {
    const token = window.prompt(t('token_prompt'));
    if (token) {
      page.token = token.trim();
      sessionStorage.setItem('xk83t-token', page.token);
      r = await send();
    }
  }
  if (!r.ok) {
    const body = await r.json().catch(() => ({}));
    $('ack-error').textContent = body.error || r.statusText;
    return;
  }
  $('ack-dialog').close();
  $('ack-note').value = '';
  loadAlarms();
}

// --- trend ---

// Every device has the same members: the list is kept from one device's
// view to the next, the trend is fetched again for the device shown.
function fillSignals(doc) {
  const select = $('trend-signal');
  const names = Object.keys(doc).filter(k => typeof doc[k] === 'number');
  if (names.length && select.options.length !== names.length) {
    const chosen = select.value || 'A路进线-电压';
    select.replaceChildren(...names.map(n => el('option', { value: n, text: n })));
    select.value = names.includes(chosen) ? chosen : names[0];
  } else if (page.trendDevice === page.device) {
    return;
  }
  loadTrend();
}

const SVG = 'http://www.w3.org/2000/svg';
function svg(tag, attrs, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  if (text !== undefined) node.textContent = text;
  return node;
}

async function loadTrend() {
  const signal = $('trend-signal').value;
  if (!signal || page.device === null) return;
  const span = Number($('trend-range').value);
  const to = Math.floor(Date.now() / 1000);
  const device = page.device;
  page.trendDevice = device;
  let body;
  try {
    body = await getJson(`${api('/trend')}?signal=${encodeURIComponent(signal)}&from=${to - span}&to=${to}`);
  } catch (e) {
    if (device !== page.device) return;
    $('trend-note').textContent = e.message;
    $('trend').replaceChildren();
    return;
  }
  // Another device's view opened while this one's trend was on its way.
  if (device !== page.device) return;
  drawTrend(body, to - span, to);
}

function drawTrend(body, from, to) {
  const chart = $('trend');
  const W = 600, H = 220, L = 50, R = 8, T = 10, B = 24;
  const points = body.points;
  $('trend-note').textContent = points.length
    ? t('trend_minutes', body.signal, points.length)
    : t('trend_empty', body.signal);
  const items = [];
  if (points.length) {
    let lo = Math.min(...points.map(p => p[2]));
    let hi = Math.max(...points.map(p => p[3]));
    if (hi === lo) { hi += 1; lo -= 1; }
    const x = t => L + (W - L - R) * (t - from) / Math.max(1, to - from);
    const y = v => T + (H - T - B) * (1 - (v - lo) / (hi - lo));
    const top = points.map(p => `${x(p[0]).toFixed(1)},${y(p[3]).toFixed(1)}`);
    const bottom = points.slice().reverse().map(p => `${x(p[0]).toFixed(1)},${y(p[2]).toFixed(1)}`);
    items.push(svg('polygon', { class: 'band', points: top.concat(bottom).join(' ') }));
    items.push(svg('polyline', { class: 'mean', points: points.map(p => `${x(p[0]).toFixed(1)},${y(p[1]).toFixed(1)}`).join(' ') }));
    // A line through one point, or a band of no width, paints nothing: a
    // minute alone is a bar from its least to its greatest with its mean as
    // a dot (a path of no length, drawn as its round cap).
    if (points.length === 1) {
      const [start, mean, least, greatest] = points[0];
      const at = x(start).toFixed(1);
      items.push(svg('path', { class: 'lone-range', d: `M${at},${y(greatest).toFixed(1)}V${y(least).toFixed(1)}` }));
      items.push(svg('path', { class: 'lone-mean', d: `M${at},${y(mean).toFixed(1)}h0` }));
    }
    items.push(svg('text', { x: 2, y: T + 10 }, number(hi)));
    items.push(svg('text', { x: 2, y: H - B }, number(lo)));
  }
  items.push(svg('line', { x1: L, y1: H - B, x2: W - R, y2: H - B, stroke: '#d0d7de' }));
  items.push(svg('text', { x: L, y: H - 6 }, timeText(from).slice(5, 16)));
  items.push(svg('text', { x: W - R, y: H - 6, 'text-anchor': 'end' }, timeText(to).slice(5, 16)));
  chart.replaceChildren(...items);
}

// --- energy ---

function energyRange() {
  const to = $('energy-to').value;
  const from = $('energy-from').value;
  return `from=${from}&to=${to}`;
}

async function loadEnergy() {
  if (page.device === null) return;
  $('energy-csv').href = `${api('/energy')}?${energyRange()}&format=csv`;
  let body;
  try {
    body = await getJson(`${api('/energy')}?${energyRange()}`);
  } catch (e) {
    $('energy').replaceChildren(el('caption', { class: 'error', text: e.message }));
    return;
  }
  const days = [...new Set(body.days.map(d => d.day))].sort();
  const meters = [...new Set(body.days.map(d => d.meter))];
  const byMeter = new Map();
  for (const d of body.days) byMeter.set(`${d.meter}|${d.day}`, d);
  const head = el('tr', {}, el('th', { text: t('meter') }), ...days.map(d => el('th', { class: 'num', text: d })));
  const rows = meters.map(m => el('tr', {}, el('td', { text: m }), ...days.map(day => {
    const d = byMeter.get(`${m}|${day}`);
    const cell = el('td', { class: 'num', text: d && d.energy !== null ? number(d.energy, 1) : '—' });
    if (d && d.marks) cell.title = d.marks;
    return cell;
  })));
  $('energy').replaceChildren(el('thead', {}, head), el('tbody', {}, ...rows));
  if (!rows.length) $('energy').append(el('caption', { class: 'quiet', text: t('no_energy') }));
}

// --- the plant at a glance ---

// The view the address names: '#/device/N' one device, anything else the
// overview when there are several devices (one device opens on its view).
function wantedDevice() {
  const m = /^#\/device\/(\d+)$/.exec(location.hash);
  return m ? Number(m[1]) : null;
}

function overviewShown() { return !$('overview').hidden; }

function showView() {
  const wanted = wantedDevice();
  const overview = wanted === null && page.devices.length > 1;
  $('overview').hidden = !overview;
  $('device-view').hidden = overview;
  $('to-overview').hidden = page.devices.length < 2;
  for (const id of ['status', 'updated']) $(id).hidden = overview;
  if (wanted !== null) page.device = wanted;
  return overview;
}

async function loadOverview() {
  const [documents, alarms] = await Promise.all([
    Promise.all(page.devices.map(d => hasDocument(d.data_id)
      ? getJson(`/api/devices/${d.data_id}/document`).catch(() => null) : null)),
    getJson('/api/alarms?state=active').then(body => body.active).catch(() => []),
  ]);
  $('tiles').replaceChildren(...page.devices.map((d, i) =>
    tile(d, documents[i] || {}, alarms.filter(a => a.device === d.data_id))));
}

// One device: its state, both lines' voltage and load, its active alarms
// and their most urgent level (1 is the most urgent), its last document.
function tile(d, doc, alarms) {
  const dl = el('dl');
  for (const line of LINES) {
    dl.append(el('dt', { text: line }),
      el('dd', { class: 'line-values', text: `${number(doc[`${line}-电压`])} V · ${number(doc[`${line}-电流负载比`], 1)} %` }));
  }
  const highest = alarms.length ? Math.min(...alarms.map(a => a.level)) : null;
  dl.append(el('dt', { text: t('alarms') }),
    el('dd', { class: `alarm-count ${alarms.length ? 'state-bad' : 'state-ok'}`,
      text: alarms.length ? t('alarm_count', alarms.length, highest) : t('no_active') }));
  dl.append(el('dt', { text: t('last_update') }), el('dd', { text: zonedTimeText(d.document_at) }));
  return el('a', { class: `tile ${d.status}${alarms.length ? ' alarmed' : ''}`, id: `tile-${d.data_id}`,
    href: `#/device/${d.data_id}` },
  el('h3', {}, el('span', { text: t('device_n', d.data_id) }),
    el('span', { class: `pill ${d.status}`, 'data-status': d.status, text: t(d.status) })), dl);
}

// --- live ---

function setLink(up) {
  $('link').textContent = up ? t('live') : t('disconnected');
  $('link').className = `pill ${up ? 'link-up' : 'link-down'}`;
  $('lost').hidden = up;
}

async function refreshAll() {
  try {
    await loadDevices();
  } catch (e) {
    return;
  }
  const overview = showView();
  renderHeader();
  if (overview) {
    await loadOverview();
    return;
  }
  await Promise.all([loadDocument(), loadAlarms(), loadWrites(), loadEnergy()]);
}

function onCycle() {
  if (overviewShown()) loadDevices().then(loadOverview).catch(() => {});
  else loadDevices().then(() => Promise.all([loadDocument(), loadWrites()])).catch(() => {});
}

function listen() {
  const events = new EventSource('/events');
  events.addEventListener('open', () => { setLink(true); refreshAll(); });
  events.addEventListener('error', () => setLink(false));
  events.addEventListener('cycle', onCycle);
  events.addEventListener('alarm', () => { if (overviewShown()) loadOverview(); else loadAlarms(); });
}

function start() {
  applyLanguage();
  $('lang').addEventListener('change', e => {
    language = pickLanguage([e.target.value]);
    localStorage.setItem(LANGUAGE_KEY, language);
    applyLanguage();
    for (const h of document.querySelectorAll('.side-name')) h.textContent = t('side', h.dataset.side);
    $('link').textContent = $('link').classList.contains('link-up') ? t('live') : t('disconnected');
    refreshAll();
  });
  const today = new Date();
  const weekAgo = new Date(today.getTime() - 6 * 86400000);
  $('energy-to').value = dayText(today);
  $('energy-from').value = dayText(weekAgo);
  $('device').addEventListener('change', e => { location.hash = `#/device/${e.target.value}`; });
  window.addEventListener('hashchange', refreshAll);
  $('trend-signal').addEventListener('change', loadTrend);
  $('trend-range').addEventListener('change', loadTrend);
  $('energy-from').addEventListener('change', loadEnergy);
  $('energy-to').addEventListener('change', loadEnergy);
  $('ack-form').addEventListener('submit', submitAck);
  $('ack-cancel').addEventListener('click', () => $('ack-dialog').close());
  // A minute's trend point appears once the minute is over.
  setInterval(loadTrend, 60000);
  buildFeeders();
  refreshAll();
  listen();
}

start();
