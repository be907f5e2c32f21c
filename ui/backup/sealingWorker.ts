import { createSealingServer, type SealingAnswer, type SealingRequest } from './sealingWork'

// The backup worker: seals and opens backup files away from the page's main thread.

const scope = self as unknown as {
  postMessage(answer: SealingAnswer, transfer?: Transferable[]): void
  onmessage: ((event: MessageEvent<SealingRequest>) => void) | null
}

const serve = createSealingServer((answer, transfer) => scope.postMessage(answer, transfer ?? []))
scope.onmessage = (event) => void serve(event.data)
