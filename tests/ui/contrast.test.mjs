// Contrast of the sheets' own pairs: every rule that sets both a text colour and a solid
// background, with the custom properties resolved. Text needs 4.5:1, large text 3:1; a control
// that cannot be used is exempt. The rendered views are checked the same way in the walk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { needed, over, parseColour, ratio } from './contrast.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const assets = join(here, '..', '..', 'ui', 'src', 'assets');
const SHEETS = ['index.css', 'views.css', 'conference.css', 'auth-kit.css'];
const WHITE = [255, 255, 255, 1];

function rules() {
  const all = [];
  for (const sheet of SHEETS) {
    const css = readFileSync(join(assets, sheet), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
    for (const m of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      const decl = {};
      for (const d of m[2].split(';')) {
        const i = d.indexOf(':');
        if (i > 0) decl[d.slice(0, i).trim()] = d.slice(i + 1).replace(/!important/, '').trim();
      }
      all.push({ sheet, selector: m[1].trim().replace(/\s+/g, ' '), decl });
    }
  }
  return all;
}

// The sheets' custom properties are set once each, on their theme: one flat table is enough.
function resolver(all) {
  const vars = {};
  for (const r of all) for (const [k, v] of Object.entries(r.decl)) if (k.startsWith('--')) vars[k] = v;
  return (v) => {
    for (let n = 0; v && v.includes('var(') && n < 8; n++) v = v.replace(/var\((--[\w-]+)(?:,\s*([^)]*))?\)/g, (_, k, d) => vars[k] ?? d ?? '');
    return v;
  };
}

const px = (size) => (size?.endsWith('px') ? parseFloat(size) : size?.endsWith('rem') ? parseFloat(size) * 16 : 16);

function sheetPairs() {
  const all = rules();
  const resolve = resolver(all);
  const pairs = [];
  for (const { sheet, selector, decl } of all) {
    if (/:disabled|\.disabled/.test(selector)) continue;
    const fg = decl.color && parseColour(resolve(decl.color));
    const back = resolve(decl['background-color'] ?? decl.background ?? '');
    // A gradient counts by each of its stops.
    const stops = back.includes('gradient') ? [...back.matchAll(/#[0-9a-f]{3,6}\b|rgba?\([^)]*\)/gi)].map((m) => parseColour(m[0]))
      : [parseColour(back)];
    if (!fg || stops.some((c) => !c) || stops.some((c) => c[3] === 0)) continue;
    const r = Math.min(...stops.map((c) => ratio(over(fg, over(c, WHITE)), over(c, WHITE))));
    const weight = decl['font-weight'] === 'bold' ? 700 : Number(decl['font-weight'] ?? 400);
    pairs.push({ sheet, selector, fg: decl.color, bg: back, ratio: Number(r.toFixed(2)), needed: needed(px(decl['font-size']), weight) });
  }
  return pairs;
}

test('the colour pairs of the sheets', () => {
  const pairs = sheetPairs();
  console.table(pairs.map(({ selector, fg, bg, ratio: r, needed: n }) => ({ selector: selector.slice(0, 70), fg, bg, ratio: r, needed: n })));
  assert.ok(pairs.length > 20, `only ${pairs.length} pairs found: the reader of the sheets is broken`);
  const low = pairs.filter((p) => p.ratio < p.needed);
  assert.deepEqual(low, [], 'pairs under their contrast');
});

test('the ratio itself, against known values', () => {
  const cases = [['#000', '#fff', 21], ['#fff', '#fff', 1], ['#777', '#fff', 4.48], ['#767676', '#fff', 4.54], ['rgba(0, 0, 0, 0.5)', '#fff', 3.98]];
  for (const [fg, bg, want] of cases) {
    const got = ratio(over(parseColour(fg), WHITE), parseColour(bg));
    assert.ok(Math.abs(got - want) < 0.01, `${fg} on ${bg}: ${got}`);
  }
  assert.equal(needed(24, 400), 3);
  assert.equal(needed(19, 700), 3);
  assert.equal(needed(19, 400), 4.5);
  assert.equal(needed(11, 600), 4.5);
});
