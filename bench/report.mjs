// What every node benchmark prints beside its figures: the ratio of medians, how far the
// rounds' own ratios spread, and the machine's load and the cores the run was pinned to
// (`taskset -c LIST node bench/...` pins the program and its reference alike: children inherit it).
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';

export const median = (v) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
export const ms = (v) => `${v.toFixed(v < 10 ? 2 : 0)} ms`;

// "1.23x (rounds 1.10-1.40x)" from the rounds' values of ours and of the reference, taken in pairs.
export const ratio = (ours, ref) => {
  const a = Array.isArray(ours) ? ours : [ours], b = Array.isArray(ref) ? ref : [ref];
  const r = `${(median(a) / median(b)).toFixed(2)}x`;
  if (a.length < 2 || a.length !== b.length) return r;
  const each = a.map((x, i) => x / b[i]).sort((x, y) => x - y);
  return `${r} (rounds ${each[0].toFixed(2)}-${each[each.length - 1].toFixed(2)}x)`;
};

const cores = () => {
  const m = /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'));
  return m ? m[1] : '?';
};
// "load 5.2 on cores 0-7"
export const load = () => `load ${loadavg()[0].toFixed(1)} on cores ${cores()}`;

// Runs the pair's two sides in the round's order: ours first in even rounds, the reference first
// in odd ones, so that neither always meets a warmer or cooler machine.
export const inTurns = async (round, ours, ref) => {
  if (round % 2 === 0) return [await ours(), await ref()];
  const r = await ref();
  return [await ours(), r];
};
