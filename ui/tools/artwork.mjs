// Draws the interface's raster artwork from simple shapes, so the images are built, not stored.
// PNG output is anti-aliased RGBA (supersampled); the GIF animation uses a fixed palette.
import zlib from "node:zlib";

// ---- shapes: each has a bounding box and an inside test ----
const circle = (cx, cy, r) => ({
  box: [cx - r, cy - r, cx + r, cy + r],
  inside: (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r,
});
const ellipse = (cx, cy, rx, ry, angle = 0) => {
  const c = Math.cos(angle), s = Math.sin(angle), m = Math.max(rx, ry);
  return {
    box: [cx - m, cy - m, cx + m, cy + m],
    inside: (x, y) => {
      const dx = x - cx, dy = y - cy;
      const u = dx * c + dy * s, v = -dx * s + dy * c;
      return (u / rx) ** 2 + (v / ry) ** 2 <= 1;
    },
  };
};
const rrect = (x, y, w, h, r) => ({
  box: [x, y, x + w, y + h],
  inside: (px, py) => {
    if (px < x || py < y || px > x + w || py > y + h) return false;
    const qx = Math.min(px - x, x + w - px), qy = Math.min(py - y, y + h - py);
    return qx >= r || qy >= r || (r - qx) ** 2 + (r - qy) ** 2 <= r * r;
  },
});
const capsule = (x1, y1, x2, y2, r) => ({
  box: [Math.min(x1, x2) - r, Math.min(y1, y2) - r, Math.max(x1, x2) + r, Math.max(y1, y2) + r],
  inside: (x, y) => {
    const dx = x2 - x1, dy = y2 - y1, len = dx * dx + dy * dy;
    const t = len ? Math.max(0, Math.min(1, ((x - x1) * dx + (y - y1) * dy) / len)) : 0;
    return (x - x1 - t * dx) ** 2 + (y - y1 - t * dy) ** 2 <= r * r;
  },
});
const polygon = (pts) => {
  const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
  return {
    box: [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)],
    inside: (x, y) => {
      let inside = false;
      for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
        const [xi, yi] = pts[i], [xj, yj] = pts[j];
        if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
      }
      return inside;
    },
  };
};
// Ring sector, angles in radians measured clockwise from +x (screen coordinates); gap excluded.
const arc = (cx, cy, r1, r2, gapFrom, gapTo) => ({
  box: [cx - r2, cy - r2, cx + r2, cy + r2],
  inside: (x, y) => {
    const d = (x - cx) ** 2 + (y - cy) ** 2;
    if (d < r1 * r1 || d > r2 * r2) return false;
    const a = Math.atan2(y - cy, x - cx);
    return !(a > gapFrom && a < gapTo);
  },
});

// Paints layers (shape + paint value) in order into a w*h buffer sampled `ss` times per axis.
function paint(buffer, w, h, ss, layers) {
  const W = w * ss, H = h * ss;
  for (const [shape, value] of layers) {
    const [x0, y0, x1, y1] = shape.box;
    const sx0 = Math.max(0, Math.floor(x0 * ss)), sy0 = Math.max(0, Math.floor(y0 * ss));
    const sx1 = Math.min(W - 1, Math.ceil(x1 * ss)), sy1 = Math.min(H - 1, Math.ceil(y1 * ss));
    for (let sy = sy0; sy <= sy1; sy++) {
      const y = (sy + 0.5) / ss;
      for (let sx = sx0; sx <= sx1; sx++) {
        if (shape.inside((sx + 0.5) / ss, y)) buffer[sy * W + sx] = value;
      }
    }
  }
}

// "#RRGGBB" or "#RRGGBBAA".
const hex = (s, a = 255) => [parseInt(s.slice(1, 3), 16), parseInt(s.slice(3, 5), 16), parseInt(s.slice(5, 7), 16),
  s.length === 9 ? parseInt(s.slice(7, 9), 16) : a];

