import { useState } from "preact/hooks";
import { invoke } from "../../bridge";
import { ErrorNote, Note, Section, Unavailable, useTask } from "../../ui";
import { useLoad, type StorageResult } from "./load";

export const PROMPT_LIMIT = 250;

// Counted in Unicode scalar values, so an emoji counts once.
export function clipPrompt(text: string): string {
  const chars = Array.from(text);
  return chars.length > PROMPT_LIMIT ? chars.slice(0, PROMPT_LIMIT).join("") : text;
}

export function PromptSection() {
  const stored = useLoad(() => invoke("transcription_prompt_get"));
  const [text, setText] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const task = useTask();
  if (stored.missing) return <Section title="Transcription prompt"><Unavailable what="The stored prompt" /></Section>;
  const value = text ?? stored.value ?? "";
  const answer = (r: StorageResult | undefined) => {
    if (!r) return;
    if (r.success) setNote(r.message);
    else task.setError(r.message);
  };
  return (
    <Section title="Transcription prompt">
      <label class="cv-field">
        <span>Prompt sent with each dictation</span>
        <textarea rows={3} value={value} onInput={(e) => {
          const clipped = clipPrompt(e.currentTarget.value);
          if (clipped !== e.currentTarget.value) e.currentTarget.value = clipped;
          setText(clipped);
        }} />
      </label>
      <p class="cv-hint" aria-live="polite">{`${Array.from(value).length} / ${PROMPT_LIMIT}`}</p>
      <div class="cv-row">
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(async () => answer(await invoke("transcription_prompt_set", { prompt: value })))}>Save prompt</button>
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(async () => { answer(await invoke("transcription_prompt_delete")); setText(""); })}>Delete prompt</button>
      </div>
      <Note text={note} />
      <ErrorNote text={task.error ?? stored.error} />
    </Section>
  );
}
