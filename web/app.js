// The page around the tool's WebAssembly module: takes one picked or dropped save (or the sample
// that the build put into the site), runs the tool on a copy of it in a fresh module instance,
// shows the console text as an 80-column UTF-8 terminal shows it, tells from the bytes before and
// after whether the run changed the file, and offers the changed file for download. Nothing is
// sent anywhere.
"use strict";

(function () {
  // No save is near this size; a bigger file is refused before it is read.
  const LIMIT = 16 * 1024 * 1024;
  const COLUMNS = 80;
  const UNIT_SIZE = 12;
  const ROW = 6;

  // Code page 437 glyphs of bytes 0 to 31 (byte 0 as a blank) and of bytes 127 to 255.
  const LOW = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
  const HIGH = "⌂ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ";

  const picker = document.getElementById("save");
  const screen = document.getElementById("screen");
  const note = document.getElementById("note");
  const result = document.getElementById("result");
  const verdict = document.getElementById("verdict");
  const offer = document.getElementById("offer");
  const changes = document.getElementById("changes");
  const units = document.getElementById("units");
  const sample = document.getElementById("sample");

  const compiled = WebAssembly.compile(decodeBase64(window.TARNWICK_MODULE || ""));
  let runs = 0;
  let downloadUrl = null;

  function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) {
      bytes[i] = binary.charCodeAt(i);
    }
    return bytes;
  }

  function glyph(byte) {
    if (byte < 32) {
      return LOW[byte];
    }
    if (byte < 127) {
      return String.fromCharCode(byte);
    }
    return HIGH[byte - 127];
  }

  // The console bytes as the rows of a terminal COLUMNS wide that maps a line feed to a new line
  // (a terminal's default): a carriage return goes back to column 1, and a character written past
  // the last column starts the next row.
  function terminalText(bytes) {
    const rows = [[]];
    let column = 0;
    for (const byte of bytes) {
      if (byte === 13) {
        column = 0;
        continue;
      }
      if (byte === 10 || column === COLUMNS) {
        rows.push([]);
        column = 0;
        if (byte === 10) {
          continue;
        }
      }
      const row = rows[rows.length - 1];
      while (row.length < column) {
        row.push(" ");
      }
      row[column++] = glyph(byte);
    }
    return rows.map((row) => row.join("")).join("\n");
  }

  function hex(byte) {
    return byte.toString(16).toUpperCase().padStart(2, "0");
  }

  // Units 0 and 1 of the player's slot before and after, each byte marked that changed, from the
  // unit table at byte `table` that the module names (-1: the slot has none, and no unit is shown).
  // Six bytes to a row, so that a whole unit fits the width of a phone and no byte is hidden to
  // the right.
  function showChanges(before, after, table) {
    const at = (bytes, i) => (i < bytes.length ? bytes[i] : 0);
    const inUnits = (i) => table !== -1 && i >= table && i < table + 2 * UNIT_SIZE;
    units.textContent = "";
    const row = (dump, label, bytes, offset, other) => {
      dump.append(label);
      for (let i = offset; i < offset + ROW; i++) {
        const text = i < bytes.length ? hex(bytes[i]) : "--";
        const changed = i >= other.length || i >= bytes.length || bytes[i] !== other[i];
        dump.append(" ");
        if (changed) {
          const mark = document.createElement("mark");
          mark.textContent = text;
          dump.append(mark);
        } else {
          dump.append(text);
        }
      }
      dump.append("\n");
    };
    const say = (text) => {
      const paragraph = document.createElement("p");
      paragraph.textContent = text;
      units.append(paragraph);
    };
    for (const unit of table === -1 ? [] : [0, 1]) {
      const offset = table + UNIT_SIZE * unit;
      const heading = document.createElement("h3");
      heading.textContent = `Unit ${unit} at byte offset ${offset} (hex ${offset.toString(16).toUpperCase()})`;
      const dump = document.createElement("pre");
      for (let first = 0; first < UNIT_SIZE; first += ROW) {
        const header = [];
        for (let i = first; i < first + ROW; i++) {
          header.push(String(i).padStart(2, " "));
        }
        dump.append(`${first > 0 ? "\n" : ""}byte    ${header.join(" ")}\n`);
        row(dump, "before ", before, offset + first, after);
        row(dump, "after  ", after, offset + first, before);
      }
      units.append(heading, dump);
    }
    const outside = [];
    for (let i = 0; i < Math.max(before.length, after.length); i++) {
      if (!inUnits(i) && at(before, i) !== at(after, i)) {
        outside.push(i);
      }
    }
    if (after.length > before.length) {
      say(`The file grew from ${before.length} to ${after.length} bytes (the added bytes are 0 where not shown).`);
    } else if (after.length < before.length) {
      say(`The file was cut from ${before.length} to ${after.length} bytes.`);
    }
    if (outside.length > 0) {
      say(`Bytes changed elsewhere, at offsets ${outside.slice(0, 16).join(", ")}${outside.length > 16 ? ", …" : ""}.`);
    }
  }

  // Whether the run changed the file. `before` is the page's own copy of what the tool was given,
  // not the module's memory, so a run that wrote the same bytes again, or put back what it had
  // written, changed nothing.
  function differ(before, after) {
    if (before.length !== after.length) {
      return true;
    }
    for (let i = 0; i < before.length; i++) {
      if (before[i] !== after[i]) {
        return true;
      }
    }
    return false;
  }

  // A new pick: forget everything of the earlier one.
  function reset(run) {
    screen.dataset.run = String(run);
    delete screen.dataset.exit;
    delete screen.dataset.error;
    delete verdict.dataset.error;
    note.hidden = true;
    note.textContent = "";
    verdict.hidden = true;
    verdict.textContent = "";
    result.hidden = true;
    offer.hidden = true;
    offer.textContent = "";
    changes.hidden = true;
    units.textContent = "";
    if (downloadUrl !== null) {
      URL.revokeObjectURL(downloadUrl);
      downloadUrl = null;
    }
  }

  // The outcome of a run, or why there was none, in one sentence. Focus moves to it so that a
  // screen reader says it at once, wherever the picker or the drop left the focus.
  function tell(sentence) {
    verdict.textContent = sentence;
    verdict.hidden = false;
    verdict.focus();
  }

  // Bad input: the screen holds the sentence in data-error (the page's interface, in the README),
  // the verdict a bare data-error for its style.
  function refuse(sentence) {
    screen.textContent = "The tool did not run.";
    screen.dataset.error = sentence;
    verdict.dataset.error = "";
    tell(sentence);
  }

  function start(files, entries) {
    const run = ++runs;
    reset(run);
    if (files.length === 0) {
      refuse("Nothing readable was dropped. Drop or pick one save file.");
      return;
    }
    if (files.length > 1) {
      refuse(`${files.length} files were given. Drop or pick one save file at a time.`);
      return;
    }
    const file = files[0];
    if (entries && entries[0] && entries[0].isDirectory) {
      refuse(`“${file.name}” is a folder. Pick the save file inside it.`);
      return;
    }
    if (file.size > LIMIT) {
      refuse(`“${file.name}” is larger than 16 MiB (${file.size} bytes); no save is near that size, so it was not read.`);
      return;
    }
    read(run, file.name, file.arrayBuffer(), (error) =>
      `“${file.name}” could not be read (${error.name}). It may be a folder, or have been moved or locked since it was picked.`);
  }

  // Runs the tool on the bytes that `bytes` (a promise of an ArrayBuffer) gives, under `name`;
  // `unread` says why there are none.
  function read(run, name, bytes, unread) {
    screen.textContent = `Reading “${name}”…`;
    Promise.all([bytes, compiled]).then(
      ([buffer, module]) => {
        if (run === runs) {
          return WebAssembly.instantiate(module, {}).then((instance) => {
            if (run === runs) {
              finish(name, new Uint8Array(buffer), instance.exports);
            }
          });
        }
      },
      (error) => {
        if (run === runs) {
          refuse(unread(error));
        }
      },
    ).catch((error) => {
      if (run === runs) {
        refuse(`The tool could not be run in this browser (${error.message}).`);
      }
    });
  }

  // The sample travels gzip-compressed (cmake/embed_sample.py): as it is, it would be most of the
  // site. Unpacked at each press rather than at load, so that a visitor who picks a save of their
  // own costs nothing.
  function unpackSample() {
    const packed = new Blob([decodeBase64(window.TARNWICK_SAMPLE_GZIP || "")]);
    return new Response(packed.stream().pipeThrough(new DecompressionStream("gzip"))).arrayBuffer();
  }

  function finish(name, before, tool) {
    if (before.length > tool.tarnwick_capacity()) {
      refuse(`“${name}” is too large to run the tool on.`);
      return;
    }
    new Uint8Array(tool.memory.buffer, tool.tarnwick_input(), before.length).set(before);
    const status = tool.tarnwick_run(before.length);
    const memory = tool.memory.buffer;
    const output = new Uint8Array(memory, tool.tarnwick_output(), tool.tarnwick_output_length());
    const after = new Uint8Array(memory, tool.tarnwick_input(), tool.tarnwick_length()).slice();
    const changed = differ(before, after);

    if (!/^civil0\.sve$/i.test(name)) {
      note.textContent = `The file is named “${name}”. The tool ran on it as if it were civil0.sve, the name it looks for; the game loads the save only under that name.`;
      note.hidden = false;
    }
    screen.textContent = terminalText(output);
    result.hidden = !changed;
    if (changed) {
      downloadUrl = URL.createObjectURL(new Blob([after], { type: "application/octet-stream" }));
      const link = document.createElement("a");
      link.id = "download";
      link.href = downloadUrl;
      link.download = name;
      link.textContent = `Download the ${status === 0 ? "patched" : "changed"} “${name}” (${after.length} bytes)`;
      offer.append(link);
      offer.hidden = false;
      showChanges(before, after, tool.tarnwick_unit_table_offset());
      changes.hidden = false;
    }
    if (changed && status === 0) {
      tell(`The save was patched (exit status ${status}). Download it and put it in place of the old one, as described below.`);
    } else if (changed) {
      tell(`The run ended with a failure (exit status ${status}) after it had changed the save. Download the changed save and run the tool on it again to finish the patch.`);
    } else if (status === 0) {
      tell("The tool changed nothing: the save was left as it was, and there is nothing to download.");
    } else {
      tell(`The run ended with a failure (exit status ${status}): the save was left as it was, and there is nothing to download.`);
    }
    screen.dataset.exit = String(status);
  }

  picker.addEventListener("change", () => {
    const files = Array.from(picker.files);
    // Picking the same file again must start a run of its own.
    picker.value = "";
    start(files, null);
  });

  // The sample runs as a picked file named civil0.sve would.
  sample.addEventListener("click", () => {
    const run = ++runs;
    reset(run);
    // A browser without DecompressionStream throws here, before there is a promise to reject.
    const bytes = new Promise((resolve) => resolve(unpackSample()));
    read(run, "civil0.sve", bytes, (error) =>
      `The sample save could not be unpacked in this browser (${error.name}: ${error.message}).`);
  });

  let depth = 0;
  document.addEventListener("dragenter", (event) => {
    event.preventDefault();
    depth++;
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) {
      document.body.classList.remove("dragging");
    }
  });
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    depth = 0;
    document.body.classList.remove("dragging");
    const transfer = event.dataTransfer;
    const entries = Array.from(transfer.items || [])
      .filter((item) => item.kind === "file")
      .map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
    start(Array.from(transfer.files), entries);
  });
})();
