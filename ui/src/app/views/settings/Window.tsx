import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../bridge";
import { options, saveOptions } from "../../options";
import { onTopFailure } from "../../restore";
import { ErrorNote, Section, Switch, useTask } from "../../ui";

export function WindowSection() {
  const [on, setOn] = useState(options().alwaysOnTop);
  const task = useTask();
  const [startError, setStartError] = useState(onTopFailure.get());
  useEffect(() => onTopFailure.watch(setStartError), []);
  const change = (v: boolean) => task.run(async () => {
    onTopFailure.set(null);
    await invoke("set_always_on_top", { alwaysOnTop: v });
    saveOptions({ alwaysOnTop: v });
    setOn(v);
  });
  return (
    <Section title="Window">
      <div class="cv-row">
        <Switch label="Keep the window on top" checked={on} disabled={task.busy} onChange={(v) => void change(v)} />
        <span aria-hidden="true">Keep the window on top</span>
      </div>
      <ErrorNote text={task.error ?? startError} />
    </Section>
  );
}
