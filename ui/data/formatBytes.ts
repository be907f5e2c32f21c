const KIB = 1024
const MIB = 1024 * 1024

/**
 * Size for the data card: whole kilobytes (never below "1 KB", so an empty
 * folder does not read as nothing) up to one mebibyte, then megabytes with one
 * decimal however large the folder grows.
 */
export function formatBytes(bytes: number): string {
  if (bytes < MIB) {
    return `${Math.max(1, Math.round(bytes / KIB))} KB`
  }
  return `${(bytes / MIB).toFixed(1)} MB`
}