// A layer's colour is a hex text or a function of the sample position returning [r, g, b, a].
function renderRgba(w, h, layers, ss = 4) {
  const colours = [[0, 0, 0, 0]];
  const indexed = layers.map(([shape, colour]) => [shape, colours.push(typeof colour === "function" ? colour : hex(colour)) - 1]);
  const samples = new Uint16Array(w * h * ss * ss);
  paint(samples, w, h, ss, indexed);
  const out = new Uint8Array(w * h * 4), W = w * ss, n = ss * ss;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let j = 0; j < ss; j++) {
        for (let i = 0; i < ss; i++) {
          let c = colours[samples[(y * ss + j) * W + x * ss + i]];
          if (typeof c === "function") c = c(x + (i + 0.5) / ss, y + (j + 0.5) / ss);
          r += c[0] * c[3]; g += c[1] * c[3]; b += c[2] * c[3]; a += c[3];
        }
      }
      const o = (y * w + x) * 4;
      if (a) { out[o] = Math.round(r / a); out[o + 1] = Math.round(g / a); out[o + 2] = Math.round(b / a); }
      out[o + 3] = Math.round(a / n);
    }
  }
  return out;
}

// ---- PNG ----
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const len = Buffer.alloc(4), crc = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
export function encodePng(w, h, rgba) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) Buffer.from(rgba.buffer, rgba.byteOffset + y * w * 4, w * 4).copy(raw, y * (w * 4 + 1) + 1);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);  // 8-bit RGBA, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// ---- GIF ----
function lzw(indices, minCodeSize) {
  const clear = 1 << minCodeSize, eoi = clear + 1;
  const bytes = [];
  let bits = 0, nbits = 0, size = minCodeSize + 1, next = eoi + 1;
  let table = new Map();
  const emit = (code) => {
    bits |= code << nbits;
    nbits += size;
    while (nbits >= 8) { bytes.push(bits & 0xff); bits >>>= 8; nbits -= 8; }
  };
  emit(clear);
  let prefix = indices[0];
  for (let i = 1; i < indices.length; i++) {
    const k = indices[i], key = (prefix << 8) | k, code = table.get(key);
    if (code !== undefined) { prefix = code; continue; }
    emit(prefix);
    if (next === 4096) {
      emit(clear);
      size = minCodeSize + 1; next = eoi + 1; table = new Map();
    } else {
      if (next >= 1 << size) size++;
      table.set(key, next++);
    }
    prefix = k;
  }
  emit(prefix);
  emit(eoi);
  if (nbits > 0) bytes.push(bits & 0xff);
  const out = [minCodeSize];
  for (let i = 0; i < bytes.length; i += 255) {
    const block = bytes.slice(i, i + 255);
    out.push(block.length, ...block);
  }
  out.push(0);
  return Buffer.from(out);
}

const u16 = (v) => [v & 0xff, v >> 8];

// frames: [{x, y, w, h, pixels}] drawn over the previous one; palette of 128 [r,g,b].
export function encodeGif(w, h, palette, transparent, frames, delayCs) {
  const parts = [Buffer.from("GIF89a", "ascii"), Buffer.from([...u16(w), ...u16(h), 0xf6, 0, 0])];
  parts.push(Buffer.from(palette.flat()));
  parts.push(Buffer.from([0x21, 0xff, 0x0b, ...Buffer.from("NETSCAPE2.0"), 0x03, 0x01, 0, 0, 0]));
  for (const f of frames) {
    parts.push(Buffer.from([0x21, 0xf9, 0x04, 0x05, ...u16(delayCs), transparent, 0]));
    parts.push(Buffer.from([0x2c, ...u16(f.x), ...u16(f.y), ...u16(f.w), ...u16(f.h), 0]));
    parts.push(lzw(f.pixels, 7));
  }
  parts.push(Buffer.from([0x3b]));
  return Buffer.concat(parts);
}

