// Draws the application icons into one folder: the raw pixels the program embeds, the icon
// files the configuration names, and the desktop's icon theme files.
// Usage: node icons.mjs <output folder> <icon name>
import fs from "node:fs";
import path from "node:path";
import { encodeIcns, encodeIco, encodePng, trayIconRgba, windowIconRgba, windowIconSvg } from "./tools/artwork.mjs";

const [out, name] = process.argv.slice(2);
if (!out || !name) {
  console.error("usage: node icons.mjs <output folder> <icon name>");
  process.exit(2);
}

const THEME_SIZES = [16, 24, 32, 48, 64, 128, 256];
const ICO_SIZES = [256, 128, 64, 48, 32, 16];
const window = new Map([...new Set([...THEME_SIZES, ...ICO_SIZES])].map((s) => [s, windowIconRgba(s)]));
const tray = trayIconRgba();
const png = (s) => encodePng(s, s, window.get(s));

const files = {
  "window.rgba": Buffer.from(window.get(256).buffer),
  "tray.rgba": Buffer.from(tray.buffer),
  "icon.png": encodePng(1024, 1024, tray),
  "icon.ico": encodeIco(ICO_SIZES.map((size) => ({ size, rgba: window.get(size) }))),
  "icon.icns": encodeIcns([["ic08", png(256)], ["ic07", png(128)], ["icp6", png(64)], ["icp5", png(32)], ["icp4", png(16)]]),
  [`hicolor/scalable/apps/${name}.svg`]: Buffer.from(windowIconSvg()),
};
for (const s of THEME_SIZES) files[`hicolor/${s}x${s}/apps/${name}.png`] = png(s);

// Unchanged files keep their time stamps, so the program is not relinked for nothing.
for (const [key, data] of Object.entries(files)) {
  const file = path.join(out, key);
  if (fs.existsSync(file) && fs.readFileSync(file).equals(data)) continue;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(`${file}.tmp`, data);
  fs.renameSync(`${file}.tmp`, file);
}
console.log(`icons.mjs: ${Object.keys(files).length} files in ${out}`);
