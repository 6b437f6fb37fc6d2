import { useState } from "preact/hooks";
import { invoke, listen } from "../../bridge";
import { options, saveOptions, type ShortcutConfig } from "../../options";
import { restoreFailure } from "../../restore";
import { ErrorNote, Section, Switch, Unavailable, useEvents, useTask, useWatched } from "../../ui";
import { useLoad } from "./load";

const ACTIONS: [string, string][] = [
  ["toggle", "Toggle dictation or recording"],
  ["toggle-recording", "Toggle recording"],
  ["start-recording", "Start recording"],
  ["stop-recording", "Stop recording"],
];

const actionName = (id: string) => ACTIONS.find(([a]) => a === id)?.[1] ?? id;

export function HotkeySection() {
  const list = useLoad(() => invoke("shortcut_getAll"));
  const task = useTask();
  const [accelerator, setAccelerator] = useState("Ctrl+Alt+D");
  const [action, setAction] = useState("toggle");
  const [voiceMode, setVoiceMode] = useState(options().voiceMode);
  const [last, setLast] = useState<string | null>(null);
  const restored = useWatched(restoreFailure.get, restoreFailure.watch);
  useEvents(async () => [await listen("shortcut-triggered", (a) => setLast(`Hotkey action: ${actionName(String(a))}`))]);
  if (list.missing) return <Section title="Hotkeys"><Unavailable what="Hotkeys" /></Section>;
  const keep = (all: ShortcutConfig[]) => saveOptions({ shortcuts: all });
  const add = () => task.run(async () => {
    const config: ShortcutConfig = { accelerator: accelerator.trim(), action, description: null, enabled: true };
    await invoke("shortcut_register", { config });
    keep([...options().shortcuts.filter((s) => s.accelerator !== config.accelerator), config]);
    await list.reload();
  });
  const remove = (acc: string) => task.run(async () => {
    await invoke("shortcut_unregister", { accelerator: acc });
    keep(options().shortcuts.filter((s) => s.accelerator !== acc));
    await list.reload();
  });
  const trigger = (acc: string) => task.run(() => invoke("shortcut_debug_trigger", { accelerator: acc }));
  const mode = (on: boolean) => task.run(async () => {
    await invoke("vad_set_mode", { enabled: on });
    setVoiceMode(on);
    saveOptions({ voiceMode: on });
  });
  return (
    <Section title="Hotkeys">
      <ul class="cv-list" aria-label="Registered hotkeys">
        {(list.value ?? []).map((s) => (
          <li key={s.accelerator}>
            <span class="cv-grow">{`${s.accelerator}: ${actionName(s.action)}`}</span>
            <button type="button" class="cv-button" disabled={task.busy} onClick={() => void trigger(s.accelerator)} aria-label={`Try ${s.accelerator}`}>Try</button>
            <button type="button" class="cv-button" disabled={task.busy} onClick={() => void remove(s.accelerator)} aria-label={`Remove ${s.accelerator}`}>Remove</button>
          </li>
        ))}
      </ul>
      <div class="cv-row">
        <label class="cv-field">
          <span>Key combination</span>
          <input type="text" value={accelerator} onInput={(e) => setAccelerator(e.currentTarget.value)} />
        </label>
        <label class="cv-field">
          <span>Action</span>
          <select value={action} onChange={(e) => setAction(e.currentTarget.value)}>
            {ACTIONS.map(([a, name]) => <option value={a}>{name}</option>)}
          </select>
        </label>
        <button type="button" class="cv-button" disabled={task.busy || !accelerator.trim()} onClick={() => void add()}>Add hotkey</button>
      </div>
      <div class="cv-row">
        <Switch label="Hotkeys drive dictation" checked={voiceMode} disabled={task.busy} onChange={(v) => void mode(v)} />
        <span aria-hidden="true">Hotkeys drive dictation instead of the recorder</span>
      </div>
      <p role="status" aria-live="polite">{last}</p>
      <ErrorNote text={task.error ?? list.error ?? restored} />
    </Section>
  );
}
