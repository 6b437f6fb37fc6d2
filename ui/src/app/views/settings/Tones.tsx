import { invoke } from "../../bridge";
import { ErrorNote, Section, useTask } from "../../ui";

export function TonesSection() {
  const task = useTask();
  const tones: [string, string][] = [["start", "Start tone"], ["release", "Release tone"], ["completion", "Completion tone"]];
  return (
    <Section title="Tones">
      <div class="cv-row">
        {tones.map(([type, name]) => (
          <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(() => invoke("play_beep", { beepType: type }))}>{`Play ${name.toLowerCase()}`}</button>
        ))}
      </div>
      {/* The core says what stopped and what brings the tones back (the stream opens once, at start). */}
      <ErrorNote text={task.error} />
    </Section>
  );
}
