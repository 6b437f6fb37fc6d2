import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorText, invoke, listen } from "../bridge";
import { ErrorNote, Section, Spinner, Unavailable, useTask } from "../ui";
import { folderFailure, previewFailure } from "../failure";

const EMPTY = "The folder is empty.";
const NONE_CHOSEN = "No folder chosen.";
const READING = "Reading the folder…";
const DIALOG_CLOSED_KEPT = "The folder dialog was closed: the folder shown stays as it was.";
const DIALOG_CLOSED = "The folder dialog was closed: no folder was chosen.";

import { coreText, type FileInfo, type FileNode } from "../core";
export type { FileNode };
interface Preview { path: string; info: FileInfo | null; content: string | null; error: string | null; note: string | null }

const LINK_TO_FOLDER = "This is a link to a folder. Links are not followed in this list, so what the folder holds is not shown here: choose that folder itself to see it.";
const LINK_BROKEN = "This is a link to something that is no longer there.";

// What a row says beside its name: a file's size; a link is said to be one, as its own size is
// only the length of the path it holds.
export function rowHint(n: FileNode, note: string | null, reading: boolean): string {
  if (reading) return " reading…";
  if (n.is_link) return " link";
  return n.size != null ? ` ${sizeText(n.size)}` : note ? ` ${note}` : "";
}

// A folder is read one level at a time, a page of entries a call: no one answer (a folder of
// 100,000 files is 18 MB of text) holds the page up while it is parsed.
const PAGE = 5000;
// Every row is one line of this height, so only the rows on screen need to be drawn.
const ROW = 26;
const SHOWN = 20;
const OVERSCAN = 10;

// Sizes as people read them: decimal units, one decimal below ten.
export function sizeText(bytes: number): string {
  if (bytes < 1000) return bytes === 1 ? "1 byte" : `${bytes} bytes`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = bytes / 1000;
  let i = 0;
  while (v >= 999.5 && i < units.length - 1) { v /= 1000; i++; }
  return `${v < 9.95 ? v.toFixed(1) : Math.round(v)} ${units[i]}`;
}

// What is known of the folders read so far, by path: their entries, and whether more are coming.
export interface Listing { nodes: FileNode[]; done: boolean; error: string | null }
export interface Row { node: FileNode; level: number; pos: number; count: number; open: boolean; note: string | null }

// The rows of the tree as shown: every entry of the top folder, and of each open folder below
// its folder's row. Folders come first in every list, so only a list's leading folders can be
// open: the rows are runs of the lists, found without a pass over their files, and a row is made
// only when it is drawn.
export interface RowSource { length: number; at(i: number): Row }
export function visibleRows(root: string, lists: Map<string, Listing>, open: Set<string>): RowSource {
  const runs: { nodes: FileNode[]; from: number; level: number; start: number }[] = [];
  let length = 0;
  const run = (nodes: FileNode[], from: number, to: number, level: number) => {
    if (to <= from) return;
    runs.push({ nodes, from, level, start: length });
    length += to - from;
  };
  const add = (path: string, level: number) => {
    const nodes = lists.get(path)?.nodes;
    if (!nodes) return;
    let from = 0;
    for (let i = 0; i < nodes.length && nodes[i].is_directory; i++) {
      if (!open.has(nodes[i].path)) continue;
      run(nodes, from, i + 1, level);
      from = i + 1;
      add(nodes[i].path, level + 1);
    }
    run(nodes, from, nodes.length, level);
  };
  add(root, 1);
  const at = (i: number): Row => {
    let lo = 0, hi = runs.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (runs[mid].start <= i) lo = mid; else hi = mid - 1;
    }
    const r = runs[lo];
    const k = r.from + i - r.start;
    const node = r.nodes[k];
    const opened = node.is_directory && open.has(node.path);
    const inner = opened ? lists.get(node.path) : undefined;
    const note = inner ? inner.error ?? (!inner.done ? "reading…" : !inner.nodes.length ? "empty" : null) : null;
    return { node, level: r.level, pos: k + 1, count: r.nodes.length, open: opened, note };
  };
  return { length, at };
}

