/**
 * Installs the capture of page errors. There is no capture yet: start-up calls
 * this in its place so that installing one later changes nothing around it.
 */
export function initializeFrontendDiagnostics(): void {}
