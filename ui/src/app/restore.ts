// What the options keep of the desktop, applied again at start-up.
import { errorText, invoke, isMissing } from "./bridge";
import { options } from "./options";
import { store } from "./store";

// What the start could not register again, for the Hotkeys section to show.
export const restoreFailure = store<string | null>(null);

// Registers the kept hotkeys and mode again at start; a build without hotkeys skips it.
export async function restoreHotkeys(): Promise<void> {
  const o = options();
  const failed: string[] = [];
  for (const config of o.shortcuts) {
    try {
      await invoke("shortcut_register", { config });
    } catch (e) {
      if (isMissing(e)) return;
      failed.push(`${config.accelerator}: ${errorText(e)}`);
    }
  }
  if (o.voiceMode) await invoke("vad_set_mode", { enabled: true }).catch((e) => failed.push(errorText(e)));
  if (failed.length) restoreFailure.set(`The kept hotkeys were not all registered again. ${failed.join("; ")}`);
}

// Keep-on-top is kept with the options and applied again at each start; a failure to apply it
// then waits for the section to show it.
export const onTopFailure = store<string | null>(null);

export async function restoreWindow(): Promise<void> {
  if (!options().alwaysOnTop) return;
  try {
    await invoke("set_always_on_top", { alwaysOnTop: true });
  } catch (e) {
    onTopFailure.set(errorText(e));
  }
}
