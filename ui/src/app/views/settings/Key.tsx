import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../../bridge";
import { ErrorNote, Note, Section, Unavailable, useTask } from "../../ui";
import { useLoad } from "./load";

export const KEY_STORED = "The key is stored, encrypted for this computer. Nothing has checked it with the provider.";

export function KeySection() {
  const stored = useLoad(() => invoke("grok_key_get").then((k) => typeof k === "string" && k !== ""));
  const [key, setKey] = useState("");
  const [note, setNote] = useState<string | null>(null);
  const task = useTask();
  const [asking, setAsking] = useState(false);
  const deleteRef = useRef<HTMLButtonElement>(null);
  const keepRef = useRef<HTMLButtonElement>(null);
  // The question takes the focus on its safe answer (a second Enter keeps the key), and gives it
  // back to Delete key once answered.
  const wasAsking = useRef(false);
  useLayoutEffect(() => {
    if (asking) keepRef.current?.focus();
    else if (wasAsking.current && document.activeElement === document.body) deleteRef.current?.focus();
    wasAsking.current = asking;
  }, [asking]);
  if (stored.missing) return <Section title="Provider key"><Unavailable what="Key storage" /></Section>;
  const save = () => task.run(async () => {
    setNote(null);
    const r = await invoke("grok_key_set", { key });
    // A refused key stays in the field, to be mended rather than typed again. The core's
    // "verified" is its read-back of the file: nothing asks the provider whether the key works.
    if (r.success) {
      setKey("");
      setNote(KEY_STORED);
    } else task.setError(r.message);
    await stored.reload();
  });
  const remove = () => task.run(async () => {
    setAsking(false);
    const r = await invoke("grok_key_delete");
    if (r.success) setNote(r.message);
    else task.setError(r.message);
    await stored.reload();
  });
  return (
    <Section title="Provider key">
      <p class="cv-hint">The API key of your AI provider, kept encrypted on this computer for the provider's services.
        Nothing in this version uses it yet: screen analysis and summaries use the key this program was started with (OPENAI_API_KEY).</p>
      <p role="status" aria-live="polite">{stored.value === undefined ? "" : stored.value ? "A key is stored." : "No key is stored."}</p>
      <div class="cv-row">
        <label class="cv-field cv-grow">
          <span>New key</span>
          <input type="password" autocomplete="off" value={key} onInput={(e) => setKey(e.currentTarget.value)} />
        </label>
        <button type="button" class="cv-button" disabled={task.busy || !key} aria-describedby={key ? undefined : "cv-key-why"} onClick={() => void save()}>Store key</button>
        <button type="button" ref={deleteRef} class="cv-button" disabled={task.busy || !stored.value || asking}
          onClick={() => { setNote(null); setAsking(true); }}>Delete key</button>
      </div>
      {asking && (
        <div class="cv-ask" role="group" aria-label="Delete the stored key">
          <p>Delete the stored key? It cannot be brought back: you would have to paste it again.</p>
          <div class="cv-row">
            <button type="button" class="cv-button" ref={keepRef} onClick={() => setAsking(false)}>Keep the key</button>
            <button type="button" class="cv-button" onClick={() => void remove()}>Delete it</button>
          </div>
        </div>
      )}
      {!key && <p class="cv-hint" id="cv-key-why">Type or paste a key above to store it.</p>}
      <Note text={note} />
      <ErrorNote text={task.error ?? stored.error} />
    </Section>
  );
}
