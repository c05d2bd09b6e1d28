// The dictionary's shape, and the three lookups app.js relies on: t, errText and fmtBytes.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { loadI18n } from "./i18n-sandbox.mjs";

const FAMILIES = {
  app: ["title", "subtitle"],
  step: ["model", "media", "download", "write", "claim", "guided"],
  common: ["next", "back", "retry", "cancel", "loading"],
  model: [
    "title", "empty", "orinNanoSuperDevkit", "seeedRecomputerJ3011", "seeedRecomputerJ4012", "advantechAir020",
    "aaeonBoxer8653ai", "seeedRecomputerJ3010", "advantechAir0204gb", "aaeonBoxer8621ai4gb", "raspberryPi5_4gb",
    "raspberryPi5_2gb", "raspberryPi5_8gb", "raspberryPiZero2w",
  ],
  machines: [
    "title", "unsupportedTitle", "tierA", "tierB", "tierScript", "statusCertified", "statusPending", "bootCard",
    "bootNvme", "flowTitle", "pkgSha", "noteBoxerPoe", "notePiImagePending", "notInCatalog",
  ],
  flow: ["pkg.seeed", "pkg.advantech", "pkg.aaeon", "step.guideLocalPage", "step.guideTriggerInstall",
    "step.guidePreflight"],
  guided: ["title", "start", "preflashed", "branchScript", "branchUnknown", "waiting", "refresh", "done"],
  reject: ["memoryBelowFloor", "modelNotCarried", "modelMismatch"],
  media: ["title", "empty", "capacity", "serial", "noSerial", "tooSmall", "unknownCap", "notRemovable"],
  confirm: ["title", "body", "erase", "highRisk", "typeCapacity"],
  download: ["title", "verify", "done", "downloading", "failed", "start", "ready"],
  write: ["title", "ready", "writing", "verifying", "done", "phaseElevation", "phaseWriting", "phaseVerifying",
    "phaseInjecting", "noAnswer"],
  fda: ["title", "body", "open", "retry", "waiting", "force", "tipReadd", "tipLaunch"],
  inject: [
    "title", "hint", "ssid", "psk", "country", "apiBase", "org", "code", "serial", "mac", "note", "start", "more",
    "less", "groupWifi", "groupServer", "groupIdentity", "ssidPick", "currentTag", "ssidManualToggle", "ssidCond",
    "pairCond", "optional",
  ],
  wifi: ["unavailable"],
  claim: ["title", "hint", "hintRecovery", "modelLabel"],
  err: [
    "RK-NET-OFFLINE", "RK-CATALOG-BAD", "RK-CATALOG-STALE", "RK-CATALOG-SCHEMA", "RK-DL-HASH", "RK-DL-SPACE",
    "RK-DL-IO", "RK-DL-STALL", "RK-IMAGE-FORMAT", "RK-IMAGE-HASH", "RK-MEDIA-NONE", "RK-MEDIA-TOOSMALL",
    "RK-MEDIA-CAPACITY", "RK-MEDIA-BUSY", "RK-MEDIA-REMOVED", "RK-HELPER-DENIED", "RK-ELEVATION-DENIED",
    "RK-HELPER-MISMATCH", "RK-HELPER-PROTOCOL", "noPasswordPrompt", "RK-WRITE-IO", "RK-VERIFY-FAIL", "RK-WIZARD-STATE",
    "RK-MODEL-UNKNOWN", "RK-MODEL-UNSUPPORTED", "RK-MODEL-TIER", "RK-PREFLIGHT-MEMORY", "RK-PREFLIGHT-STORAGE",
    "RK-PREFLIGHT-NET", "RK-PREFLIGHT-VERSION", "RK-UPD-MANIFEST", "RK-UPD-NOFILE", "RK-UPD-URL", "RK-UPD-INSTALL",
    "RK-UPD-PLATFORM", "unknown",
  ],
  theme: ["toggle"],
  update: ["check", "checking", "upToDate", "current", "available", "forced", "now", "later", "downloading",
    "launching", "macHint", "failed", "copyDiag", "copied"],
  log: ["open", "export", "exported"],
};
const ALL_KEYS = Object.entries(FAMILIES).flatMap(([family, names]) => names.map((n) => `${family}.${n}`));