// ---- the pictures ----
export function applicationMark() {
  const S = 128, c = 64;
  const layers = [
    [circle(c, c, 63.5), "#E8F4FF"],
    [circle(c, c, 55), "#CFE6FF"],
    [circle(c, c, 47), "#A8D8FF"],
    [circle(c, c, 39), "#3B83DC"],
    [arc(47, c, 10, 16, -Math.PI / 4, Math.PI / 4), "#FFFFFF"],
    [capsule(68, 49, 77, 79, 3), "#FFFFFF"],
    [capsule(77, 79, 86, 49, 3), "#FFFFFF"],
  ];
  return encodePng(S, S, renderRgba(S, S, layers));
}

export function splashIllustration() {
  const W = 393, H = 304;
  const leaf = (x, y, a, colour) => [ellipse(x, y, 28, 10, a), colour];
  const layers = [
    [ellipse(200, 170, 180, 120, -0.08), "#E3F0FF"],
    [ellipse(250, 120, 120, 90, 0.3), "#D4E8FF"],
    leaf(40, 230, -0.6, "#7BC47F"), leaf(62, 250, -1.1, "#5FAE65"), leaf(30, 262, -0.2, "#8FD193"),
    leaf(356, 70, 0.7, "#7BC47F"), leaf(340, 44, 1.2, "#5FAE65"), leaf(370, 96, 0.3, "#8FD193"),
    // phone
    [rrect(196, 40, 120, 230, 16), "#2D3A4A"],
    [rrect(204, 56, 104, 198, 8), "#FFFFFF"],
    [rrect(236, 46, 40, 5, 2.5), "#55657A"],
    [circle(256, 104, 22), "#BFD9F6"],
    [circle(256, 97, 8), "#3B83DC"],
    [ellipse(256, 116, 14, 8), "#3B83DC"],
    [arc(256, 176, 12, 17, 0, Math.PI), "#3B83DC"],
    [rrect(236, 176, 40, 32, 5), "#3B83DC"],
    [circle(256, 190, 5), "#FFFFFF"],
    [rrect(254, 190, 4, 10, 1.5), "#FFFFFF"],
    [rrect(222, 224, 68, 10, 5), "#D9E6F5"],
    // person
    [polygon([[96, 140], [140, 140], [162, 282], [74, 282]]), "#7B61D1"],
    [rrect(90, 270, 20, 20, 6), "#2D3A4A"],
    [rrect(126, 270, 20, 20, 6), "#2D3A4A"],
    [ellipse(118, 104, 24, 28), "#3A2B2B"],
    [circle(118, 110, 18), "#F2C7A5"],
    [ellipse(118, 90, 20, 10), "#3A2B2B"],
    [capsule(138, 156, 176, 150, 7), "#F2C7A5"],
    [capsule(100, 160, 92, 210, 7), "#F2C7A5"],
    // key
    [arc(186, 120, 7, 17, 7, 7), "#F5B83D"],
    [capsule(186, 137, 186, 232, 6), "#F5B83D"],
    [rrect(186, 206, 18, 8, 2), "#F5B83D"],
    [rrect(186, 220, 14, 8, 2), "#F5B83D"],
  ];
  return encodePng(W, H, renderRgba(W, H, layers));
}

const GIF_PALETTE = [
  "#FFFFFF", "#E9ECEF", "#A7ADB4", "#8A9199", "#6E757D", "#3F8F4A", "#5DB368", "#2F6E38",
  "#E98A2E", "#B9621A", "#7A3E12", "#F0C8A0", "#D9A27A", "#4A3222", "#2B2B2B", "#FFD93B",
  "#FF9F1C", "#C23B22", "#1F2A36", "#000000",
];
const TRANSPARENT = 127;

function palette128() {
  const out = GIF_PALETTE.map((c) => hex(c).slice(0, 3));
  while (out.length < 128) out.push([0, 0, 0]);
  return out;
}

