// axe-core run inside the page (the page's context must bypass the content policy to load it).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Violations found, less the one exception the interface's rules name: white text on the brand
// teal (3.0:1) on primary buttons and on the current step. Only that rule on those elements with
// exactly those colours is let through.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    const out = [];
    for (const v of r.violations) {
      const nodes = v.nodes.filter((n) => {
        if (v.id !== 'color-contrast') return true;
        const el = document.querySelector(n.target[0]);
        const d = (n.any[0] && n.any[0].data) || {};
        const teal = d.fgColor === '#ffffff' && d.bgColor === '#00a79a';
        return !(teal && el && el.matches('button.primary, .step.active'));
      });
      if (nodes.length) out.push({ rule: v.id, nodes: nodes.map((n) => n.target.join(' ') + ' ' + (n.failureSummary || '')) });
    }
    return out;
  });
}
