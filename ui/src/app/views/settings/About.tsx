import { useState } from "preact/hooks";
import { invoke, isMissing, listen } from "../../bridge";
import { recordingFolder } from "../../dictation";
import { ErrorNote, Section, Spinner, Unavailable, useEvents, useTask, useWatched } from "../../ui";
import { useLoad } from "./load";


// Several of the folders are one path here: each path once, with every name it has.
export function folderList(resources: Record<string, string>): { names: string; path: string }[] {
  const byPath = new Map<string, string[]>();
  for (const [key, path] of Object.entries(resources)) {
    const name = key.replace(/_dir$/, "").replace(/_/g, " ");
    byPath.set(path, [...(byPath.get(path) ?? []), name]);
  }
  return [...byPath].map(([path, names]) => {
    const list = names.length > 1 ? `${names.slice(0, -1).join(", ")} and ${names.at(-1)}` : names[0];
    return { names: list.charAt(0).toUpperCase() + list.slice(1), path };
  });
}

// The core names a recordings folder that nothing writes to: recordings go to the system's
// temporary folder, and About says that instead.
function withoutRecordings(resources: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(resources).filter(([key]) => key !== "recordings_dir"));
}

export function AboutSection() {
  const version = useLoad(() => invoke("get_app_version").catch((e) => {
    if (isMissing(e)) return invoke<string>("plugin:app|version");
    throw e;
  }));
  const update = useLoad(() => invoke("get_update_status"));
  const system = useLoad(() => invoke("get_system_info"));
  const folders = useLoad(() => invoke("get_resources"));
  const task = useTask();
  const show = useTask();
  const recordings = useWatched(recordingFolder.get, recordingFolder.watch);
  const [updateError, setUpdateError] = useState<string | null>(null);
  useEvents(async () => [await listen("update-error", (t) => setUpdateError(String(t)))]);
  const gb = (n: number) => `${(n / 1073741824).toFixed(1)} GB`;
  return (
    <Section title="About">
      <dl class="cv-facts">
        <dt>Version</dt><dd>{version.value ?? version.error ?? ""}</dd>
        <dt>Updates</dt><dd>{update.value ? (update.value.available ? `Version ${update.value.latest_version ?? ""} is available` : "No update is known") : update.error ?? ""}</dd>
        <dt>System</dt>
        <dd>{system.missing ? "System information is not available in this build." : system.value ? `${system.value.os} ${system.value.arch}, ${system.value.cpu_count} processors, ${gb(system.value.used_memory)} of ${gb(system.value.total_memory)} in use` : system.error ?? ""}</dd>
      </dl>
      <div class="cv-row">
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(async () => { setUpdateError(null); await invoke("check_for_updates"); })}>Check for updates</button>
      </div>
      {task.busy && <Spinner caption="Checking…" />}
      <ErrorNote text={updateError ?? task.error} />
      {folders.missing ? <Unavailable what="The folder list" /> : (
        <ul class="cv-list" aria-label="Folders">
          {folderList(withoutRecordings(folders.value ?? {})).map(({ names, path }) => (
            <li key={path}>
              <span class="cv-grow">{`${names}: ${path}`}</span>
              <button type="button" class="cv-button" aria-label={`Show the ${names.toLowerCase()} folder`} disabled={show.busy}
                onClick={() => void show.run(() => invoke("plugin:opener|reveal_item_in_dir", { path }))}>Show</button>
            </li>
          ))}
          <li>
            <span class="cv-grow">{`Recordings: the system's temporary folder (${recordings ?? "usually /tmp"}), until they are transcribed; the recorder keeps a copy elsewhere on request`}</span>
          </li>
        </ul>
      )}
      <ErrorNote text={show.error} />
    </Section>
  );
}
