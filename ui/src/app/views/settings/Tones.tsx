import { invoke } from "../../bridge";
import { ErrorNote, Section, useTask } from "../../ui";

// The tones' stream is opened once, at start-up: once the sound output has failed it stays shut.
const TONES_NEXT_STEP = "Check that the desktop's sound server is running, then restart the program: the tones come back with it.";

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
      <ErrorNote text={task.error} lead="The tone cannot play:" />
      {task.error && <p class="cv-hint">{TONES_NEXT_STEP}</p>}
    </Section>
  );
}