// The view's folder outlives the view: coming back shows it as it was left.
interface Kept {
  folder: string | null;
  lists: Map<string, Listing>;
  open: Set<string>;
}
// The folder's path outlives the page too, in the session's storage: a page that comes back
// shows it again (or says it is gone).
const FOLDER_KEY = "corvanta.files.folder";
function keptFolder(): string | null {
  try {
    return sessionStorage.getItem(FOLDER_KEY);
  } catch {
    return null;
  }
}
function keepFolder(path: string) {
  try {
    sessionStorage.setItem(FOLDER_KEY, path);
  } catch {
    /* a page that comes back shows no folder */
  }
}
const kept: Kept = { folder: keptFolder(), lists: new Map(), open: new Set() };

export async function readPages(path: string, onPage: (nodes: FileNode[], done: boolean) => boolean) {
  for (let from = 0; ; from += PAGE) {
    const page = await invoke("get_file_tree", { projectPath: path, depth: 1, from, count: PAGE });
    const done = page.length < PAGE;
    if (!onPage(page, done) || done) return;
  }
}

function TreeRows({ rows, toggle, onFile, reading }: { rows: RowSource; toggle: (n: FileNode) => void; onFile: (n: FileNode) => void; reading: string | null }) {
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [focus, setFocus] = useState(0);
  const refocus = useRef(false);
  const at = Math.min(focus, Math.max(0, rows.length - 1));
  const first = Math.max(0, Math.floor(top / ROW) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil(top / ROW) + SHOWN + OVERSCAN);
  useLayoutEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    box.current?.querySelector<HTMLButtonElement>(`[data-row="${at}"] button`)?.focus({ preventScroll: true });
  });
  const move = (to: number) => {
    const i = Math.max(0, Math.min(rows.length - 1, to));
    const b = box.current;
    if (b) {
      if (i * ROW < b.scrollTop) b.scrollTop = i * ROW;
      else if ((i + 1) * ROW > b.scrollTop + b.clientHeight) b.scrollTop = (i + 1) * ROW - b.clientHeight;
      setTop(b.scrollTop);
    }
    refocus.current = true;
    setFocus(i);
  };
  const key = (e: KeyboardEvent) => {
    const r = rows.length ? rows.at(at) : undefined;
    const page = Math.max(1, Math.floor((box.current?.clientHeight ?? ROW * SHOWN) / ROW) - 1);
    const steps: Record<string, () => void> = {
      ArrowDown: () => move(at + 1),
      ArrowUp: () => move(at - 1),
      PageDown: () => move(at + page),
      PageUp: () => move(at - page),
      Home: () => move(0),
      End: () => move(rows.length - 1),
      ArrowRight: () => { if (r?.node.is_directory && !r.open) toggle(r.node); else if (r?.open) move(at + 1); },
      ArrowLeft: () => {
        if (r?.open) { toggle(r.node); return; }
        for (let i = at - 1; i >= 0; i--) if (rows.at(i).level < (r?.level ?? 1)) { move(i); return; }
      },
    };
    const step = steps[e.key];
    if (!step) return;
    e.preventDefault();
    step();
  };
  const shown = [];
  for (let i = first; i < last; i++) {
    const r = rows.at(i);
    const n = r.node;
    const open = r.open;
    shown.push(
      <div key={n.path} role="treeitem" data-row={i} aria-level={r.level} aria-posinset={r.pos} aria-setsize={r.count} aria-busy={reading === n.path || undefined}
        aria-expanded={n.is_directory ? open : undefined} class="cv-tree-row" style={{ top: `${i * ROW}px`, paddingLeft: `${(r.level - 1) * 16}px` }}>
        {n.is_directory
          ? <button type="button" class="cv-tree-folder" tabIndex={i === at ? 0 : -1} onFocus={() => setFocus(i)} onClick={() => toggle(n)}>{`${open ? "▾" : "▸"} ${n.name}`}</button>
          : <button type="button" class="cv-tree-file" tabIndex={i === at ? 0 : -1} onFocus={() => setFocus(i)} onClick={() => onFile(n)}>{n.name}</button>}
        {reading === n.path && <span class="loader cv-small-loader cv-row-loader" aria-hidden="true" />}
        <span class="cv-hint">{rowHint(n, r.note, reading === n.path)}</span>
      </div>,
    );
  }
  return (
    <div ref={box} class="cv-tree" role="tree" aria-label="Files" onKeyDown={key}
      style={{ height: `${Math.min(rows.length, SHOWN) * ROW + 2}px` }}
      onScroll={(e) => setTop((e.currentTarget as HTMLDivElement).scrollTop)}>
      <div class="cv-tree-all" style={{ height: `${rows.length * ROW}px` }}>{shown}</div>
    </div>
  );
}