export function notFoundAnimation() {
  const W = 800, H = 600, FRAMES = 336;
  const P = Object.fromEntries(GIF_PALETTE.map((c, i) => [c, i]));
  const background = new Uint8Array(W * H);
  paint(background, W, H, 1, [
    [rrect(0, 470, 800, 130, 0), P["#E9ECEF"]],
    [ellipse(120, 470, 70, 40), P["#A7ADB4"]], [ellipse(170, 480, 40, 26), P["#8A9199"]],
    [ellipse(660, 474, 80, 44), P["#A7ADB4"]], [ellipse(720, 486, 44, 26), P["#6E757D"]],
    [circle(60, 440, 40), P["#3F8F4A"]], [circle(100, 420, 46), P["#5DB368"]], [circle(140, 446, 34), P["#2F6E38"]],
    [circle(700, 430, 44), P["#5DB368"]], [circle(745, 446, 36), P["#3F8F4A"]], [circle(660, 450, 30), P["#2F6E38"]],
    [capsule(0, 500, 250, 500, 5), P["#1F2A36"]], [capsule(550, 500, 800, 500, 5), P["#1F2A36"]],
  ]);

  // Region the figure can reach; only it changes between frames.
  const R = { x: 220, y: 170, w: 360, h: 350 };
  const figure = (t) => {
    // 0..1 try to join, 1..1.5 bite, 1.5..2 sit down
    const phase = t * 2;
    const sit = phase > 1.5 ? Math.min(1, (phase - 1.5) / 0.3) : 0;
    const drop = sit * 70;
    const reach = phase < 1 ? 0.5 + 0.5 * Math.sin(phase * Math.PI * 6) : 1;
    const bite = phase >= 1 && phase < 1.5 ? Math.sin(((phase - 1) / 0.5) * Math.PI) : 0;
    const cx = 400, top = 240 + drop;
    const lx = cx - 70 + reach * 52, rx = cx + 70 - reach * 52, hy = 345 + drop;
    const biteX = lx + (cx - 10 - lx) * bite, biteY = hy + (top + 28 - hy) * bite;
    const layers = [
      [capsule(250, 500, biteX, biteY, 5), P["#1F2A36"]],
      [capsule(550, 500, rx, hy, 5), P["#1F2A36"]],
      [capsule(cx - 22, top + 180, cx - 40 - sit * 30, top + 255 - sit * 40, 13), P["#D9A27A"]],
      [capsule(cx + 22, top + 180, cx + 40 + sit * 30, top + 255 - sit * 40, 13), P["#D9A27A"]],
      [ellipse(cx, top + 130, 62, 78), P["#E98A2E"]],
      [circle(cx - 25, top + 110, 9), P["#B9621A"]], [circle(cx + 20, top + 150, 11), P["#B9621A"]],
      [circle(cx + 28, top + 96, 7), P["#7A3E12"]], [circle(cx - 14, top + 170, 8), P["#7A3E12"]],
      [capsule(cx - 48, top + 95, biteX, biteY, 11), P["#F0C8A0"]],
      [capsule(cx + 48, top + 95, rx, hy, 11), P["#F0C8A0"]],
      [circle(cx, top + 20, 40), P["#F0C8A0"]],
      [ellipse(cx, top - 10, 42, 18), P["#4A3222"]],
      [ellipse(cx, top + 46, 30, 24), P["#4A3222"]],
      [circle(cx - 14, top + 12, 4), P["#2B2B2B"]], [circle(cx + 14, top + 12, 4), P["#2B2B2B"]],
      [circle(biteX, biteY, 7), P["#C23B22"]], [circle(rx, hy, 7), P["#C23B22"]],
    ];
    if (phase < 1 && reach > 0.9) {
      const sx = cx, sy = hy - 6, k = 10 + 6 * Math.sin(t * 400);
      layers.push([polygon([[sx, sy - k * 1.6], [sx + 5, sy - 5], [sx + k * 1.6, sy], [sx + 5, sy + 5],
        [sx, sy + k * 1.6], [sx - 5, sy + 5], [sx - k * 1.6, sy], [sx - 5, sy - 5]]), P["#FFD93B"]]);
      layers.push([circle(sx, sy, 4), P["#FF9F1C"]]);
    }
    return layers;
  };

  const frames = [];
  let previous = null;
  for (let f = 0; f < FRAMES; f++) {
    const canvas = background.slice();
    paint(canvas, W, H, 1, figure(f / FRAMES));
    if (!previous) {
      frames.push({ x: 0, y: 0, w: W, h: H, pixels: canvas });
    } else {
      const pixels = new Uint8Array(R.w * R.h);
      for (let y = 0; y < R.h; y++) {
        for (let x = 0; x < R.w; x++) {
          const i = (R.y + y) * W + R.x + x;
          pixels[y * R.w + x] = canvas[i] === previous[i] ? TRANSPARENT : canvas[i];
        }
      }
      frames.push({ ...R, pixels });
    }
    previous = canvas;
  }
  return encodeGif(W, H, palette128(), TRANSPARENT, frames, 4);
}

