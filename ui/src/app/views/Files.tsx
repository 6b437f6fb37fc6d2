import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, invoke, listen } from "../bridge";
import { ErrorNote, Section, Spinner, Unavailable, useTask } from "../ui";

export interface FileNode {
  name: string;
  path: string;
  is_directory: boolean;
  children: FileNode[] | null;
  size: number | null;
}
interface FileInfo { name: string; size: number; extension: string; modified: number; is_directory: boolean }
interface Preview { path: string; info: FileInfo | null; content: string | null; error: string | null }

// The tree answers three levels; a folder on the third level opens with a call of its own.
const DEPTH = 3;

// `depth` counts from the folder of the last read; only the top list is the tree itself.
function Tree({ nodes, depth, top = false, open, onFile }: { nodes: FileNode[]; depth: number; top?: boolean; open: (n: FileNode) => Promise<FileNode[]>; onFile: (n: FileNode) => void }) {
  return (
    <ul class="cv-tree" role={top ? "tree" : "group"} aria-label={top ? "Files" : undefined}>
      {nodes.map((n) => <TreeItem key={n.path} node={n} depth={depth} open={open} onFile={onFile} />)}
    </ul>
  );
}

function TreeItem({ node, depth, open, onFile }: { node: FileNode; depth: number; open: (n: FileNode) => Promise<FileNode[]>; onFile: (n: FileNode) => void }) {
  const [expanded, setExpanded] = useState(false);
  const [more, setMore] = useState<FileNode[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (!node.is_directory) {
    return (
      <li role="treeitem">
        <button type="button" class="cv-tree-file" onClick={() => onFile(node)}>{node.name}</button>
        <span class="cv-hint">{node.size != null ? ` ${node.size} bytes` : ""}</span>
      </li>
    );
  }
  const unread = depth >= DEPTH;
  const toggle = async () => {
    if (!expanded && unread && !more) {
      try { setMore(await open(node)); } catch (e) { setError(errorText(e)); }
    }
    setExpanded(!expanded);
  };
  const kids = unread ? more : node.children;
  return (
    <li role="treeitem" aria-expanded={expanded}>
      <button type="button" class="cv-tree-folder" onClick={() => void toggle()}>{`${expanded ? "▾" : "▸"} ${node.name}`}</button>
      <ErrorNote text={error} />
      {expanded && kids && <Tree nodes={kids} depth={unread ? 1 : depth + 1} open={open} onFile={onFile} />}
    </li>
  );
}

export function FilesView() {
  const task = useTask();
  const preview = useTask();
  const [folder, setFolder] = useState<string | null>(null);
  const [nodes, setNodes] = useState<FileNode[] | null>(null);
  const [shown, setShown] = useState<Preview | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [reloadError, setReloadError] = useState<string | null>(null);
  const folderRef = useRef<string | null>(null);
  const tree = (path: string) => invoke<FileNode[]>("get_file_tree", { projectPath: path });
  // The tree of a folder that is gone is empty: only asking whether it is still there tells a
  // removed folder from an empty one.
  const load = async (path: string) => {
    const found = await tree(path);
    if (!found.length && !(await invoke<boolean>("file_exists", { filePath: path }))) {
      setNodes(null);
      setReloadError(`The folder ${path} was removed or moved away. Choose another folder.`);
      return;
    }
    setReloadError(null);
    setNodes(found);
  };
  const choose = () => task.run(async () => {
    setNote(null);
    const pick = await invoke<{ canceled: boolean; file_path: string }>("select_directory");
    if (pick.canceled) {
      setNote(folderRef.current ? "The folder dialog was closed: the folder shown stays as it was." : "The folder dialog was closed: no folder was chosen.");
      return;
    }
    folderRef.current = pick.file_path;
    setFolder(pick.file_path);
    setShown(null);
    await load(pick.file_path);
    await invoke("start_file_watching", { paths: [pick.file_path] });
  });
  useEffect(() => {
    let off: (() => void) | null = null;
    let timer = 0;
    void listen<{ path: string; event_type: string }>("file-changed", () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => {
        if (!folderRef.current) return;
        void load(folderRef.current).catch((e) => { setNodes(null); setReloadError(errorText(e)); });
      }, 200);
    }).then((o) => { off = o; });
    return () => {
      off?.();
      window.clearTimeout(timer);
      void invoke("stop_file_watching").catch(() => undefined);
    };
  }, []);
  const show = (n: FileNode) => preview.run(async () => {
    setShown({ path: n.path, info: null, content: null, error: null });
    const info = await invoke<FileInfo>("get_file_info", { filePath: n.path });
    try {
      const r = await invoke<{ content: string }>("read_file", { filePath: n.path });
      setShown({ path: n.path, info, content: r.content, error: null });
    } catch (e) {
      setShown({ path: n.path, info, content: null, error: errorText(e) });
    }
  });
  if (task.missing) return <div class="cv-view"><h1>Files</h1><Unavailable what="Files" /></div>;
  return (
    <div class="cv-view">
      <h1>Files</h1>
      <Section title="Folder">
        <div class="cv-row">
          <button type="button" class="cv-button cv-primary" disabled={task.busy} onClick={() => void choose()}>Choose folder</button>
          <span class="cv-grow">{folder ?? "No folder chosen."}</span>
        </div>
        {task.busy && <Spinner caption="Reading the folder…" />}
        <p class="cv-hint" role="status">{note ?? ""}</p>
        <ErrorNote text={task.error ?? reloadError} />
        {nodes && (nodes.length ? <Tree nodes={nodes} depth={1} top open={(n) => tree(n.path)} onFile={(n) => void show(n)} /> : <p>The folder is empty.</p>)}
      </Section>
      {shown && (
        <Section title="Preview">
          <p class="cv-hint">{shown.info ? `${shown.info.name}, ${shown.info.size} bytes` : shown.path}</p>
          {preview.busy && <Spinner caption="Reading…" />}
          <ErrorNote text={shown.error ?? preview.error} />
          {shown.content != null && <pre class="cv-result cv-preview" aria-label="File content" tabIndex={0}>{shown.content}</pre>}
        </Section>
      )}
    </div>
  );
}
