// @ts-check
// Put into the packaged page by the shell before the page's own script runs: the desktop flag,
// the bridge's invoke and the channels back from the core. The shell fills in the two markers;
// the launch key lives only in this closure, so the page reaches it through invoke alone.
(() => {
  "use strict";
  const key = "@QH_LAUNCH_KEY@";
  const answers = "quillharbor://ipc.localhost/answer/";
  /** @type {{ webkit: { messageHandlers: Record<string, { postMessage(body: string): Promise<string> }> } }} */
  const host = /** @type {any} */ (window);
  const handler = host.webkit.messageHandlers["@QH_HANDLER@"];
  /** @type {Map<number, (message: unknown) => void>} */
  const channels = new Map();
  let nextChannel = 1;
  /** @param {unknown} value */
  const text = (value) => (value instanceof Error ? value.message : String(value));

  /**
   * Resolves with the core's JSON answer; rejects with its message as a plain string.
   * @param {unknown} name
   * @param {unknown} args
   * @returns {Promise<unknown>}
   */
  function invoke(name, args) {
    let payload;
    try {
      payload = JSON.stringify({ name: String(name), args: args === undefined || args === null ? {} : withBytes(args), key });
    } catch (error) {
      return Promise.reject(text(error));
    }
    return handler.postMessage(payload).then(
      (answer) => {
        const reply = JSON.parse(answer);
        if (reply.ok && typeof reply.fetch === "string") return fetchAnswer(reply.fetch, true);
        if (reply.ok) return reply.tables ? rowsOf(reply.tables) : reply.value;
        throw reply.error;
      },
      (error) => {
        throw text(error);
      },
    );
  }

  /**
   * Rows the core sent as tables (each statement's column names once, then the values of each
   * row in their order) as the objects a JSON text of them would give: keys in column order.
   * @param {{ columns: string[], rows: unknown[][] }[]} tables
   * @returns {Record<string, unknown>[]}
   */
  function rowsOf(tables) {
    /** @type {Record<string, unknown>[]} */
    const rows = [];
    for (const table of tables) {
      const columns = table.columns;
      const count = columns.length;
      // A plain assignment to "__proto__" would change the object's prototype instead.
      const plain = !columns.includes("__proto__");
      for (const values of table.rows) {
        /** @type {Record<string, unknown>} */
        const row = {};
        if (plain) {
          for (let k = 0; k < count; k++) row[columns[k]] = values[k];
        } else {
          for (let k = 0; k < count; k++) {
            Object.defineProperty(row, columns[k], { value: values[k], writable: true, enumerable: true, configurable: true });
          }
        }
        rows.push(row);
      }
    }
    return rows;
  }

  /**
   * Arguments with each Uint8Array as {"__bytes__": base64}: a fraction of the text of an
   * array of numbers, and the core reads it as bytes again.
   * @param {unknown} args
   * @returns {unknown}
   */
  function withBytes(args) {
    if (typeof args !== "object" || args === null || Array.isArray(args)) return args;
    /** @type {Record<string, unknown>} */
    const source = /** @type {any} */ (args);
    if (!Object.values(source).some((value) => value instanceof Uint8Array)) return args;
    /** @type {Record<string, unknown>} */
    const copy = {};
    for (const [name, value] of Object.entries(source)) {
      copy[name] = value instanceof Uint8Array ? { __bytes__: base64(value) } : value;
    }
    return copy;
  }

  /** @param {Uint8Array} bytes */
  function base64(bytes) {
    /** @type {any} */
    const own = bytes;
    if (typeof own.toBase64 === "function") return own.toBase64();
    let binary = "";
    for (let at = 0; at < bytes.length; at += 0x8000) {
      binary += String.fromCharCode.apply(null, Array.from(bytes.subarray(at, at + 0x8000)));
    }
    return btoa(binary);
  }

  /**
   * An answer too large for a message, read through the side door while the core still writes
   * it. When it breaks off, the same id once more tells why.
   * @param {string} id
   * @param {boolean} first
   * @returns {Promise<unknown>}
   */
  function fetchAnswer(id, first) {
    return fetch(answers + encodeURIComponent(id), { method: "POST", body: key, cache: "no-store" })
      .then((response) => response.json())
      .then(
        (reply) => {
          if (reply.ok) return reply.tables ? rowsOf(reply.tables) : reply.value;
          throw reply.error;
        },
        (error) => {
          if (first) return fetchAnswer(id, false);
          throw text(error);
        },
      );
  }

  /** @param {(message: unknown) => void} callback */
  function channel(callback) {
    const id = nextChannel++;
    channels.set(id, callback);
    return id;
  }

  /** @param {number} id */
  function unchannel(id) {
    channels.delete(id);
  }

  /**
   * Called by the shell for each message of a channel; one closed meanwhile drops it.
   * @param {number} id
   * @param {unknown} message
   */
  function deliver(id, message) {
    const callback = channels.get(id);
    if (callback) callback(message);
  }

  Object.defineProperty(window, "__QUILLHARBOR__", {
    value: Object.freeze({ desktop: true, invoke, channel, unchannel, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
