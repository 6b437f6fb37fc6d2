import { invoke, invokeChecked } from "../../bridge";
import { ErrorNote, Section, Unavailable, useTask } from "../../ui";
import { useLoad } from "./load";


export function MicrophoneSection() {
  const perm = useLoad(() => invoke("check_microphone_permission"));
  const task = useTask();
  if (perm.missing) return <Section title="Microphone"><Unavailable what="The microphone permission check" /></Section>;
  return (
    <Section title="Microphone">
      {perm.value?.status === "unknown" ? <ErrorNote text={perm.value.message} /> : <p role="status" aria-live="polite">{perm.value?.message ?? ""}</p>}
      <div class="cv-row">
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void perm.reload()}>Check again</button>
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(() => invokeChecked("open_microphone_preferences"))}>Open sound settings</button>
      </div>
      <ErrorNote text={task.error ?? perm.error} />
    </Section>
  );
}
