// The page around the analysis core: it opens dumps, hands each to the core
// through the module's in-memory file system, and shows what the core
// reports. It decides nothing about an image: the core does (see
// korvanta_web.cpp); the page only formats. Prepended to the core's
// JavaScript (--pre-js), so it sees the module's FS and ccall.
// Everything of the page's own stays inside one function: the module's
// script shares this scope.
(function () {
"use strict";

// Every text the page shows of its own, in one place. The core's texts (the
// hints' sentences, why an image is rejected, the map's labels) come from it.
var TEXT = {
  tagline: "Firmware dumps of ALi 3329 set-top boxes: board, blocks, stamps, flash map, " +
           "hashes, comparison and mending, right here.",
  open: "Open dumps\u2026",
  dropNote: "or drop .bin files anywhere on this page; several at once.",
  privacy: "Nothing leaves this computer: the page reads the files itself and sends " +
           "nothing anywhere.",
  starting: "starting the core\u2026",
  reading: "reading\u2026",
  board: "Board", size: "Size", status: "Status", bytes: " bytes",
  accepted: "ok", rejected: "rejected: ",
  hints: "What it looks like:", fix: "fix: ",
  mended: function (fix) { return "Save mended copy (" + fix + ")"; },
  mendedNote: "The mended copy is what \u201ckorvanta-cli normalize\u201d writes.",
  columns: ["#", "Name", "Id", "Offset", "Extent", "Version", "Date", "", "SHA-256"],
  close: "Close", closeTitle: "Close this report and let go of the dump",
  save: "Save", sha: "SHA-256",
  shaTitle: function (block) { return "SHA-256 of " + block; }, hashing: "hashing\u2026",
  noCrypto: "this browser offers no SHA-256 here",
  hashFailed: "not hashed: ",
  saveTitle: function (file) { return "Save " + file + " (header included)"; },
  closeLabel: function (file) { return "Close the report of " + file; },
  notes: { "*": "* the identifier was found more than once: the last one is used.",
           "!": "! the block reaches beyond the image's end: its save is cut there.",
           "?": "? the extent field lies beyond the image's end." },
  mapTitle: "Flash map",
  tooLarge: function (limit) {
    return "not opened: the page opens dumps of up to " + limit +
           "; use korvanta-cli for larger files";
  },
  readFailed: function (why) { return "not opened: the browser could not read the file: " + why; },
  coreFailed: "the analysis core could not start in this browser",
  compareTitle: "Compare two dumps block by block",
  compareA: "A", compareB: "B", compareRun: "Compare",
  compareBoards: function (a, b) {
    return a === b ? "A and B are " + a : "A is " + a + ", B is " + b;
  },
  compareNot: "Not compared: ",
  identical: "identical",
  differ: function (n) { return n + (n === 1 ? " block differs" : " blocks differ"); },
  boardsDiffer: "; the boards differ",
  diffColumns: ["Name", "State", "A offset", "A version", "A date",
                "B offset", "B version", "B date"],
  footer: "Korvanta \u2014 the same analysis core as Korvanta.exe and korvanta-cli, " +
          "compiled to WebAssembly.",
};

// The largest dump the page opens: it holds the file in memory once, and a
// mended copy beside it.
var KORVANTA_LIMIT = 1024 * 1024 * 1024;
var KORVANTA_LIMIT_TEXT = "1 GiB (1073741824 bytes)";

var korvantaReady = false;
var korvantaQueue = [];   // files picked before the core was ready
var korvantaBusy = Promise.resolve();
var korvantaSerial = 0;
var korvantaReports = 0;
var korvantaOpened = [];  // {name, path, accepted, board} of every dump kept for comparing

Module["onRuntimeInitialized"] = function () {
  FS.mkdir("/save");
  korvantaReady = true;
  korvantaQueue.splice(0).forEach(function (job) {
    job.waiting.textContent = TEXT.reading;
    korvantaRun(job);
  });
};
Module["onAbort"] = function () {
  document.getElementById("drop-note").textContent = TEXT.coreFailed;
};

function el(tag, attrs, children) {
  var node = document.createElement(tag);
  Object.keys(attrs || {}).forEach(function (k) {
    if (k === "text") { node.textContent = attrs[k]; } else { node.setAttribute(k, attrs[k]); }
  });
  (children || []).forEach(function (c) { if (c) node.appendChild(c); });
  return node;
}

function hex8(n) { return "0x" + ("0000000" + n.toString(16).toUpperCase()).slice(-8); }

// "dump.bin" -> "dump.fixed.bin", the name normalize's suggestion gives.
function fixedName(name) {
  var dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) + ".fixed" + name.slice(dot) : name + ".fixed";
}

// A download link over a file the core wrote into the in-memory file system;
// the file is removed once its bytes are in the Blob.
function downloadOf(path, name, label, testid, attrs) {
  var blob = new Blob([FS.readFile(path)], { type: "application/octet-stream" });
  FS.unlink(path);
  var a = el("a", Object.assign({ "data-testid": testid, "download": name,
                                  "href": URL.createObjectURL(blob), "class": "button small" },
                                attrs || {}), []);
  a.textContent = label;
  a.korvantaBlob = blob;
  return a;
}

function hashButton(link, cell) {
  var name = link.getAttribute("data-name");
  var b = el("button", { "type": "button", "class": "small", "data-testid": "hash-block",
                         "data-name": name, "text": TEXT.sha, "aria-label": TEXT.shaTitle(name) });
  b.addEventListener("click", function () {
    if (!(window.crypto && crypto.subtle)) { cell.textContent = TEXT.noCrypto; return; }
    cell.textContent = TEXT.hashing;
    link.korvantaBlob.arrayBuffer().then(function (bytes) {
      return crypto.subtle.digest("SHA-256", bytes);
    }).then(function (digest) {
      cell.textContent = Array.from(new Uint8Array(digest), function (x) {
        return ("0" + x.toString(16)).slice(-2);
      }).join("");
      cell.setAttribute("data-sha256", cell.textContent);
    }).catch(function (error) {
      cell.textContent = TEXT.hashFailed + (error && error.message || error);
    });
  });
  return b;
}

// A table under its column heads, scrolling sideways in its box when wider.
function scrollingTable(columns, rows) {
  var head = el("tr", {}, columns.map(function (c) { return el("th", { text: c }); }));
  return el("div", { "class": "scroll" }, [
    el("table", {}, [el("thead", {}, [head]), el("tbody", {}, rows)])]);
}

// `shown`: each block's version and date as info's table writes them.
function blockTable(info, shown) {
  var rows = [];
  var marks = {};
  info.blocks.forEach(function (b) {
    var offset = b.found ? hex8(b.offset) : "-";
    var offsetShown = offset + (b.matches > 1 ? "*" : "");
    var extent = "-";
    if (b.found) {
      extent = b.extent === null ? "?" : hex8(b.extent) + (b.past_end ? "!" : "");
    }
    [offsetShown, extent].forEach(function (t) {
      if (TEXT.notes[t.slice(-1)]) marks[t.slice(-1)] = 1;
    });
    var hashCell = el("td", { "class": "mono hash", "data-testid": "block-hash",
                              "data-name": b.name });
    var actions = el("div", { "class": "actions" });
    if (b.found && b.extent !== null) {
      var saved = ccall("KorvantaSaveBlock", "string", ["number", "string"], [b.index, "/save"]);
      if (saved) {
        var file = saved.slice(saved.lastIndexOf("/") + 1);
        var link = downloadOf(saved, file, TEXT.save, "save-block",
                              { "data-name": b.name, "title": TEXT.saveTitle(file),
                                "aria-label": TEXT.saveTitle(file) });
        actions.appendChild(link);
        actions.appendChild(hashButton(link, hashCell));
      }
    }
    rows.push(el("tr", { "data-testid": "block-row", "data-name": b.name,
                         "data-offset": offset, "data-version": b.version || "",
                         "data-date": b.date || "", "class": b.found ? "" : "absent" }, [
      el("td", { text: String(b.index) }), el("td", { text: b.name }),
      el("td", { "class": "mono", text: b.id }), el("td", { "class": "mono", text: offsetShown }),
      el("td", { "class": "mono", text: extent }), el("td", { text: shown[b.index][0] || "-" }),
      el("td", { text: shown[b.index][1] || "-" }), el("td", {}, [actions]), hashCell]));
  });
  var notes = Object.keys(marks).sort().map(function (m) {
    return el("p", { "class": "note", text: TEXT.notes[m] });
  });
  return [scrollingTable(TEXT.columns, rows)].concat(notes);
}

function fact(dt, dd, testid, cls) {
  var d = el("dd", { text: dd });
  if (testid) d.setAttribute("data-testid", testid);
  if (cls) d.className = cls;
  return [el("dt", { text: dt }), d];
}

// Fills a report from the core's answer; the status goes in last.
function showReport(article, name, result, path) {
  var info = result.info;
  var accepted = info.status === "ok";
  var facts = el("dl", { "class": "facts" }, []);
  var board = fact(TEXT.board, accepted ? info.board.name : "", "board");
  var size = fact(TEXT.size, info.size + TEXT.bytes + "", "size");
  var status = fact(TEXT.status, "", null, accepted ? "status-ok" : "status-bad");
  [board, size, status].forEach(function (p) { facts.appendChild(p[0]); facts.appendChild(p[1]); });
  article.appendChild(facts);
  if (!accepted) {
    article.appendChild(el("p", { "class": "status-bad", text: TEXT.rejected + result.reason }));
  }
  if (info.hints && info.hints.length) {
    article.appendChild(el("p", { text: TEXT.hints }));
    article.appendChild(el("ul", { "class": "hints" }, info.hints.map(function (h) {
      return el("li", { "data-testid": "hint", "data-kind": h.kind }, [
        el("span", { "class": "kind", text: h.kind }), document.createTextNode(": " + h.detail),
        h.fix ? el("span", { "class": "mono", text: " (" + TEXT.fix + h.fix + ")" }) : null]);
    })));
    var mendedPath = "/save/" + korvantaSerial + ".mended";
    var fix = ccall("KorvantaSaveMended", "string", ["string"], [mendedPath]);
    if (fix) {
      article.appendChild(downloadOf(mendedPath, fixedName(name), TEXT.mended(fix), "save-mended",
                                     { "data-fix": fix }));
      article.appendChild(el("p", { "class": "note", text: TEXT.mendedNote }));
    }
  }
  if (accepted) {
    blockTable(info, result.shown).forEach(function (n) { article.appendChild(n); });
    var svg = ccall("KorvantaMapSvg", "string", [], []);
    if (svg) {
      var figure = el("figure", { "class": "map", "data-testid": "map" }, [
        el("figcaption", { "class": "note", text: TEXT.mapTitle })]);
      figure.insertAdjacentHTML("beforeend", svg);
      article.appendChild(figure);
    }
  }
  var entry = { name: name, path: path, accepted: accepted,
                board: accepted ? info.board.name : info.status };
  korvantaOpened.push(entry);
  updateCompare();
  closeButton(article, entry);
  status[1].textContent = accepted ? TEXT.accepted : info.status;
  status[1].setAttribute("data-testid", "status");
}

// Closing a report lets go of what it holds: the dump in the module's file
// system, its downloads, its place among the dumps to compare.
function closeButton(article, entry) {
  var button = el("button", { "type": "button", "class": "small close",
                              "data-testid": "close-report", "text": TEXT.close,
                              "title": TEXT.closeTitle,
                              "aria-label": TEXT.closeLabel(article.getAttribute("data-file")) });
  button.addEventListener("click", function () {
    article.querySelectorAll("a[href^='blob:']").forEach(function (a) {
      URL.revokeObjectURL(a.href);
    });
    if (entry) {
      FS.unlink(entry.path);
      FS.rmdir(entry.path.slice(0, entry.path.lastIndexOf("/")));
      korvantaOpened.splice(korvantaOpened.indexOf(entry), 1);
      updateCompare();
    }
    article.remove();
  });
  article.querySelector(".head").appendChild(button);
}

// A report refused before the core saw the file: status as a failed open.
function showRefused(article, file, why) {
  var facts = el("dl", { "class": "facts" }, []);
  var parts = [fact(TEXT.board, "", "board"), fact(TEXT.size, file.size + TEXT.bytes, "size"),
               fact(TEXT.status, "", null, "status-bad")];
  parts.forEach(function (p) { facts.appendChild(p[0]); facts.appendChild(p[1]); });
  article.appendChild(facts);
  article.appendChild(el("p", { "class": "status-bad", "data-testid": "reason", text: why }));
  closeButton(article, null);
  parts[2][1].textContent = "not_opened";
  parts[2][1].setAttribute("data-testid", "status");
}

function korvantaOpen(file) {
  var serial = ++korvantaReports;
  // From the pick to the status: "korvanta:N:NAME" among performance's measures.
  performance.mark("korvanta:" + serial);
  var article = el("article", { "data-testid": "report", "data-file": file.name }, [
    el("div", { "class": "head" }, [el("h2", { text: file.name })])]);
  var waiting = el("p", { "class": "note", text: korvantaReady ? TEXT.reading : TEXT.starting });
  article.appendChild(waiting);
  document.getElementById("reports").appendChild(article);
  var job = { file: file, article: article, waiting: waiting, serial: serial };
  if (!korvantaReady) { korvantaQueue.push(job); return; }
  korvantaRun(job);
}

// One dump at a time: the core keeps one inspection.
function korvantaRun(job) {
  korvantaBusy = korvantaBusy.then(function () {
    if (job.file.size > KORVANTA_LIMIT) {
      job.waiting.remove();
      showRefused(job.article, job.file, TEXT.tooLarge(KORVANTA_LIMIT_TEXT));
      return;
    }
    return korvantaRead(job);
  }).then(function () {
    performance.measure("korvanta:" + job.serial + ":" + job.file.name, "korvanta:" + job.serial);
  });
}

function korvantaRead(job) {
  return job.file.arrayBuffer().then(function (buffer) {
    var dir = "/dump" + (++korvantaSerial);
    FS.mkdir(dir);
    var path = dir + "/" + job.file.name;
    // The file system takes the bytes as they are: no copy.
    FS.writeFile(path, new Uint8Array(buffer), { canOwn: true });
    // The core names the dump as the page does: by its name alone.
    FS.chdir(dir);
    try {
      var result = JSON.parse(ccall("KorvantaInspect", "string", ["string"], [job.file.name]));
      job.waiting.remove();
      showReport(job.article, job.file.name, result, path);
    } finally {
      FS.chdir("/");
    }
  }).catch(function (error) {
    // The browser could not read the file or give the memory: the report
    // says so, and the next dump is still opened.
    job.waiting.remove();
    if (!job.article.querySelector("[data-testid=status]")) {
      job.article.textContent = "";
      job.article.appendChild(el("div", { "class": "head" }, [el("h2", { text: job.file.name })]));
      showRefused(job.article, job.file, TEXT.readFailed(String(error && error.message || error)));
    }
  });
}

function updateCompare() {
  var section = document.getElementById("compare");
  section.hidden = korvantaOpened.length < 2;
  ["compare-a", "compare-b"].forEach(function (id, side) {
    var select = document.getElementById(id);
    var keep = select.value;
    select.textContent = "";
    korvantaOpened.forEach(function (d, i) {
      select.appendChild(el("option", { "value": String(i), text: d.name + " (" + d.board + ")" }));
    });
    select.value = keep !== "" && +keep < korvantaOpened.length ? keep
                 : String(Math.min(side, korvantaOpened.length - 1));
  });
}

function compare() {
  var a = korvantaOpened[+document.getElementById("compare-a").value];
  var b = korvantaOpened[+document.getElementById("compare-b").value];
  var answer = JSON.parse(ccall("KorvantaCompare", "string", ["string", "string"],
                                [a.path, b.path]));
  var d = answer.diff;
  var out = document.getElementById("compare-result");
  out.textContent = "";
  var result = el("div", { "data-testid": "compare-report", "data-a": a.name, "data-b": b.name });
  if (d.identical === null) {
    var why = [d.a, d.b].filter(function (s) { return s.status !== "ok"; }).map(function (s) {
      return s.image.slice(s.image.lastIndexOf("/") + 1) + ": " + s.status;
    }).join("; ");
    result.appendChild(el("p", { "class": "status-bad", text: TEXT.compareNot + why }));
  } else {
    result.appendChild(el("p", { text: TEXT.compareBoards(d.a.board.name, d.b.board.name) }));
    var side = function (s, stamps) {
      return s ? [hex8(s.offset)].concat(stamps) : ["-", "-", "-"];
    };
    var differ = 0;
    var rows = d.blocks.map(function (blk, i) {
      if (blk.state !== "same") differ++;
      var stamps = answer.shown[i];
      var cells = [blk.name, blk.state].concat(side(blk.a, stamps[0]), side(blk.b, stamps[1]));
      // The state in its colour, the offsets (cells 2 and 5) in a fixed-width face.
      var classes = ["", "state-" + blk.state, "mono", "", "", "mono", "", ""];
      return el("tr", { "data-testid": "compare-row", "data-name": blk.name,
                        "data-state": blk.state },
                cells.map(function (c, k) { return el("td", { text: c, "class": classes[k] }); }));
    });
    result.appendChild(scrollingTable(TEXT.diffColumns, rows));
    var summary = d.identical ? TEXT.identical : TEXT.differ(differ);
    if (d.a.board.name !== d.b.board.name) summary += TEXT.boardsDiffer;
    result.appendChild(el("p", { "data-testid": "compare-summary", text: summary }));
  }
  out.appendChild(result);
}

function korvantaInit() {
  document.getElementById("tagline").textContent = TEXT.tagline;
  document.getElementById("open-label").textContent = TEXT.open;
  document.getElementById("drop-note").textContent = TEXT.dropNote;
  document.getElementById("privacy-note").textContent = TEXT.privacy;
  document.getElementById("compare-title").textContent = TEXT.compareTitle;
  document.getElementById("compare-a-label").textContent = TEXT.compareA;
  document.getElementById("compare-b-label").textContent = TEXT.compareB;
  document.getElementById("compare-run").textContent = TEXT.compareRun;
  document.getElementById("footer").textContent = TEXT.footer;
  var input = document.getElementById("file-input");
  input.addEventListener("change", function () {
    Array.from(input.files).forEach(korvantaOpen);
    input.value = "";
  });
  document.getElementById("compare-run").addEventListener("click", compare);
  var drop = document.getElementById("drop");
  document.addEventListener("dragover", function (e) {
    e.preventDefault();
    drop.classList.add("over");
  });
  document.addEventListener("dragleave", function () { drop.classList.remove("over"); });
  document.addEventListener("drop", function (e) {
    e.preventDefault();
    drop.classList.remove("over");
    Array.from(e.dataTransfer.files).forEach(korvantaOpen);
  });
}

korvantaInit();
})();