export function FilesView() {
  const task = useTask();
  const preview = useTask();
  const [folder, setFolder] = useState<string | null>(kept.folder);
  const [version, setVersion] = useState(0);
  const [shown, setShown] = useState<Preview | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [reloadError, setReloadError] = useState<string | null>(null);
  const alive = useRef(true);
  const changed = () => { if (alive.current) setVersion((v) => v + 1); };

  // Reads a folder's entries page by page into the kept lists. The first read shows each page as
  // it comes; a read again keeps the old entries on screen until the new ones are all there.
  // Stops when another folder was chosen meanwhile; answers false when the read failed.
  // `first` is told once the first page is in.
  const read = async (root: string, path: string, again: boolean, first?: () => void): Promise<boolean> => {
    const gathered: FileNode[] = [];
    const ours = () => kept.folder === root;
    if (!again) kept.lists.set(path, { nodes: gathered, done: false, error: null });
    try {
      await readPages(path, (nodes, done) => {
        if (!ours()) return false;
        for (const n of nodes) gathered.push(n);
        if (!again || done) kept.lists.set(path, { nodes: gathered, done, error: null });
        if (!again || done) changed();
        first?.();
        return true;
      });
      return true;
    } catch (e) {
      if (!ours()) return false;
      const words = folderFailure(errorText(e), path);
      if (path === root) {
        kept.lists.delete(path);
        changed();
        throw new Error(words);
      }
      kept.lists.set(path, { nodes: [], done: true, error: words });
      changed();
      return false;
    }
  };
  // The folder and each open folder in it read again; a folder that is gone is said so.
  const refresh = async (root: string) => {
    if (!(await invoke("file_exists", { filePath: root }))) {
      if (kept.folder !== root) return;
      kept.lists.clear();
      setReloadError(`The folder ${root} was removed or moved away. Choose another folder.`);
      changed();
      return;
    }
    await read(root, root, kept.lists.has(root));
    if (kept.folder !== root) return;
    setReloadError(null);
    for (const path of [...kept.open]) if (kept.lists.has(path)) await read(root, path, true);
  };
  const choose = () => task.run(async () => {
    setNote(null);
    const pick = await invoke("select_directory");
    if (pick.canceled) {
      setNote(kept.folder ? DIALOG_CLOSED_KEPT : DIALOG_CLOSED);
      return;
    }
    // The tree shown always belongs to the folder named above it.
    kept.folder = pick.file_path;
    keepFolder(pick.file_path);
    kept.lists = new Map();
    kept.open = new Set();
    setFolder(pick.file_path);
    setShown(null);
    setReloadError(null);
    changed();
    // The choice is done once the first page shows; the rest comes in behind it, and a failure
    // later on is said as the folder's.
    await new Promise<void>((resolve, reject) => {
      let shown = false;
      read(pick.file_path, pick.file_path, false, () => { shown = true; resolve(); })
        .catch((e) => { if (!shown) reject(e); else setReloadError(errorText(e)); });
    });
    await invoke("start_file_watching", { paths: [pick.file_path] });
  });
  const toggle = (n: FileNode) => {
    const root = kept.folder;
    if (!root) return;
    if (kept.open.has(n.path)) kept.open.delete(n.path);
    else {
      kept.open.add(n.path);
      if (!kept.lists.has(n.path)) void read(root, n.path, false);
    }
    changed();
  };
  useEffect(() => {
    let off: (() => void) | null = null;
    let timer = 0;
    const again = () => {
      const root = kept.folder;
      if (root) void refresh(root).catch((e) => { if (kept.folder === root) { kept.lists.clear(); setReloadError(errorText(e)); changed(); } });
    };
    void listen("file-changed", () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(again, 200);
    }).then((o) => { off = o; });
    // Back on the view: the kept folder is watched again and read again behind what is shown.
    if (kept.folder) {
      again();
      void invoke("start_file_watching", { paths: [kept.folder] }).catch(() => undefined);
    }
    return () => {
      alive.current = false;
      off?.();
      window.clearTimeout(timer);
      void invoke("stop_file_watching").catch(() => undefined);
    };
  }, []);
  const show = (n: FileNode) => preview.run(async () => {
    setShown({ path: n.path, info: null, content: null, error: null, note: null });
    // A link's information is its target's: a folder is said, never read into.
    let info: FileInfo;
    try {
      info = await invoke("get_file_info", { filePath: n.path });
    } catch (e) {
      if (!n.is_link || !coreText("noSuchFile", errorText(e))) throw e;
      setShown({ path: n.path, info: null, content: null, error: null, note: LINK_BROKEN });
      return;
    }
    if (n.is_link && info.is_directory) {
      setShown({ path: n.path, info: null, content: null, error: null, note: LINK_TO_FOLDER });
      return;
    }
    try {
      const r = await invoke("read_file", { filePath: n.path });
      setShown({ path: n.path, info, content: r.content, error: null, note: null });
    } catch (e) {
      setShown({ path: n.path, info, content: null, ...previewFailure(errorText(e), sizeText) });
    }
  });
  const top = folder ? kept.lists.get(folder) : undefined;
  const rows = useMemo(() => visibleRows(folder ?? "", kept.lists, kept.open), [folder, version]);
  if (task.missing) return <div class="cv-view"><h1>Files</h1><Unavailable what="Files" /></div>;
  const reading = task.busy || (top !== undefined && !top.done);
  return (
    <div class="cv-view">
      <h1>Files</h1>
      <Section title="Folder">
        <div class="cv-row">
          <button type="button" class="cv-button cv-primary" disabled={task.busy} onClick={() => void choose()}>Choose folder</button>
          <span class="cv-grow">{folder ?? NONE_CHOSEN}</span>
        </div>
        {reading && <Spinner caption={top?.nodes.length ? `${READING} ${top.nodes.length.toLocaleString("en")} entries so far` : READING} />}
        <p class="cv-hint" role="status">{note ?? ""}</p>
        <ErrorNote text={task.error ?? reloadError} />
        {top && (top.nodes.length ? <TreeRows rows={rows} toggle={toggle} onFile={(n) => void show(n)} reading={preview.busy ? shown?.path ?? null : null} /> : top.done && <p>{EMPTY}</p>)}
      </Section>
      {shown && (
        <Section title="Preview">
          <p class="cv-hint">{shown.info ? `${shown.info.name}, ${sizeText(shown.info.size)}` : shown.path}</p>
          {preview.busy && <Spinner caption="Reading…" />}
          {shown.note && <p role="status">{shown.note}</p>}
          <ErrorNote text={shown.error ?? preview.error} />
          {shown.content != null && <pre class="cv-result cv-preview" aria-label="File content" tabIndex={0}>{shown.content}</pre>}
        </Section>
      )}
    </div>
  );
}