// ---- application icons ----
// An elliptical ring (the stroke of an orbit): inside the outer ellipse, outside the inner one.
const ellipseRing = (cx, cy, rx, ry, width, angle) => {
  const outer = ellipse(cx, cy, rx + width / 2, ry + width / 2, angle);
  const inner = ellipse(cx, cy, rx - width / 2, ry - width / 2, angle);
  return { box: outer.box, inside: (x, y) => outer.inside(x, y) && !inner.inside(x, y) };
};

// Fixed per-pixel grain in [-1, 1], the same on every build.
const grain = (x, y) => {
  let h = (Math.imul(x | 0, 73856093) ^ Math.imul(y | 0, 19349663)) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177) >>> 0;
  return ((h ^ (h >>> 16)) & 0xffff) / 32767.5 - 1;
};

const RIM = "#8CDEF4";
const ORBITS = [0, Math.PI / 3, -Math.PI / 3];

// The window picture at any size: a dark textured disc in a light-blue rim with an atom symbol,
// a faint shadow below. Coordinates are those of the 256-pixel picture, scaled.
function badgeLayers(S) {
  const k = S / 256, c = 128 * k;
  const discTop = c - 106 * k, discSpan = 212 * k;
  const disc = (x, y) => {
    // Lighter towards the top (#5C5C5C to #4C4C4C), with a fine grain.
    const t = Math.min(1, Math.max(0, (y - discTop) / discSpan));
    const g = Math.round(0x5c - 16 * t + 3 * grain(x * 256 / S, y * 256 / S));
    return [g, g, g, 255];
  };
  const electron = (angle, t) => {
    const u = 80 * Math.cos(t), v = 30 * Math.sin(t);
    return circle(c + (u * Math.cos(angle) - v * Math.sin(angle)) * k, c + (u * Math.sin(angle) + v * Math.cos(angle)) * k, 8 * k);
  };
  return [
    [circle(c, c + 5 * k, 117 * k), "#00000030"],
    [circle(c, c, 114 * k), RIM],
    [circle(c, c, 106 * k), disc],
    ...ORBITS.map((a) => [ellipseRing(c, c, 80 * k, 30 * k, 7 * k, a), RIM]),
    [circle(c, c, 14 * k), RIM],
    [electron(ORBITS[0], -Math.PI / 2.6), RIM],
    [electron(ORBITS[1], Math.PI * 0.8), RIM],
    [electron(ORBITS[2], Math.PI * 0.15), RIM],
  ];
}

// Raw RGBA of the window picture at size S (256 is the built-in window icon).
export function windowIconRgba(S = 256) {
  return renderRgba(S, S, badgeLayers(S), S >= 64 ? 4 : 8);
}

// The tray picture, 1024 x 1024: concentric discs, a band and the two-letter monogram drawn
// like the letters of the 128-pixel mark, scaled up.
export function trayIconRgba() {
  const S = 1024, c = 512;
  const layers = [
    [circle(c, c, 512), "#E8F4FF"],
    [circle(c, c, 256), "#A8D8FF"],
    [circle(c, c, 128), "#EBF3FB"],
    [circle(c, c, 114), "#3B83DC"],
    [arc(482.5, c, 18, 29, -Math.PI / 4, Math.PI / 4), "#FFFFFF"],
    [capsule(520.5, 488.5, 542.5, 535.5, 5.5), "#FFFFFF"],
    [capsule(542.5, 535.5, 564.5, 488.5, 5.5), "#FFFFFF"],
  ];
  return renderRgba(S, S, layers, 3);
}

