// The page's half of its contract with the core, written once: the commands it calls (their
// arguments and answers), the events it listens to (their payloads) and the core's texts it
// recognises. tests/ui/core.test.mjs holds every name and text here against the core's sources.

// ---- Answers ----

export interface Picked { canceled: boolean; file_path: string }
export interface Written { size: number | null }
export interface FileNode {
  name: string;
  path: string;
  is_directory: boolean;
  children: FileNode[] | null;
  size: number | null;
  is_link?: boolean;  // a symbolic link: listed, never followed into
}
export interface FileInfo { name: string; size: number; extension: string; modified: number; is_directory: boolean }
export interface Shot { data: number[]; width: number; height: number; timestamp: number; format: string }
export interface Analysis {
  description: string;
  insights: { insight_type: string; title: string; description: string; importance: string; suggested_action: string }[];
  confidence: number;
  processing_time: number;
  detected_elements: { element_type: string; text: string; position: { x: number; y: number; width: number; height: number }; confidence: number }[];
}
export interface MeetingSummary { summary: string; key_topics: string[]; action_items: string[] }
export interface MeetingStatus {
  is_recording: boolean;
  is_paused: boolean;
  start_time: number | null;
  duration: number;
  meeting_mode: boolean;
  on_meetings_tab: boolean;
  overlay_visible: boolean;
}
export interface ChunkAnswer { status: "done" | "failed" | "none"; text: string | null; error: string | null }
export interface ScreenshotInsights { summary: string; insights: { title: string; suggestion: string; timestamp: number }[] }
export interface ShortcutConfig {
  accelerator: string;
  action: string;
  description: string | null;
  enabled: boolean;
}
export interface StorageResult { success: boolean; message: string }
export interface Permission { success: boolean; status: string; message: string }
export interface ModelStatus { model: string; downloaded: boolean; path: string; size_mb: number }
export interface UpdateStatus { available: boolean; current_version: string; latest_version: string | null }
export interface SystemInfo { os: string; arch: string; cpu_count: number; total_memory: number; used_memory: number }
export interface Resources { screenshots_dir: string; [folder: string]: string }
export interface Transcript { text: string; processed_text: string }
export interface RecorderStatus { recording: boolean; duration_ms: number }
export interface VadStatus { is_running: boolean; audio_level: number }

// ---- Commands: name -> [arguments, answer] ----

type None = Record<string, never>;
interface Transcribing { language?: string; prompt?: string | null; hotwords?: string; outputMode?: string }
export type OverlayMove = "up" | "down" | "left" | "right";

