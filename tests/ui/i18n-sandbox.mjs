// Loads ui/i18n.js into a fresh script context with a small fake page around it: local storage,
// the colour-scheme query, the runtime's language tag and a few page elements.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const source = readFileSync(fileURLToPath(new URL("../../ui/i18n.js", import.meta.url)), "utf8");

// A storage that survives "reloads" when the same object is passed to loadI18n again.
export function makeStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    broken: false, // when set, every access throws as a disabled storage does
    getItem(key) {
      if (this.broken) throw new Error("SecurityError");
      return data.has(key) ? data.get(key) : null;
    },
    setItem(key, value) {
      if (this.broken) throw new Error("QuotaExceededError");
      data.set(key, String(value));
    },
  };
}

class FakeElement {
  constructor(attrs = {}) {
    this.attrs = { ...attrs };
    this.textContent = "";
  }
  getAttribute(name) {
    return Object.hasOwn(this.attrs, name) ? this.attrs[name] : null;
  }
  setAttribute(name, value) {
    this.attrs[name] = String(value);
  }
}

// options: storage, language (undefined: none reported), dark (system preference),
// matchMedia (false: the runtime has none), legacyListener (only addListener), themeButton,
// i18nKeys (keys of the page's data-i18n elements).
export function loadI18n(options = {}) {
  const storage = options.storage ?? makeStorage();
  const listeners = [];
  const query = {
    matches: Boolean(options.dark),
    media: "(prefers-color-scheme: dark)",
  };
  if (options.legacyListener) {
    query.addListener = (fn) => listeners.push(fn);
  } else {
    query.addEventListener = (type, fn) => {
      if (type === "change") listeners.push(fn);
    };
  }
  const queries = [];
  const root = new FakeElement();
  const themeBtn = options.themeButton === false ? null : new FakeElement({ id: "themeBtn" });
  const i18nEls = (options.i18nKeys ?? []).map((key) => new FakeElement({ "data-i18n": key }));
  const document = {
    documentElement: root,
    getElementById: (id) => (id === "themeBtn" ? themeBtn : null),
    querySelectorAll: (selector) => (selector === "[data-i18n]" ? i18nEls : []),
  };
  const window = {
    localStorage: storage,
    navigator: options.language === undefined ? {} : { language: options.language },
    document,
  };
  if (options.matchMedia !== false) {
    window.matchMedia = (q) => {
      queries.push(q);
      return q === query.media ? query : { matches: false, media: q };
    };
  }
  window.window = window;
  const ctx = vm.createContext(window);
  vm.runInContext(source, ctx, { filename: "i18n.js" });
  return {
    ctx,
    storage,
    root,
    themeBtn,
    i18nEls,
    queries,
    // The system switches its colour scheme and notifies the page.
    setSystemDark(dark) {
      query.matches = dark;
      for (const fn of listeners) fn({ matches: dark, media: query.media });
    },
    listenerCount: () => listeners.length,
    // Copies a value out of the script context, so deepStrictEqual compares plain data.
    plain: (value) => JSON.parse(JSON.stringify(value)),
  };
}