// English texts the rest of the system and its users rely on word for word.
const ENGLISH = {
  "app.title": "Varnel",
  "step.claim": "Claim box",
  "model.advantechAir0204gb": "Advantech AIR-020 (4GB model)",
  "reject.memoryBelowFloor":
    "This model has only 4 GB of memory — below the 8 GB minimum the edge software needs.",
  "flow.step.guidePreflight": "This app reads back the box's self-check result — every check must pass.",
  "media.empty": "No usable card found. Insert a card (64 GB or larger) with a USB card reader and retry.",
  "media.tooSmall": "Too small — this setup needs at least {need}.",
  "confirm.body": "Everything on this card will be erased: {model} · {capacity} · {serial}. {fingerprint}",
  "confirm.typeCapacity": "Type the capacity number shown above to confirm:",
  "download.failed":
    "Download failed ({code}). Your progress so far is saved — retrying resumes where it stopped.",
  "write.phaseElevation": "Waiting for administrator approval… approve the system prompt to continue.",
  "inject.currentTag": " (current)",
  "claim.modelLabel": "Selected model: {model}",
  "update.forced": "This version is no longer supported. Update to {version} to keep using Varnel.",
  "update.macHint": "The disk image opened: drag Varnel into Applications to finish, then reopen the app.",
  "err.RK-DL-SPACE": "Not enough free disk space. Free up {need} and retry.",
  "err.RK-HELPER-DENIED":
    "Writing was refused: the app can't access this disk. On macOS, check Full Disk Access for Varnel in System " +
    "Settings; system and internal disks are never written.",
  "err.RK-MODEL-TIER":
    "{model} can't be set up by writing a card in this app yet. You can set it up with the script flow instead, " +
    "or go back and pick a model that supports in-app card writing.",
  "err.RK-PREFLIGHT-VERSION":
    "The system version is not supported: this setup needs L4T {need}, this device has {got}.",
  "err.RK-UPD-PLATFORM": "Automatic updates are not available on this system ({detail}).",
  "err.unknown": "Something went wrong. Restart the app and retry.",
};

const placeholders = (text) => [...text.matchAll(/\{[A-Za-z_]+\}/g)].map((m) => m[0]).sort();

describe("dictionary", () => {
  const page = loadI18n({ language: "en-US" });
  const { QN_LANGS, QN_LANG_NAMES, QN_I18N } = page.ctx;

  test("six languages in list order, each named in its own language", () => {
    assert.deepEqual(page.plain(QN_LANGS), ["zh", "en", "es", "pt", "fr", "ja"]);
    assert.deepEqual(page.plain(QN_LANG_NAMES), {
      zh: "中文", en: "English", es: "Español", pt: "Português", fr: "Français", ja: "日本語",
    });
    assert.deepEqual(Object.keys(QN_I18N), ["en", "zh", "es", "pt", "fr", "ja"]);
  });

  test("every language holds the same 178 keys in the same order", () => {
    assert.equal(ALL_KEYS.length, 178);
    for (const lang of QN_LANGS) assert.deepEqual(Object.keys(QN_I18N[lang]), ALL_KEYS, lang);
  });

  test("no empty text, and the placeholders of each key are the same in every language", () => {
    for (const key of ALL_KEYS) {
      const expected = placeholders(QN_I18N.en[key]);
      for (const lang of QN_LANGS) {
        const text = QN_I18N[lang][key];
        assert.equal(typeof text, "string", `${lang} ${key}`);
        assert.notEqual(text.trim(), "", `${lang} ${key}`);
        assert.deepEqual(placeholders(text), expected, `${lang} ${key}`);
      }
    }
  });

  test("English texts as the system fixes them; the product name is never translated", () => {
    for (const [key, text] of Object.entries(ENGLISH)) assert.equal(QN_I18N.en[key], text, key);
    for (const lang of QN_LANGS) assert.equal(QN_I18N[lang]["app.title"], "Varnel", lang);
  });

  test("the other languages are really translated", () => {
    for (const lang of ["zh", "es", "pt", "fr", "ja"]) {
      const same = ["common.next", "model.title", "err.unknown", "update.now", "fda.force"].filter(
        (key) => QN_I18N[lang][key] === QN_I18N.en[key],
      );
      assert.deepEqual(same, [], lang);
    }
  });
});

