// A value that views watch: set() hands the new value to every watcher.
export function store<T>(initial: T) {
  let value = initial;
  const watchers = new Set<(v: T) => void>();
  return {
    get: () => value,
    set(next: T) {
      value = next;
      for (const w of watchers) w(value);
    },
    watch(w: (v: T) => void): () => void {
      watchers.add(w);
      return () => watchers.delete(w);
    },
  };
}