// A Windows icon file: one 32-bit bitmap per size (largest first), each with its 1-bit mask
// (set where alpha < 128), rows bottom-up, mask rows padded to 4 bytes.
export function encodeIco(images) {
  const dir = Buffer.alloc(6 + 16 * images.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(images.length, 4);
  const bodies = [];
  let offset = dir.length;
  images.forEach(({ size: S, rgba }, n) => {
    const maskRow = Math.ceil(S / 8 / 4) * 4;
    const body = Buffer.alloc(40 + S * S * 4 + maskRow * S);
    body.writeUInt32LE(40, 0);
    body.writeInt32LE(S, 4);
    body.writeInt32LE(S * 2, 8);
    body.writeUInt16LE(1, 12);
    body.writeUInt16LE(32, 14);
    body.writeUInt32LE(S * S * 4, 20);
    for (let row = 0; row < S; row++) {
      const y = S - 1 - row;
      for (let x = 0; x < S; x++) {
        const i = (y * S + x) * 4, o = 40 + (row * S + x) * 4;
        body[o] = rgba[i + 2]; body[o + 1] = rgba[i + 1]; body[o + 2] = rgba[i]; body[o + 3] = rgba[i + 3];
        if (rgba[i + 3] < 128) body[40 + S * S * 4 + row * maskRow + (x >> 3)] |= 0x80 >> (x & 7);
      }
    }
    const e = 6 + 16 * n;
    dir[e] = S >= 256 ? 0 : S;
    dir[e + 1] = S >= 256 ? 0 : S;
    dir.writeUInt16LE(1, e + 4);
    dir.writeUInt16LE(32, e + 6);
    dir.writeUInt32LE(body.length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += body.length;
    bodies.push(body);
  });
  return Buffer.concat([dir, ...bodies]);
}

// An Apple icon file of PNG entries: [type, png].
export function encodeIcns(entries) {
  const parts = entries.map(([type, png]) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, "ascii");
    head.writeUInt32BE(png.length + 8, 4);
    return Buffer.concat([head, png]);
  });
  const head = Buffer.alloc(8);
  head.write("icns", 0, "ascii");
  head.writeUInt32BE(8 + parts.reduce((n, p) => n + p.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

// The window picture as a scalable drawing: the same shapes, the grain left out.
export function windowIconSvg() {
  const orbit = (a) => `<ellipse cx="128" cy="128" rx="80" ry="30" fill="none" stroke="${RIM}" stroke-width="7" transform="rotate(${(a * 180 / Math.PI).toFixed(3)} 128 128)"/>`;
  const electron = (a, t) => {
    const u = 80 * Math.cos(t), v = 30 * Math.sin(t);
    const x = 128 + u * Math.cos(a) - v * Math.sin(a), y = 128 + u * Math.sin(a) + v * Math.cos(a);
    return `<circle cx="${x.toFixed(3)}" cy="${y.toFixed(3)}" r="8" fill="${RIM}"/>`;
  };
  return `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="disc" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#5C5C5C"/>
      <stop offset="1" stop-color="#4C4C4C"/>
    </linearGradient>
  </defs>
  <circle cx="128" cy="133" r="117" fill="#000000" fill-opacity="0.19"/>
  <circle cx="128" cy="128" r="114" fill="${RIM}"/>
  <circle cx="128" cy="128" r="106" fill="url(#disc)"/>
  ${ORBITS.map(orbit).join("\n  ")}
  <circle cx="128" cy="128" r="14" fill="${RIM}"/>
  ${electron(ORBITS[0], -Math.PI / 2.6)}
  ${electron(ORBITS[1], Math.PI * 0.8)}
  ${electron(ORBITS[2], Math.PI * 0.15)}
</svg>
`;
}
