// Puts the page together: the host script and the compiled program inline
// in one script element, and a policy that allows that script by its hash.
//   node make_page.mjs page.html page.js tintwell.js tintwell.wasm tintwell.html
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

const [shellPath, hostPath, programPath, wasmPath, outPath] = process.argv.slice(2);
const shell = readFileSync(shellPath, 'utf8');
const wasm = readFileSync(wasmPath).toString('base64');
const script = '\n' + readFileSync(hostPath, 'utf8') +
  `\nModule.wasmBinary = Uint8Array.from(atob('${wasm}'), (c) => c.charCodeAt(0));\n` +
  readFileSync(programPath, 'utf8') + '\n';
if (script.includes('</script')) throw new Error('the script would end its own element');
const hash = createHash('sha256').update(script, 'utf8').digest('base64');
const policy = [
  "default-src 'none'",
  `script-src 'sha256-${hash}' 'wasm-unsafe-eval'`,
  "style-src 'unsafe-inline'",
  'img-src data:',
].join('; ');
const page = shell
  .replace('<!--POLICY-->', `<meta http-equiv="Content-Security-Policy" content="${policy}">`)
  .replace('<!--SCRIPT-->', () => `<script>${script}</script>`);
writeFileSync(outPath, page);
