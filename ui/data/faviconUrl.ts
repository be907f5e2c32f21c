/**
 * The icon address of a web site: the address's origin followed by
 * "/favicon.ico" (default ports dropped, hosts in their ASCII form). Null for
 * an address that does not parse or whose origin is opaque (file:, data:, …).
 */
export function faviconUrlFor(address: string): string | null {
  let url: URL
  try {
    url = new URL(address)
  } catch {
    return null
  }
  return url.origin === 'null' ? null : `${url.origin}/favicon.ico`
}
