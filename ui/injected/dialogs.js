// @ts-check
// The page's confirm and alert as native dialogs of the dialog service, put in right after the
// bridge. confirm answers a promise of the user's choice, so every action that asks first must
// await it; alert never waits and never fails into the page.
(() => {
  "use strict";
  const bridge = /** @type {{ invoke(name: string, args: object): Promise<unknown> } | undefined} */ (
    /** @type {any} */ (window).__QUILLHARBOR__
  );
  if (!bridge || typeof bridge.invoke !== "function") return;
  /** @param {unknown} message */
  const text = (message) => (message === undefined ? "" : String(message));
  const host = /** @type {any} */ (window);
  /** @param {unknown} [message] */
  host.confirm = (message) => bridge.invoke("plugin:dialog|confirm", { message: text(message) });
  /** @param {unknown} [message] */
  host.alert = (message) => {
    bridge.invoke("plugin:dialog|message", { message: text(message) }).catch(() => {});
  };
})();
