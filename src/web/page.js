// The page's host for the program: keys in, cells out, files in and out.
// What a key does, what a screen shows and how a file is saved is the
// program's; this only carries it.
'use strict';
var Module = (function () {
  const screen = document.getElementById('screen');
  const input = document.getElementById('file');
  const places = document.getElementById('places');
  const offers = document.getElementById('offers');
  const another = document.getElementById('another');
  const openFolder = document.getElementById('open-folder');
  const openFile = document.getElementById('open-file');
  const cells = [];
  const shown = new Array(2000).fill(-1);
  const keys = [];
  let wake = null;
  let glyphs = null;
  let running = false;
  let chosen = null;  // the File the run works on
  // A folder's or a file's handle, where the browser gives them: saves go
  // there in place. What was staged of it, to tell a change made meanwhile.
  let inPlace = null;
  const staged = new Map();
  // An image written back in place: the file as its last write left it, and
  // the write under way.
  let seen = null;
  let writing = null;
  let runDirectory = '';

  for (let row = 0; row < 25; ++row) {
    const line = document.createElement('div');
    for (let column = 0; column < 80; ++column) {
      const cell = document.createElement('span');
      line.appendChild(cell);
      cells.push(cell);
    }
    screen.appendChild(line);
  }

  function woken() {
    if (wake !== null) {
      const resolve = wake;
      wake = null;
      resolve();
    }
  }
  function push(code) {
    if (!running) return;
    keys.push(code);
    woken();
  }

  // The PC's codes for keys without a character: 256 plus the scan code.
  const scans = {
    ArrowUp: 72, ArrowDown: 80, ArrowLeft: 75, ArrowRight: 77, Home: 71, End: 79,
    PageUp: 73, PageDown: 81, Insert: 82, Delete: 83,
    F1: 59, F2: 60, F3: 61, F4: 62, F5: 63, F6: 64, F7: 65, F8: 66, F9: 67, F10: 68,
  };
  const plain = { Escape: 27, Enter: 13, Backspace: 8 };

  // Wherever the focus is: the file input may still hold it.
  document.addEventListener('keydown', (event) => {
    const breaking = event.ctrlKey &&
      (event.key === 'Pause' || event.key === 'Cancel' || event.code === 'Pause' ||
       event.key === '\\' || event.code === 'Backslash');
    if (breaking) {
      if (running) {
        Module.tintwellBreak = true;
        woken();
        event.preventDefault();
      }
      return;
    }
    if (!running || event.altKey || event.metaKey) return;
    let code = -1;
    if (event.key in plain) code = plain[event.key];
    else if (event.key in scans) code = 256 + scans[event.key];
    else if ([...event.key].length === 1) {
      // The program tells the PC's code for a character, with Ctrl or not.
      code = Module._TintwellKeyCode(event.key.codePointAt(0), event.ctrlKey ? 1 : 0);
    }
    if (code < 0) return;
    event.preventDefault();
    push(code);
  }, true);

  // A click or a tap on a lit letter is that letter's key.
  screen.addEventListener('click', (event) => {
    const cell = event.target.closest('span');
    if (cell !== null && cell.classList.contains('hot')) push(cell.textContent.charCodeAt(0));
  });

  function show(pointer, table) {
    const heap = Module.HEAPU8;
    if (glyphs === null) glyphs = Module.HEAPU16.subarray(table >> 1, (table >> 1) + 256);
    for (let i = 0; i < 2000; ++i) {
      const glyph = heap[pointer + 2 * i];
      const attribute = heap[pointer + 2 * i + 1];
      const both = glyph << 8 | attribute;
      if (shown[i] === both) continue;
      shown[i] = both;
      const cell = cells[i];
      cell.textContent = String.fromCharCode(glyphs[glyph]);
      cell.className = 'f' + (attribute & 15) + ' b' + (attribute >> 4 & 7);
    }
    // Lit letters: a yellow letter standing alone, as a menu's hot letter does.
    const yellow = (j) => (shown[j] & 15) === 14;
    for (let i = 0; i < 2000; ++i) {
      const column = i % 80;
      const alone = yellow(i) && /[A-Za-z]/.test(cells[i].textContent) &&
        !(column > 0 && yellow(i - 1)) && !(column < 79 && yellow(i + 1));
      cells[i].classList.toggle('hot', alone);
    }
    // For the figures: when the first screen and the last one were drawn.
    if (Module.tintwellFrames++ === 0) performance.mark('tintwell-first-screen');
    Module.tintwellShownAt = performance.now();
  }

  function download(blob, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
  }

  function offer(blob, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.textContent = 'Download ' + name;
    offers.appendChild(link);
  }

  // The changed image: the original's unchanged parts and the changed chunks.
  function changedImage(file) {
    const size = Module._TintwellImageSize();
    const count = Module._TintwellChangeCount();
    const chunks = [];
    for (let i = 0; i < count; ++i) {
      chunks.push([Module._TintwellChangeChunk(i), Module._TintwellChangeBytes(i)]);
    }
    chunks.sort((a, b) => a[0] - b[0]);
    const parts = [];
    let at = 0;
    for (const [number, pointer] of chunks) {
      const from = number * 512;
      if (from >= size) break;
      // Between changes: the original's bytes, and zeros where the image grew.
      if (from > at && at < file.size) parts.push(file.slice(at, Math.min(from, file.size)));
      const grown = Math.max(at, file.size);
      if (from > grown) parts.push(new Uint8Array(from - grown));
      const length = Math.min(512, size - from);
      parts.push(Module.HEAPU8.slice(pointer, pointer + length));
      at = from + length;
    }
    if (at < file.size) parts.push(file.slice(at, Math.min(file.size, size)));
    return new Blob(parts);
  }

  function handOn() {
    if (Module._TintwellSaved() === 0) return;
    const key = String.fromCharCode(Module._TintwellEndKey());
    const route = Module._TintwellRoute();
    if (route === 2 && key === 'K' && Module._TintwellKind() === 1) {
      // A file's handle alone has nothing beside it for the original.
      offer(new Blob([Module.FS.readFile(runDirectory + '/VORLUND.OLD')]), 'VORLUND.OLD');
    }
    if (route !== 0) return;
    if (Module._TintwellKind() === 1) {
      const directory = Module.UTF8ToString(Module._TintwellRunDirectory());
      download(new Blob([Module.FS.readFile(directory + '/VORLUND.EXE')]), 'VORLUND.EXE');
      // A second download from one key would meet the browser's prompt.
      if (key === 'K') offer(new Blob([Module.FS.readFile(directory + '/VORLUND.OLD')]), 'VORLUND.OLD');
    } else if (Module._TintwellKind() === 2) {
      download(changedImage(chosen), chosen.name);
    }
  }

  function listPlaces() {
    const count = Module._TintwellPlaceCount();
    for (let i = 0; i < count; ++i) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'place';
      button.textContent = Module.UTF8ToString(Module._TintwellPlace(i));
      button.addEventListener('click', () => {
        places.replaceChildren();
        start(() => Module.ccall('TintwellOpenPlace', 'number', ['number'], [i], { async: true }));
      });
      places.appendChild(button);
    }
  }

  async function start(call) {
    running = true;
    document.body.dataset.run = 'running';
    keys.length = 0;
    input.disabled = true;
    another.hidden = true;
    let outcome = 0;
    try {
      outcome = await call();
    } finally {
      running = false;
      keys.length = 0;
      input.disabled = false;
      input.value = '';  // the same file again fires a change
    }
    if (outcome === 2) {
      listPlaces();
      document.body.dataset.run = 'choosing';
      return;
    }
    if (outcome === 1) handOn();
    another.hidden = false;
    // For whoever waits on the page: this file's run is over.
    document.body.dataset.run = 'ended';
  }

  function open(file) {
    if (running || file === undefined) return;
    chosen = file;
    places.replaceChildren();
    offers.replaceChildren();
    start(() => Module.ccall('TintwellOpen', 'number', ['string', 'number'], [file.name, file.size],
                             { async: true }));
  }

  function openInPlace(how, handle, file) {
    inPlace = { how, handle };
    chosen = file;
    seen = file === null ? null : { size: file.size, lastModified: file.lastModified };
    places.replaceChildren();
    offers.replaceChildren();
    start(() => Module.ccall('TintwellOpenInPlace', 'number', ['number', 'string', 'number'],
                             [how, handle.name, file === null ? 0 : file.size], { async: true }));
  }

  // Each picker, where the browser has it: the user closing it opens nothing.
  function offerPicker(button, pick, how) {
    if (typeof pick !== 'function') return;
    button.hidden = false;
    button.addEventListener('click', async () => {
      if (running) return;
      let handle;
      try {
        handle = await pick();
      } catch (error) {
        return;
      }
      openInPlace(how, handle, how === 2 ? await handle.getFile() : null);
    });
  }
  offerPicker(openFolder, window.showDirectoryPicker &&
    (() => window.showDirectoryPicker({ mode: 'readwrite' })), 1);
  offerPicker(openFile, window.showOpenFilePicker &&
    (async () => (await window.showOpenFilePicker())[0]), 2);

  // The user's own files through the handles: 0 done, 1 permission
  // refused, 2 failed.
  function answer(error) {
    return error !== null && error !== undefined && error.name === 'NotAllowedError' ? 1 : 2;
  }
  async function mayWrite() {
    const options = { mode: 'readwrite' };
    const handle = inPlace.handle;
    return (await handle.queryPermission(options)) === 'granted' ||
      (await handle.requestPermission(options)) === 'granted';
  }
  async function note(name, handle) {
    const file = await handle.getFile();
    staged.set(name, { size: file.size, lastModified: file.lastModified });
    return file;
  }
  // In a folder, the entry of that name; a lone file answers to VORLUND.EXE.
  async function userFile(name, create) {
    if (inPlace.how === 1) return inPlace.handle.getFileHandle(name, { create });
    return name.toUpperCase() === 'VORLUND.EXE' ? inPlace.handle : null;
  }

  input.addEventListener('change', () => { inPlace = null; open(input.files[0]); });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    inPlace = null;
    if (event.dataTransfer.files.length > 0) open(event.dataTransfer.files[0]);
  });
  another.addEventListener('click', () => input.click());

  return {
    tintwellBreak: false,
    tintwellFrames: 0,
    tintwellShownAt: 0,
    tintwellNextKey: () => (keys.length > 0 ? keys.shift() : -1),
    tintwellDropKeys: () => { keys.length = 0; },
    tintwellAwaitInput: () => new Promise((resolve) => {
      if (keys.length > 0 || Module.tintwellBreak) resolve();
      else wake = resolve;
    }),
    tintwellShow: show,
    // A file changed since it was chosen can no longer be read: 0.
    tintwellRead: async (offset, size, pointer) => {
      try {
        const bytes = new Uint8Array(await chosen.slice(offset, offset + size).arrayBuffer());
        if (bytes.length !== size) return 0;
        Module.HEAPU8.set(bytes, pointer);
        return 1;
      } catch (error) {
        return 0;
      }
    },
    // What the run works on, copied into its directory of the memory file
    // system: the chosen file as VORLUND.EXE, or a folder's VORLUND.EXE and
    // VORLUND.OLD under their own spellings; of each no more than limit bytes.
    tintwellStage: async (directory, limit) => {
      runDirectory = directory;
      staged.clear();
      try {
        if (inPlace !== null && inPlace.how === 1) {
          for await (const [name, handle] of inPlace.handle.entries()) {
            if (handle.kind !== 'file' || !/^vorlund\.(exe|old)$/i.test(name)) continue;
            const file = await note(name, handle);
            Module.FS.writeFile(directory + '/' + name,
                               new Uint8Array(await file.slice(0, limit).arrayBuffer()));
          }
        } else {
          const file = inPlace !== null ? await note('VORLUND.EXE', inPlace.handle) : chosen;
          Module.FS.writeFile(directory + '/VORLUND.EXE',
                             new Uint8Array(await file.slice(0, limit).arrayBuffer()));
        }
        return 1;
      } catch (error) {
        return 0;
      }
    },
    // The browser writes a new content aside and puts it in place on close.
    tintwellWriteWhole: async (name, copy) => {
      try {
        if (!(await mayWrite())) return 1;
        const handle = await userFile(name, true);
        if (handle === null) return 0;
        const stream = await handle.createWritable();
        await stream.write(Module.FS.readFile(runDirectory + '/' + copy));
        await stream.close();
        await note(name, handle);
        return 0;
      } catch (error) {
        return answer(error);
      }
    },
    tintwellMove: async (from, to) => {
      try {
        if (inPlace.how !== 1) return 0;  // the original is offered instead
        if (!(await mayWrite())) return 1;
        const handle = await inPlace.handle.getFileHandle(from);
        await handle.move(to);
        staged.set(to, staged.get(from));
        staged.delete(from);
        return 0;
      } catch (error) {
        return answer(error);
      }
    },
    tintwellRemove: async (name) => {
      try {
        if (inPlace.how !== 1) return 0;
        if (!(await mayWrite())) return 1;
        await inPlace.handle.removeEntry(name);
        staged.delete(name);
        return 0;
      } catch (error) {
        return error.name === 'NotFoundError' ? 0 : answer(error);
      }
    },
    tintwellChanged: async (name) => {
      const then = staged.get(name);
      if (then === undefined) return 0;
      try {
        const file = await (await userFile(name, false)).getFile();
        return file.size === then.size && file.lastModified === then.lastModified ? 0 : 1;
      } catch (error) {
        return 1;
      }
    },
    // An image opened through its handle, written back in place: only the
    // parts written, over the rest kept as it is. 1 done, 0 not.
    tintwellImageFacts: async (pointer) => {
      try {
        const file = await inPlace.handle.getFile();
        Module.HEAPF64.set([file.size, file.lastModified], pointer >> 3);
        return 1;
      } catch (error) {
        return 0;
      }
    },
    tintwellBeginImageWrite: async () => {
      try {
        if (!(await mayWrite())) return 0;
        const file = await inPlace.handle.getFile();
        if (file.size !== seen.size || file.lastModified !== seen.lastModified) return 0;
        writing = await inPlace.handle.createWritable({ keepExistingData: true });
        return 1;
      } catch (error) {
        writing = null;
        return 0;
      }
    },
    tintwellWriteImagePart: async (offset, pointer, size) => {
      try {
        await writing.write({ type: 'write', position: offset,
                              data: Module.HEAPU8.slice(pointer, pointer + size) });
        return 1;
      } catch (error) {
        return 0;
      }
    },
    tintwellEndImageWrite: async (commit) => {
      const stream = writing;
      writing = null;
      try {
        if (commit === 0) {
          await stream.abort();
          return 0;
        }
        await stream.close();
        // Read on from the file as it now is.
        chosen = await inPlace.handle.getFile();
        seen = { size: chosen.size, lastModified: chosen.lastModified };
        return 1;
      } catch (error) {
        return 0;
      }
    },
    postRun: [() => { document.body.dataset.run = 'ready'; }],
  };
})();
