// Fails when a function of the page's program reaches an allocator through
// its calls: the run must live on the arrays it was given at start, as in
// the other builds. The call graph is binaryen's, of a build that keeps the
// functions' names.
//   node allocations.mjs tintwell_named.wasm
import { execFileSync } from 'node:child_process';

const graph = execFileSync('wasm-opt', [process.argv[2], '--print-call-graph', '-o', '/dev/null'],
  { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
const name = (quoted) => quoted.replace(/\\([0-9a-f]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
const callers = new Map();
const functions = new Set();
for (const line of graph.split('\n')) {
  const call = line.match(/^\s*"(.*)" -> "(.*)"; \/\/ call$/);
  if (call !== null) {
    const [from, to] = [name(call[1]), name(call[2])];
    if (!callers.has(to)) callers.set(to, new Set());
    callers.get(to).add(from);
    continue;
  }
  const node = line.match(/^\s*"(.*)" \[style=/);
  if (node !== null) functions.add(name(node[1]));
}

const allocators = ['dlmalloc', 'dlcalloc', 'dlrealloc', 'dlmemalign', 'dlposix_memalign',
  'malloc', 'calloc', 'realloc', 'aligned_alloc', 'posix_memalign', 'memalign', 'sbrk',
  'emscripten_builtin_malloc', 'operator new(unsigned long)', 'operator new[](unsigned long)'];
const present = allocators.filter((a) => functions.has(a));
if (functions.size < 100 || !functions.has('main')) {
  console.error('the call graph names too few functions: was the build made with its names?');
  process.exit(2);
}

// Every function that can reach an allocator, and by which path.
const path = new Map(present.map((a) => [a, [a]]));
const waiting = [...present];
while (waiting.length > 0) {
  const callee = waiting.pop();
  for (const caller of callers.get(callee) ?? []) {
    if (path.has(caller)) continue;
    path.set(caller, [caller, ...path.get(callee)]);
    waiting.push(caller);
  }
}
const own = /^(tintwell::|fat::|Tintwell|main$)/;
const allocating = [...path.keys()].filter((f) => own.test(f)).sort();
for (const f of allocating) console.error(`allocates: ${path.get(f).join(' -> ')}`);
console.log(`${functions.size} functions; ${present.length} allocators; ` +
  `${allocating.length} of the program's own reach one`);
process.exit(allocating.length === 0 ? 0 : 1);
