import { useEffect, useState } from "preact/hooks";
import { errorText, isMissing } from "../../bridge";

// Loads a section's first answer once; a build without the command shows the section as missing.
export function useLoad<T>(load: () => Promise<T>) {
  const [value, setValue] = useState<T | undefined>(undefined);
  const [missing, setMissing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reload = () => load().then((v) => { setValue(v); setError(null); }, (e) => {
    if (isMissing(e)) setMissing(true);
    else setError(errorText(e));
  });
  useEffect(() => { void reload(); }, []);
  return { value, missing, error, reload, setValue };
}

export type { StorageResult } from "../../core";
