// @ts-check
// The page's window.Notification over the notification service, put in right after the bridge.
// Nothing of it throws into the page: failures become the notification's "error" event, or the
// permission "denied". The permission stays "default" until the page asks; the answer then
// follows whether a notification server is there. Events fire after the constructor has
// returned, so the page can attach its listeners first.
(() => {
  "use strict";
  const bridge = /** @type {{ invoke(name: string, args: object): Promise<unknown> } | undefined} */ (
    /** @type {any} */ (window).__QUILLHARBOR__
  );
  if (!bridge || typeof bridge.invoke !== "function") return;
  /** @type {"default" | "granted" | "denied"} */
  let permission = "default";

  /** @param {unknown} error */
  const report = (error) => {
    try {
      if (typeof reportError === "function") reportError(error);
      else console.error(error);
    } catch (ignored) {}
  };

  /**
   * @param {unknown} value
   * @param {string} fallback
   */
  const text = (value, fallback) => {
    if (value === undefined || value === null) return fallback;
    try {
      return String(value);
    } catch (ignored) {
      return fallback;
    }
  };

  /**
   * Listeners first, then the on-handler; a failing handler stops nothing.
   * @param {any} target
   * @param {string} type
   */
  const fire = (target, type) => {
    let event;
    try {
      event = new Event(type);
      target.dispatchEvent(event);
    } catch (error) {
      report(error);
      return;
    }
    const handler = target["on" + type];
    if (typeof handler === "function") {
      try {
        handler.call(target, event);
      } catch (error) {
        report(error);
      }
    }
  };

  /**
   * @param {string} name
   * @param {object} args
   * @returns {Promise<unknown>}
   */
  const send = (name, args) => {
    try {
      return Promise.resolve(bridge.invoke(name, args));
    } catch (error) {
      return Promise.reject(error);
    }
  };

  /** @param {unknown} [callback] */
  function requestPermission(callback) {
    const asked = send("plugin:notification|request_permission", {}).then(
      (answer) => (permission = answer === "granted" ? "granted" : "denied"),
      () => (permission = "denied"),
    );
    if (typeof callback === "function") {
      asked.then((state) => {
        try {
          callback(state);
        } catch (error) {
          report(error);
        }
      });
    }
    return asked;
  }

  /**
   * @this {unknown}
   * @param {unknown} title
   * @param {unknown} [options]
   * @returns {any}
   */
  function Notification(title, options) {
    if (!new.target) return new /** @type {any} */ (Notification)(title, options);
    /** @type {any} */
    let self;
    try {
      self = Reflect.construct(EventTarget, [], new.target);
    } catch (ignored) {
      self = Object.create(Notification.prototype);
    }
    /** @param {string} key */
    const read = (key) => {
      try {
        return options !== null && typeof options === "object" ? /** @type {any} */ (options)[key] : undefined;
      } catch (ignored) {
        return undefined;
      }
    };
    const fields = {
      title: text(title, ""),
      body: text(read("body"), ""),
      icon: text(read("icon"), ""),
      tag: text(read("tag"), ""),
      lang: text(read("lang"), ""),
      dir: text(read("dir"), "auto"),
      data: read("data") === undefined ? null : read("data"),
      silent: read("silent") === undefined ? null : Boolean(read("silent")),
      requireInteraction: Boolean(read("requireInteraction")),
    };
    for (const [key, value] of Object.entries(fields)) {
      Object.defineProperty(self, key, { value, enumerable: true });
    }
    self.onshow = null;
    self.onerror = null;
    self.onclick = null;
    self.onclose = null;
    send("plugin:notification|notify", { options: { title: fields.title, body: fields.body } }).then(
      () => fire(self, "show"),
      () => fire(self, "error"),
    );
    return self;
  }

  Object.setPrototypeOf(Notification.prototype, EventTarget.prototype);
  Object.setPrototypeOf(Notification, EventTarget);
  Object.defineProperty(Notification.prototype, "close", { value() {}, writable: true, configurable: true });
  Object.defineProperty(Notification.prototype, Symbol.toStringTag, { value: "Notification", configurable: true });
  Object.defineProperty(Notification, "permission", { get: () => permission, enumerable: true, configurable: true });
  Object.defineProperty(Notification, "maxActions", { value: 0, enumerable: true, configurable: true });
  Object.defineProperty(Notification, "requestPermission", {
    value: requestPermission,
    writable: true,
    enumerable: true,
    configurable: true,
  });
  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });
})();