type CommandMap = {
  select_directory: [None, Picked];
  write_file: [{ filePath: string; content: string }, Written];
  copy_file: [{ source: string; destination: string }, unknown];
  delete_file: [{ filePath: string }, unknown];
  file_exists: [{ filePath: string }, boolean];
  get_file_tree: [{ projectPath: string; depth?: number; from?: number; count?: number }, FileNode[]];
  get_file_info: [{ filePath: string }, FileInfo];
  read_file: [{ filePath: string }, { content: string }];
  start_file_watching: [{ paths: string[] }, unknown];
  stop_file_watching: [None, unknown];
  get_app_data_dir: [None, string];
  get_resources: [None, Resources];
  get_config: [None, unknown];

  clipboard_copy: [{ content: string }, unknown];
  clipboard_paste: [None, boolean];

  emit_oauth_callback: [{ code: string; state: string }, unknown];
  emit_oauth_error: [{ error: string }, unknown];
  emit_oauth_logout: [None, unknown];
  whisper_key_configured: [None, boolean];

  capture_screenshot: [None, Shot];
  save_screenshot: [{ imageData: number[] }, unknown];
  analyze_screenshot: [{ imageData: number[]; analysisType: string; context?: string }, Analysis];
  summarize_transcript: [{ transcript: string }, MeetingSummary];

  shortcut_getAll: [None, ShortcutConfig[]];
  shortcut_register: [{ config: ShortcutConfig }, unknown];
  shortcut_unregister: [{ accelerator: string }, unknown];
  shortcut_debug_trigger: [{ accelerator: string }, unknown];
  set_always_on_top: [{ alwaysOnTop: boolean }, unknown];

  check_microphone_permission: [None, Permission];
  open_microphone_preferences: [None, unknown];
  play_beep: [{ beepType: string }, unknown];

  grok_key_get: [None, string | null];
  grok_key_set: [{ key: string }, StorageResult];
  grok_key_delete: [None, StorageResult];
  transcription_prompt_get: [None, string | null];
  transcription_prompt_set: [{ prompt: string }, StorageResult];
  transcription_prompt_delete: [None, StorageResult];

  get_whisper_model_status: [{ model: string }, ModelStatus];
  download_whisper_model: [{ model: string }, unknown];
  get_app_version: [None, string];
  get_update_status: [None, UpdateStatus];
  check_for_updates: [None, unknown];
  get_system_info: [None, SystemInfo];

  native_audio_start: [None, unknown];
  native_audio_stop: [None, string];
  native_audio_status: [None, RecorderStatus];
  native_audio_read_file: [{ filePath: string }, string];
  whisper_transcribe_file: [Transcribing & { filePath: string }, Transcript];
  whisper_transcribe_bytes: [Transcribing & { audioBase64: string }, Transcript];
  system_audio_start: [None, unknown];
  system_audio_stop: [None, unknown];
  system_audio_status: [None, { audio_level: number }];

  vad_set_mode: [{ enabled: boolean }, unknown];
  vad_native_start: [Transcribing & { authToken?: string | null }, unknown];
  vad_native_stop: [None, unknown];
  vad_native_status: [None, VadStatus];
  vad_native_retry: [{ filePath: string; authToken?: string | null }, { output: string }];

  get_meeting_status: [None, MeetingStatus];
  start_meeting_recording: [None, unknown];
  pause_meeting_recording: [None, boolean];
  stop_meeting_recording: [None, unknown];
  meeting_set_on_tab: [{ onTab: boolean }, unknown];
  meeting_toggle_mode: [{ request: { enabled: boolean } }, { enabled: boolean }];
  meeting_transcribe_audio: [Transcribing & { audioBlob: Uint8Array; chunkId: string; authToken?: string | null }, string];
  meeting_take_chunk_answer: [{ chunkId: string }, ChunkAnswer];
  meeting_ack_chunk_answer: [{ chunkId: string }, unknown];
  meeting_load_record: [None, string | null];
  meeting_save_record: [{ record: string }, unknown];
  meeting_quick_insight: [{ request: { context: string } }, { suggestion: string; timestamp: number }];
  meeting_capture_screenshot: [None, string];
  meeting_analyze_screenshot: [{ request: { image: string; context: string } }, ScreenshotInsights];
  meeting_forward_insights: [{ insights: unknown[] }, unknown];
  meeting_create_overlay: [None, unknown];
  meeting_show_overlay: [None, unknown];
  meeting_hide_overlay: [None, unknown];
} & { [K in `meeting_move_overlay_${OverlayMove}`]: [None, unknown] };

export type CommandName = keyof CommandMap;
export type OverlayCommand = "meeting_show_overlay" | "meeting_hide_overlay" | `meeting_move_overlay_${OverlayMove}`;
export type Args<K extends CommandName> = CommandMap[K][0];
export type Answer<K extends CommandName> = CommandMap[K][1];

// ---- Events: name -> payload ----

export type EventMap = {
  "file-changed": { path: string; event_type: string };
  "shortcut-triggered": string;
  "update-error": string;
  "whisper:download-start": unknown;
  "whisper:download-progress": { progress: number; total_mb: number };
  "whisper:download-complete": { cached: boolean };
  "system-audio:started": unknown;
  "system-audio:stopped": { error?: string };
  "oauth-callback": { code: string; state: string };
  "oauth-error": string;
  "oauth-logout": unknown;
  "insights-update": unknown;
  // whenever the core's meeting record changes
  "meeting-status": MeetingStatus;
  "app://close-requested": null;
  "recording-started": unknown;
  "recording-stopped": { filePath?: string; durationMs?: number; error?: string };
  "vad:ready": unknown;
  "vad:speech-start": unknown;
  "vad:speech-end": unknown;
  "vad:transcribing": unknown;
  "vad:transcription-result": { output?: string; text?: string };
  "vad:transcription-error": { error?: string };
  "vad:start-requested": unknown;
  "vad:stopped": { reason?: string; error?: string };
};
export type EventName = keyof EventMap;

