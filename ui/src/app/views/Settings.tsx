import { AboutSection } from "./settings/About";
import { DiagnosticsSection } from "./settings/Diagnostics";
import { HotkeySection } from "./settings/Hotkeys";
import { KeySection } from "./settings/Key";
import { MicrophoneSection } from "./settings/Microphone";
import { ModelSection } from "./settings/Model";
import { PromptSection } from "./settings/Prompt";
import { TonesSection } from "./settings/Tones";
import { WindowSection } from "./settings/Window";

export function SettingsView() {
  return (
    <div class="cv-view">
      <h1>Settings</h1>
      <HotkeySection />
      <ModelSection />
      <PromptSection />
      <KeySection />
      <MicrophoneSection />
      <TonesSection />
      <WindowSection />
      <AboutSection />
      <DiagnosticsSection />
    </div>
  );
}