describe("t", () => {
  const page = loadI18n({ storage: undefined, language: "en" });
  const { t } = page.ctx;

  test("placeholders are filled as plain text in the order given", () => {
    const cases = [
      [["log.exported", { path: "/home/u/Downloads/varnel.log" }], "Log exported to /home/u/Downloads/varnel.log"],
      [["update.downloading", { pct: 42 }], "Downloading update… 42%"],
      // a number reads in plain decimal, never grouped or with an exponent
      [["update.current", { version: 1e21 }], "Version 1000000000000000000000"],
      // an empty value leaves nothing between the words around it
      [["media.tooSmall", { need: "" }], "Too small — this setup needs at least ."],
      // a placeholder without a param stays as written; a param without a placeholder is ignored
      [["confirm.erase", { other: "x" }], "Erase and write {model}"],
      // replacement patterns and markup in a value are inserted literally
      [["log.exported", { path: "C:\\$&$1<b>" }], "Log exported to C:\\$&$1<b>"],
      // a key no table holds gives the key itself, whose placeholders are filled too, every occurrence
      [["{a} and {a} and {b}", { a: 1, b: null }], "1 and 1 and "],
      [["no.such.key"], "no.such.key"],
      [["constructor"], "constructor"],
      // later params see the text that earlier replacements produced
      [["log.exported", { path: "{x}", x: "y" }], "Log exported to y"],
    ];
    for (const [[key, params], expected] of cases) assert.equal(t(key, params), expected, key);
  });

  test("current language first, then English for a missing or empty text", () => {
    page.ctx.setQnLang("ja");
    assert.equal(t("update.later"), "後で");
    const ja = page.ctx.QN_I18N.ja;
    const later = ja["update.later"];
    const now = ja["update.now"];
    try {
      delete ja["update.later"];
      ja["update.now"] = "";
      assert.equal(t("update.later"), "Later");
      assert.equal(t("update.now"), "Update now");
    } finally {
      ja["update.later"] = later;
      ja["update.now"] = now;
      page.ctx.setQnLang("en");
    }
  });
});

