// The interface language and the light/dark theme: what is picked at load, what is
// remembered across starts, and when the system's colour scheme is followed.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { loadI18n, makeStorage } from "./i18n-sandbox.mjs";

const SUN = "\u2600";
const MOON = "\u263E";

describe("language", () => {
  test("at load: a stored pick, else the runtime's language tag, else English", () => {
    const cases = [
      // stored "varnel-lang", runtime tag, expected
      [undefined, "de-DE", "en"],
      [undefined, "pt-BR", "pt"],
      [undefined, "zh-TW", "zh"],
      [undefined, "fr", "fr"],
      [undefined, "ja-JP", "ja"],
      [undefined, undefined, "en"],
      [undefined, "", "en"],
      [undefined, "EN-us", "en"],
      [undefined, "Fr-FR", "en"], // the code must match exactly
      ["de", "fr-FR", "en"], // an unknown stored pick does not consult the browser
      ["JA", "ja-JP", "en"],
      ["ja", "fr-FR", "ja"],
      ["es", undefined, "es"],
      ["", "fr-FR", "fr"], // an empty stored text counts as none
    ];
    for (const [stored, tag, expected] of cases) {
      const storage = makeStorage(stored === undefined ? {} : { "varnel-lang": stored });
      const page = loadI18n({ storage, language: tag });
      assert.equal(page.ctx.qnLang, expected, `stored ${stored}, tag ${tag}`);
      // the detected language is never written back
      assert.equal(storage.data.get("varnel-lang"), stored, `stored ${stored}, tag ${tag}`);
    }
  });

  test("storage that cannot be read at load falls back to the runtime's tag", () => {
    const storage = makeStorage({ "varnel-lang": "ja" });
    storage.broken = true;
    assert.equal(loadI18n({ storage, language: "es-MX" }).ctx.qnLang, "es");
  });

  test("a pick from the list is applied to the page and is the language at the next start", () => {
    const storage = makeStorage();
    const page = loadI18n({ storage, language: "en-GB", i18nKeys: ["common.next", "update.check", "no.such"] });
    assert.equal(page.ctx.qnLang, "en");
    page.ctx.setQnLang("fr");
    assert.equal(page.ctx.qnLang, "fr");
    assert.equal(storage.data.get("varnel-lang"), "fr");
    assert.deepEqual(
      page.i18nEls.map((el) => el.textContent),
      ["Suivant", "Rechercher des mises à jour", "no.such"],
    );
    assert.equal(page.ctx.t("common.back"), "Retour");

    const restarted = loadI18n({ storage, language: "en-GB" });
    assert.equal(restarted.ctx.qnLang, "fr");
  });

  test("a code outside the six changes and stores nothing", () => {
    const storage = makeStorage();
    const page = loadI18n({ storage, language: "ja", i18nKeys: ["common.next"] });
    for (const code of ["de", "EN", "", null, undefined, "en-US"]) page.ctx.setQnLang(code);
    assert.equal(page.ctx.qnLang, "ja");
    assert.equal(storage.data.has("varnel-lang"), false);
    assert.equal(page.i18nEls[0].textContent, "", "the page is not redrawn");
  });

  test("a pick that cannot be stored still switches the page", () => {
    const storage = makeStorage();
    const page = loadI18n({ storage, language: "en" });
    storage.broken = true;
    page.ctx.setQnLang("pt");
    assert.equal(page.ctx.qnLang, "pt");
    assert.equal(page.ctx.t("common.next"), "Avançar");
  });
});

describe("theme", () => {
  test("applied at load from the stored choice, else the system preference", () => {
    const cases = [
      // stored "varnel-theme", system dark, expected theme
      [undefined, false, "light"],
      [undefined, true, "dark"],
      ["light", true, "light"],
      ["dark", false, "dark"],
      ["blue", true, "dark"], // any other stored value counts as no choice
      ["", false, "light"],
    ];
    for (const [stored, dark, expected] of cases) {
      const storage = makeStorage(stored === undefined ? {} : { "varnel-theme": stored });
      const page = loadI18n({ storage, dark });
      const label = `stored ${stored}, system ${dark ? "dark" : "light"}`;
      assert.equal(page.root.getAttribute("data-theme"), expected, label);
      assert.equal(page.themeBtn.textContent, expected === "dark" ? SUN : MOON, label);
      assert.equal(page.ctx.qnTheme(), expected, label);
      assert.equal(page.ctx.qnThemePref(), stored === "light" || stored === "dark" ? stored : null, label);
      assert.equal(page.ctx.qnSystemTheme(), dark ? "dark" : "light", label);
    }
  });

  test("follows the system until the button is pressed, then keeps the stored choice", () => {
    const storage = makeStorage();
    const page = loadI18n({ storage, dark: true });
    assert.ok(page.queries.every((q) => q === "(prefers-color-scheme: dark)"));
    assert.equal(page.listenerCount(), 1);

    page.setSystemDark(false);
    assert.equal(page.root.getAttribute("data-theme"), "light");
    page.setSystemDark(true);
    assert.equal(page.root.getAttribute("data-theme"), "dark");
    assert.equal(storage.data.has("varnel-theme"), false, "following the system stores nothing");

    page.ctx.toggleTheme(); // under a dark system theme
    assert.equal(storage.data.get("varnel-theme"), "light");
    assert.equal(page.root.getAttribute("data-theme"), "light");
    assert.equal(page.themeBtn.textContent, MOON);

    page.setSystemDark(false);
    page.setSystemDark(true);
    assert.equal(page.root.getAttribute("data-theme"), "light");

    page.ctx.toggleTheme();
    assert.equal(storage.data.get("varnel-theme"), "dark");
    assert.equal(page.root.getAttribute("data-theme"), "dark");
    assert.equal(page.themeBtn.textContent, SUN);

    const restarted = loadI18n({ storage, dark: false });
    assert.equal(restarted.root.getAttribute("data-theme"), "dark");
  });

  test("older runtimes notify through addListener", () => {
    const page = loadI18n({ dark: false, legacyListener: true });
    page.setSystemDark(true);
    assert.equal(page.root.getAttribute("data-theme"), "dark");
  });

  test("without the colour-scheme query the theme is light and the button still works", () => {
    const storage = makeStorage();
    const page = loadI18n({ storage, matchMedia: false });
    assert.equal(page.root.getAttribute("data-theme"), "light");
    page.ctx.toggleTheme();
    assert.equal(page.root.getAttribute("data-theme"), "dark");
  });

  test("storage that cannot be used: the system preference rules and a click changes nothing lasting", () => {
    const storage = makeStorage({ "varnel-theme": "light" });
    storage.broken = true;
    const page = loadI18n({ storage, dark: true });
    assert.equal(page.root.getAttribute("data-theme"), "dark");
    page.ctx.toggleTheme();
    assert.equal(page.root.getAttribute("data-theme"), "dark");
    page.setSystemDark(false);
    assert.equal(page.root.getAttribute("data-theme"), "light");
  });

  test("a page without the theme button only gets the attribute", () => {
    const page = loadI18n({ dark: true, themeButton: false });
    assert.equal(page.root.getAttribute("data-theme"), "dark");
    page.ctx.toggleTheme();
    assert.equal(page.root.getAttribute("data-theme"), "light");
  });
});
