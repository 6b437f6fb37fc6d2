// Reports whether the page can use the Cache Storage API (origin-bound caches).
export async function cacheStorageAvailable(): Promise<boolean> {
  if (!("caches" in window)) return false;
  try {
    const name = "corvanta-probe";
    await caches.open(name);
    await caches.delete(name);
    return true;
  } catch {
    return false;
  }
}