describe("errText", () => {
  const page = loadI18n({ language: "en" });
  const { errText } = page.ctx;
  const UNKNOWN = "Something went wrong. Restart the app and retry.";

  test("error values, plain texts and nothing", () => {
    const cases = [
      [{ code: "RK-DL-SPACE", params: { need_bytes: "1200000000" } }, "Not enough free disk space. Free up 1.2 GB and retry."],
      [{ code: "RK-DL-SPACE", params: { need_bytes: 1200000000, avail_bytes: "5" } }, "Not enough free disk space. Free up 1.2 GB and retry."],
      [
        { code: "RK-MODEL-UNSUPPORTED", params: { reason_key: "reject.memoryBelowFloor", model: "x" } },
        "This model is not supported. This model has only 4 GB of memory — below the 8 GB minimum the edge software needs.",
      ],
      // need wins over need_bytes; got_bytes still goes through fmtBytes
      [
        { code: "RK-PREFLIGHT-MEMORY", params: { need_bytes: "8000000000", need: "8 GiB", got_bytes: "3950000000" } },
        "Not enough memory: this setup needs at least 8 GiB, this device has 4.0 GB. Use a model with enough memory.",
      ],
      [{ code: "RK-PREFLIGHT-VERSION", params: { need: "36", got: "35" } }, "The system version is not supported: this setup needs L4T 36, this device has 35."],
      [{ code: "RK-UPD-MANIFEST", params: {} }, "The update information could not be read ({detail})."],
      [{ code: "RK-UPD-MANIFEST", params: { detail: "" } }, "The update information could not be read ({detail})."],
      [{ code: "RK-UPD-MANIFEST", params: { detail: "bad json" } }, "The update information could not be read (bad json)."],
      [{ code: "RK-UPD-MANIFEST" }, "The update information could not be read ({detail})."],
      [{ code: "RK-MODEL-TIER", params: { model: "raspberry-pi-zero-2w" } }, /^raspberry-pi-zero-2w can't be set up/],
      [{ code: "RK-INJECT-INVALID", params: { detail: "ssid" } }, UNKNOWN],
      [{ code: "RK-INJECT-IO", params: {} }, UNKNOWN],
      [{ code: "", params: {} }, UNKNOWN],
      [{ code: "constructor" }, UNKNOWN],
      [{ params: { detail: "x" } }, UNKNOWN],
      ["Command plugin:shell|open not allowed by ACL", UNKNOWN],
      [undefined, UNKNOWN],
      [null, UNKNOWN],
    ];
    for (const [err, expected] of cases) {
      const label = JSON.stringify(err) ?? String(err);
      if (expected instanceof RegExp) assert.match(errText(err), expected, label);
      else assert.equal(errText(err), expected, label);
    }
  });

  test("texts and reasons follow the current language", () => {
    page.ctx.setQnLang("fr");
    try {
      const fr = page.ctx.QN_I18N.fr;
      assert.equal(
        errText({ code: "RK-MODEL-UNSUPPORTED", params: { reason_key: "reject.memoryBelowFloor" } }),
        fr["err.RK-MODEL-UNSUPPORTED"].replace("{reason}", fr["reject.memoryBelowFloor"]),
      );
      assert.equal(errText("refused"), fr["err.unknown"]);
      assert.equal(errText({ code: "RK-DL-SPACE", params: { need_bytes: "1150000000" } }), fr["err.RK-DL-SPACE"].replace("{need}", "1.2 GB"));
    } finally {
      page.ctx.setQnLang("en");
    }
  });
});

describe("fmtBytes", () => {
  const { fmtBytes } = loadI18n({ language: "en" }).ctx;

  test("decimal units, half-up rounding on the exact value", () => {
    const cases = [
      [999_999_999, "1000 MB"],
      [1_000_000_000, "1.0 GB"],
      [63_000_000_000, "63.0 GB"],
      [11_200_000_000, "11.2 GB"],
      [1_250_000_000, "1.3 GB"],
      [18_000_000, "18 MB"],
      [2_500_000, "3 MB"],
      [2_499_999, "2 MB"],
      [1_500_000, "2 MB"],
      [999_999, "999999 B"],
      [0, "0 B"],
      // halfway points that binary floating point gets wrong (1.15 and 4.35 are just below in binary)
      [1_150_000_000, "1.2 GB"],
      [4_350_000_000, "4.4 GB"],
      [1_149_999_999, "1.1 GB"],
      [1_049_999_999, "1.0 GB"],
      [1_050_000_000, "1.1 GB"],
      [9_999_999_999, "10.0 GB"],
      [1_000_499_999, "1.0 GB"],
      // beyond the exact range of doubles, as text or BigInt
      ["18446744073709551615", "18446744073.7 GB"],
      [18446744073709551615n, "18446744073.7 GB"],
      ["1150000000", "1.2 GB"],
      // fractions are rounded on their exact value too
      [1_499_999.5, "1 MB"],
      [1_149_999_999.75, "1.1 GB"],
      [999_999.5, "999999.5 B"],
      [undefined, "—"],
      [null, "—"],
    ];
    for (const [n, expected] of cases) assert.equal(fmtBytes(n), expected, String(n));
  });
});