// ---- The core's texts the page recognises ----

// A text as the core says it: its fixed pieces (each found word for word in the core) and the
// slots between them. `pattern` matches the whole text; its groups are the slots, in order.
export interface CoreText { pieces: readonly string[]; pattern: RegExp }
const ANY = /([\s\S]*)/;
const NUMBER = /(\d+)/;
const NAME = /(\S+)/;
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
function said(...parts: (string | RegExp)[]): CoreText {
  return {
    pieces: parts.filter((p): p is string => typeof p === "string"),
    pattern: new RegExp(`^${parts.map((p) => (typeof p === "string" ? escape(p) : p.source)).join("")}$`),
  };
}

export const CORE_TEXT = {
  commandMissing: said("Command ", NAME, " not found"),
  keptDictation: said("dictation-", ANY, ".wav"),
  noTranscriptionAccess: said("No auth_token provided and WHISPER_API_KEY not set"),
  whisperRefused: said("Whisper API error (", NUMBER, "): ", ANY),
  openAiRefused: said("OpenAI API error: ", ANY),
  downloadRefused: said("Download failed: HTTP ", NUMBER, ANY),
  whisperUnreachable: said("Whisper request failed: ", ANY),
  openAiUnreachable: said("OpenAI API request failed: ", ANY),
  downloadUnreachable: said("Download request failed: ", ANY),
  downloadBroken: said("Stream error: ", ANY),
  downloadUnsaved: said("Write error: ", ANY),
  whisperUnreadable: said("Failed to parse Whisper response: ", ANY),
  openAiUnreadable: said("Failed to parse OpenAI response: ", ANY),
  summaryUnreadable: said("Failed to parse summary JSON: ", ANY),
  noAnalysis: said("No analysis results from OpenAI"),
  noSummary: said("No summary from OpenAI"),
  noOpenAiKey: said("OpenAI API key not found", ANY),
  noOpenAiEnv: said("OPENAI_API_KEY or CORVANTA_OPENAI_KEY not set", ANY),
  microphoneSettingsFailed: said("Failed to open microphone settings: ", ANY),
  accessibilitySettingsFailed: said("Failed to open accessibility settings: ", ANY),
  openFailed: said("Failed to open ", ANY),
  watchFailed: said("Failed to watch path ", ANY),
  watcherFailed: said("Failed to create file watcher: ", ANY),
  noOverlayManager: said("Meeting window manager not available"),
  noOverlay: said("Overlay window not found"),
  clipboardFailed: said("Failed to set clipboard content: ", ANY),
  xtestPasteFailed: said("Failed to execute XTest paste: ", ANY),
  pasteFailed: said("Failed to paste: ", ANY),
  pasteNoOtherWindow: said(ANY, "no window of another program", ANY),
  noInputDevice: said("No input audio device"),
  noInputDeviceAvailable: said("No input device available"),
  stateNotManaged: said("command `", /([^`]*)/, "`: state `", /([^`]*)/, "` is not managed"),
  noUpdater: said("Updater feature not enabled"),
  badProviderKey: said("Invalid Grok API key format. Key should start with ", "\"", /([^"]*)/, "\""),
  noSuchPath: said("path does not exist: ", ANY),
  noSuchFile: said("File or directory does not exist: ", ANY),
  directoryEntryFailed: said("Failed to read directory entry: ", ANY),
  directoryFailed: said("Failed to read directory ", /([\s\S]*)/, ": ", ANY),
  timeBeforeEpoch: said("JSON error: ", "file time must be later than the Unix epoch"),
  notUtf8: said(ANY, "stream did not contain valid UTF-8"),
  fileTooLarge: said("File too large (", NUMBER, " bytes). Maximum size is ", NUMBER, "MB."),
} as const;

export type CoreTextName = keyof typeof CORE_TEXT;

// The slots of a core text in `text`, or null when `text` is not that one.
export function coreText(name: CoreTextName, text: string): string[] | null {
  const m = CORE_TEXT[name].pattern.exec(text);
  return m ? m.slice(1) : null;
}
