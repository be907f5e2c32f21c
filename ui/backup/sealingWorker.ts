import { createSealingServer, type SealingAnswer, type SealingRequest } from './sealingWork'

// The backup worker: seals and opens backup files away from the page's main thread.

const scope = self as unknown as {
  postMessage(answer: SealingAnswer): void
  onmessage: ((event: MessageEvent<SealingRequest>) => void) | null
}

const serve = createSealingServer((answer) => scope.postMessage(answer))
scope.onmessage = (event) => void serve(event.data)
