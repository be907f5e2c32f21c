// @ts-check
// Put into the packaged page by the shell before the page's own script runs: the desktop flag,
// the bridge's invoke and the channels back from the core. The shell fills in the two markers;
// the launch key lives only in this closure, so the page reaches it through invoke alone.
// Every function of the page's globals that the bridge calls is taken here, before any of the
// page's script runs, so that a script that replaces one later (JSON.stringify, fetch, a
// prototype's method, a getter on Object.prototype) sees neither the key nor an answer's id,
// and cannot hand the bridge an answer of its own.
(() => {
  "use strict";
  const key = "@QH_LAUNCH_KEY@";
  const answers = "quillharbor://ipc.localhost/answer/";
  const requests = "quillharbor://ipc.localhost/request";
  const pieces = "quillharbor://ipc.localhost/piece";
  // A message longer than this goes to the core as a request's body instead of a message of the
  // web view, which the shell's process would first hold as a script value of its own.
  const largeRequest = 1024 * 1024;
  // A body longer than this goes in pieces of it, each a request of its own: the web view holds
  // the page's main thread while it takes a request's body in, a few milliseconds a megabyte.
  const pieceBytes = 4 * 1024 * 1024;
  // What every request to the side door says of its body: the shell reads a body only when its
  // type names the launch key, since the web view ends the program when asked for a body that
  // holds a Blob, which any script of the page could post there. A page may set this header
  // without a preflight; the value only the bridge knows.
  const keyedType = "text/plain;charset=UTF-8;key=" + key;
  /** @type {any} */
  const host = window;
  /** @typedef {{ parts: Uint8Array[], length: number }} Spliced A message's body in parts, and its length */

  // A method called as a plain function with its receiver first: `bind` fixes `call` now, so
  // nothing is looked up on the receiver or on Function.prototype later.
  const call = Function.prototype.call;
  /** @type {<T extends (...args: any[]) => any>(method: T) => (self: unknown, ...args: Parameters<T>) => ReturnType<T>} */
  const uncurry = (method) => /** @type {any} */ (call.bind(method));

  const { stringify, parse } = JSON;
  const OwnString = String;
  const OwnPromise = Promise;
  const then = uncurry(Promise.prototype.then);
  const { defineProperty, freeze, getPrototypeOf, getOwnPropertyDescriptor } = Object;
  const hasOwn = uncurry(Object.prototype.hasOwnProperty);
  const ownKeys = Object.keys;
  const isArray = Array.isArray;
  const includes = uncurry(Array.prototype.includes);
  const push = uncurry(Array.prototype.push);
  const arrayFrom = Array.from;
  const fromCharCode = String.fromCharCode;
  const apply = uncurry(Function.prototype.apply);
  const OwnError = Error;
  const ownFetch = host.fetch;
  const responseJson = uncurry(host.Response.prototype.json);
  const responseBuffer = typeof host.Response.prototype.arrayBuffer === "function" ? uncurry(host.Response.prototype.arrayBuffer) : undefined;
  const escapeComponent = encodeURIComponent;
  /** @type {any} */
  const bytesPrototype = Uint8Array.prototype;
  const toBase64Native = typeof bytesPrototype.toBase64 === "function" ? uncurry(bytesPrototype.toBase64) : undefined;
  const btoaNative = host.btoa;
  const typedArrayPrototype = getPrototypeOf(Uint8Array.prototype);
  const typedArrayTag = uncurry(/** @type {() => string | undefined} */ (getOwnPropertyDescriptor(typedArrayPrototype, Symbol.toStringTag)?.get));
  const subarray = uncurry(typedArrayPrototype.subarray);
  const OwnMap = Map;
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapDelete = uncurry(Map.prototype.delete);
  const OwnUint8Array = Uint8Array;
  const bytesLength = uncurry(/** @type {() => number} */ (getOwnPropertyDescriptor(typedArrayPrototype, "length")?.get));
  const setBytes = uncurry(typedArrayPrototype.set);
  const bytesBuffer = uncurry(/** @type {() => ArrayBuffer} */ (getOwnPropertyDescriptor(typedArrayPrototype, "buffer")?.get));
  const bytesOffset = uncurry(/** @type {() => number} */ (getOwnPropertyDescriptor(typedArrayPrototype, "byteOffset")?.get));
  const utf8 = new TextEncoder();
  const encode = uncurry(TextEncoder.prototype.encode);
  const charCodeAt = uncurry(String.prototype.charCodeAt);
  const utf8Text = new TextDecoder();
  const decode = uncurry(TextDecoder.prototype.decode);
  // How the core writes the envelope of a value, and the JSON text of the value it holds.
  const valueOpening = '{"ok":true,"value":';
  const tablesOpening = '{"ok":true,"tables":';

  const handler = host.webkit.messageHandlers["@QH_HANDLER@"];
  const postMessage = uncurry(handler.postMessage);

  /** @type {Map<number, (message: unknown) => void>} */
  const channels = new OwnMap();
  let nextChannel = 1;

  /** @param {unknown} value */
  const text = (value) => {
    const message = value instanceof OwnError ? own(value, "message") : undefined;
    return OwnString(message !== undefined ? message : value);
  };
  /**
   * A member the object has itself; never one that a getter on a prototype makes up.
   * @param {any} object
   * @param {string} name
   */
  const own = (object, name) => (object !== null && typeof object === "object" && hasOwn(object, name) ? object[name] : undefined);
  /** @param {unknown} value */
  const isBytes = (value) => typedArrayTag(value) === "Uint8Array";

  /**
   * Resolves with the core's JSON answer; rejects with its message as a plain string. With
   * `form` "tables", an answer of rows comes as {tables} just as the core sent it (each
   * statement's column names once, then each row's values), so a caller that builds records
   * of its own makes no object per row first.
   * @param {unknown} name
   * @param {unknown} args
   * @param {unknown} [form]
   * @returns {Promise<unknown>}
   */
  function invoke(name, args, form) {
    const asTables = form === "tables";
    return new OwnPromise((resolve, reject) => {
      /** @type {string | Spliced} */
      let payload;
      try {
        const spliced = splicedMessage(name, args);
        if (spliced !== null) {
          payload = spliced;
        } else {
          payload = messageText(name, args);
        }
      } catch (error) {
        reject(text(error));
        return;
      }
      /** @param {unknown} reply */
      const answered = (reply) => {
        try {
          answerReply(reply, asTables, resolve, reject);
        } catch (error) {
          reject(text(error));
        }
      };
      const failed = (/** @type {unknown} */ error) => reject(text(error));
      try {
        if (typeof payload !== "string" || payload.length > largeRequest) {
          sendRequest(payload, responseJson, answered, failed);
        } else {
          then(
            postMessage(handler, payload),
            (/** @type {string} */ answer) => {
              try {
                answered(parse(answer));
              } catch (error) {
                failed(error);
              }
            },
            failed,
          );
        }
      } catch (error) {
        failed(error);
      }
    });
  }

  /**
   * A message's text. It is put together from its members' texts, so no toJSON or getter of the
   * page's is ever handed the key; the text is what stringify of {name, args, key} gives (a
   * member whose value has no JSON left out), and one stringify of an object without a prototype
   * costs several times that of its pieces.
   * @param {unknown} name
   * @param {unknown} args
   * @returns {string}
   */
  function messageText(name, args) {
    const argsText = stringify(args === undefined || args === null ? {} : withBytes(args));
    return '{"name":' + stringify(OwnString(name)) + (argsText === undefined ? "" : ',"args":' + argsText) +
      ',"key":' + stringify(key) + "}";
  }

  /**
   * What a reply to a message leads to: a large answer's fetch through the side door, or the
   * answer settled as it stands.
   * @param {unknown} reply
   * @param {boolean} asTables
   * @param {(value: unknown) => void} resolve
   * @param {(reason: unknown) => void} reject
   */
  function answerReply(reply, asTables, resolve, reject) {
    const id = own(reply, "fetch");
    if (own(reply, "ok") && typeof id === "string") {
      fetchAnswer(id, true, responseJson, (/** @type {unknown} */ fetched) => {
        try {
          settle(fetched, asTables, resolve, reject);
        } catch (error) {
          reject(text(error));
        }
      }, reject);
    } else settle(reply, asTables, resolve, reject);
  }

  /**
   * As invoke, but the message goes as a side-door request and a value's answer comes back as
   * the UTF-8 bytes of its JSON text, unread: a text of many megabytes taken in as a string and
   * parsed would hold the page's main thread, where a worker can read the bytes. With `form`
   * "tables", rows come back unread too, as {tables: bytes} of the tables' JSON text, and so
   * does an answer the core hands over through the side door in the fetch form. Any other
   * answer (a failure, the fetch form without `form`, one that is not a value) settles as
   * invoke's would.
   * @param {unknown} name
   * @param {unknown} args
   * @param {unknown} [form]
   * @returns {Promise<unknown>}
   */
  function invokeBytes(name, args, form) {
    const asTables = form === "tables";
    if (responseBuffer === undefined) return asTables ? invoke(name, args, form) : invoke(name, args);
    const read = responseBuffer;
    return new OwnPromise((resolve, reject) => {
      const failed = (/** @type {unknown} */ error) => reject(text(error));
      /**
       * @param {ArrayBuffer} buffer
       * @param {boolean} [fetched]  the answer fetched in the fetch form, which is not followed again
       */
      const received = (buffer, fetched) => {
        try {
          const bytes = new OwnUint8Array(buffer);
          const value = envelopeJson(buffer, bytes, valueOpening);
          if (value !== null) {
            resolve(value);
            return;
          }
          const tables = asTables ? envelopeJson(buffer, bytes, tablesOpening) : null;
          if (tables !== null) {
            resolve({ __proto__: null, tables });
            return;
          }
          const reply = parse(decode(utf8Text, bytes));
          const id = own(reply, "fetch");
          if (fetched) settle(reply, asTables, resolve, reject);
          else if (asTables && own(reply, "ok") && typeof id === "string") {
            fetchAnswer(id, true, read, (/** @type {ArrayBuffer} */ body) => received(body, true), reject);
          } else answerReply(reply, asTables, resolve, reject);
        } catch (error) {
          failed(error);
        }
      };
      try {
        sendRequest(messageText(name, args), read, (/** @type {ArrayBuffer} */ body) => received(body), failed);
      } catch (error) {
        failed(error);
      }
    });
  }

  /**
   * The JSON text inside an envelope of bytes that begins with `opening` (a value's or rows'), as
   * a view of them; null when the bytes are not such an envelope as the core writes it. The
   * view is made by the bridge's own constructor, not subarray, which would ask the page's
   * species for it.
   * @param {ArrayBuffer} buffer
   * @param {Uint8Array} bytes  the whole of `buffer`
   * @param {string} opening
   * @returns {Uint8Array | null}
   */
  function envelopeJson(buffer, bytes, opening) {
    const length = bytesLength(bytes);
    const size = opening.length;
    if (length < size + 2 || bytes[length - 1] !== 0x7d) return null;
    for (let i = 0; i < size; i++) {
      if (bytes[i] !== charCodeAt(opening, i)) return null;
    }
    return new OwnUint8Array(buffer, size, length - 1 - size);
  }

  /**
   * Resolves with an answer's rows (as objects, or as {tables} when asked) or value, or
   * rejects with its error.
   * @param {unknown} reply
   * @param {boolean} asTables
   * @param {(value: unknown) => void} resolve
   * @param {(reason: unknown) => void} reject
   */
  function settle(reply, asTables, resolve, reject) {
    if (!own(reply, "ok")) {
      reject(own(reply, "error"));
      return;
    }
    const tables = own(reply, "tables");
    if (!tables) resolve(own(reply, "value"));
    // Without a prototype, no "then" of the page's is asked about it when it resolves.
    else resolve(asTables ? { __proto__: null, tables } : rowsOf(tables));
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
    for (let t = 0; t < tables.length; t++) {
      const table = tables[t];
      const columns = table.columns;
      const values = table.rows;
      const count = columns.length;
      // A plain assignment to "__proto__" would change the object's prototype instead.
      const plain = !includes(columns, "__proto__");
      for (let r = 0; r < values.length; r++) {
        const row = values[r];
        /** @type {Record<string, unknown>} */
        const object = {};
        if (plain) {
          for (let k = 0; k < count; k++) object[columns[k]] = row[k];
        } else {
          for (let k = 0; k < count; k++) {
            defineProperty(object, columns[k], { value: row[k], writable: true, enumerable: true, configurable: true });
          }
        }
        push(rows, object);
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
    if (typeof args !== "object" || args === null || isArray(args)) return args;
    /** @type {Record<string, unknown>} */
    const source = /** @type {any} */ (args);
    const names = ownKeys(source);
    let any = false;
    for (let i = 0; i < names.length; i++) any = any || isBytes(source[names[i]]);
    if (!any) return args;
    /** @type {Record<string, unknown>} */
    const copy = {};
    for (let i = 0; i < names.length; i++) {
      const value = source[names[i]];
      defineProperty(copy, names[i], {
        value: isBytes(value) ? { __bytes__: base64(/** @type {Uint8Array} */ (value)) } : value,
        writable: true,
        enumerable: true,
        configurable: true,
      });
    }
    return copy;
  }

  /**
   * The JSON text a string argument was already written as, in UTF-8 ({__json__: bytes}, the
   * page's EncodedString); undefined for any other value. Only a data member counts, so no
   * getter of the page's runs here.
   * @param {unknown} value
   * @returns {Uint8Array | undefined}
   */
  function encodedJson(value) {
    if (value === null || typeof value !== "object") return undefined;
    const member = getOwnPropertyDescriptor(value, "__json__");
    return member !== undefined && hasOwn(member, "value") && isBytes(member.value) ? member.value : undefined;
  }

  /**
   * The message as the bytes of a request's body when an argument is an EncodedString: its
   * bytes go in as they are, with the members around them written as for any message and the
   * key put in here. Null when no argument is one. The core reads the body as any message, with
   * its bounds and checks, so bytes that are not one JSON string only make a text it refuses.
   * The body comes as its parts in order (the bytes themselves among them, not copied) and
   * their length in all.
   * @param {unknown} name
   * @param {unknown} args
   * @returns {Spliced | null}
   */
  function splicedMessage(name, args) {
    if (typeof args !== "object" || args === null || isArray(args)) return null;
    /** @type {Record<string, unknown>} */
    const source = /** @type {any} */ (args);
    const names = ownKeys(source);
    /** @type {unknown[]} */
    const values = [];
    let any = false;
    for (let i = 0; i < names.length; i++) {
      const value = source[names[i]];
      push(values, value);
      any = any || encodedJson(value) !== undefined;
    }
    if (!any) return null;
    /** @type {Uint8Array[]} */
    const parts = [];
    let text = '{"name":' + stringify(OwnString(name)) + ',"args":{';
    let first = true;
    for (let i = 0; i < names.length; i++) {
      const value = values[i];
      const bytes = encodedJson(value);
      const json = bytes !== undefined ? "" : stringify(isBytes(value) ? { __bytes__: base64(/** @type {Uint8Array} */ (value)) } : value);
      if (json === undefined) continue;
      text += (first ? "" : ",") + stringify(names[i]) + ":" + json;
      first = false;
      if (bytes !== undefined) {
        push(parts, encode(utf8, text), bytes);
        text = "";
      }
    }
    // The key's characters are plain ASCII; they are written here one by one, so that no
    // encoder, nor anything else a page could replace, is ever handed them.
    const tail = '},"key":' + stringify(key) + "}";
    const end = encode(utf8, text);
    const last = new OwnUint8Array(bytesLength(end) + tail.length);
    setBytes(last, end, 0);
    for (let i = 0; i < tail.length; i++) last[bytesLength(end) + i] = charCodeAt(tail, i);
    push(parts, last);
    let length = 0;
    for (let i = 0; i < parts.length; i++) length += bytesLength(parts[i]);
    // Without a prototype, no getter of the page's is asked for its members.
    return /** @type {Spliced} */ ({ __proto__: null, parts, length });
  }

  /**
   * Parts of a body as one.
   * @param {Spliced} spliced
   */
  function joined(spliced) {
    const body = new OwnUint8Array(spliced.length);
    let at = 0;
    for (let i = 0; i < spliced.parts.length; i++) {
      setBytes(body, spliced.parts[i], at);
      at += bytesLength(spliced.parts[i]);
    }
    return body;
  }

  /**
   * A side-door request's headers, without a prototype, so no getter of the page's is asked
   * about them and the key they hold.
   * @returns {Record<string, string>}
   */
  function keyedHeaders() {
    return /** @type {any} */ ({ __proto__: null, "Content-Type": keyedType });
  }

  /** @param {Uint8Array} bytes */
  function base64(bytes) {
    if (toBase64Native) return toBase64Native(bytes);
    let binary = "";
    for (let at = 0; at < bytes.length; at += 0x8000) {
      binary += apply(fromCharCode, null, arrayFrom(subarray(bytes, at, at + 0x8000)));
    }
    return btoaNative(binary);
  }

  /**
   * An answer too large for a message, read through the side door while the core still writes
   * it, its body read by `read` and handed to `received`. When it breaks off, the same id once
   * more tells why.
   * @param {string} id
   * @param {boolean} first
   * @param {(response: Response) => Promise<any>} read
   * @param {(content: any) => void} received
   * @param {(reason: unknown) => void} reject
   */
  function fetchAnswer(id, first, read, received, reject) {
    const retry = (/** @type {unknown} */ error) => {
      if (first) fetchAnswer(id, false, read, received, reject);
      else reject(text(error));
    };
    try {
      sideDoor(answers + escapeComponent(id), key, read, received, retry);
    } catch (error) {
      retry(error);
    }
  }

  /**
   * A message sent as a request's body, in pieces when it is long (see `pieceBytes`): the first
   * piece is answered with the request's id, the next ones are added under it, and the last one
   * gets the answer, read by `read` and handed to `received`.
   * @param {string | Spliced} body
   * @param {(response: Response) => Promise<any>} read
   * @param {(content: any) => void} received
   * @param {(error: unknown) => void} failed
   */
  function sendRequest(body, read, received, failed) {
    /** @type {Uint8Array[]} */
    let parts;
    if (typeof body === "string") {
      // A text can be longer than a piece only when it has more than a third of a piece's units.
      const encoded = body.length > pieceBytes / 3 ? encode(utf8, body) : null;
      if (encoded === null || bytesLength(encoded) <= pieceBytes) {
        sideDoor(requests, body, read, received, failed);
        return;
      }
      parts = [encoded];
    } else if (body.length <= pieceBytes) {
      sideDoor(requests, joined(body), read, received, failed);
      return;
    } else {
      parts = body.parts;
    }
    // Each piece a view of the parts' own bytes, made by the bridge's own constructor: nothing
    // of the body is copied on the page's side.
    /** @type {Uint8Array[]} */
    const views = [];
    for (let i = 0; i < parts.length; i++) {
      const buffer = bytesBuffer(parts[i]);
      const offset = bytesOffset(parts[i]);
      const size = bytesLength(parts[i]);
      for (let at = 0; at < size; at += pieceBytes) {
        push(views, new OwnUint8Array(buffer, offset + at, size - at > pieceBytes ? pieceBytes : size - at));
      }
    }
    let id = "";
    /** @param {number} index */
    const next = (index) => {
      if (index === views.length - 1) {
        sideDoor(requests + "/" + escapeComponent(id), views[index], read, received, failed);
        return;
      }
      sideDoor(id === "" ? pieces : pieces + "/" + escapeComponent(id), views[index], responseJson, (/** @type {unknown} */ reply) => {
        if (own(reply, "ok") !== true) {
          failed(own(reply, "error"));
          return;
        }
        if (id === "") {
          const opened = own(reply, "value");
          if (typeof opened !== "string") {
            failed("the request's first piece was not answered with its id");
            return;
          }
          id = opened;
        }
        next(index + 1);
      }, failed);
    };
    next(0);
  }

  /**
   * A POST to the side door, its response's body read by `read` and handed to `received`;
   * `failed` gets whatever goes wrong on the way.
   * @param {string} url
   * @param {string | Uint8Array} body
   * @param {(response: Response) => Promise<any>} read
   * @param {(content: any) => void} received
   * @param {(error: unknown) => void} failed
   */
  function sideDoor(url, body, read, received, failed) {
    // Without a prototype, no getter of the page's is asked about the request's other members.
    const request = { __proto__: null, method: "POST", body, cache: "no-store", headers: keyedHeaders() };
    then(
      ownFetch(url, request),
      (/** @type {Response} */ response) => {
        try {
          then(read(response), received, failed);
        } catch (error) {
          failed(error);
        }
      },
      failed,
    );
  }

  /** @param {(message: unknown) => void} callback */
  function channel(callback) {
    const id = nextChannel++;
    mapSet(channels, id, callback);
    return id;
  }

  /** @param {number} id */
  function unchannel(id) {
    mapDelete(channels, id);
  }

  /**
   * Called by the shell for each message of a channel; one closed meanwhile drops it.
   * @param {number} id
   * @param {unknown} message
   */
  function deliver(id, message) {
    const callback = mapGet(channels, id);
    if (callback) callback(message);
  }

  defineProperty(window, "__QUILLHARBOR__", {
    value: freeze({ desktop: true, invoke, invokeBytes, channel, unchannel, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
