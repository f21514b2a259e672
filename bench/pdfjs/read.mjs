// Reads PDFs with pdf.js as a browser would and prints, per file, one line of
// JSON: whether it opened, its page count, each page's text (whitespace
// removed), the pages that failed to parse, and pdf.js's warnings.
//
//   node read.mjs [--password PW] FILE...
//
// Every page is parsed in full (its operator list: content, fonts, images),
// not only its text. A password is taken as bytes (UTF-8), as the PDF's
// security handler takes it (see below).
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";

const dist = join(dirname(fileURLToPath(import.meta.url)), "node_modules/pdfjs-dist");

const args = process.argv.slice(2);
// AES-256 takes a password as text (pdf.js encodes it as UTF-8 itself); RC4
// and AES-128 take bytes, which for a password typed as text are its UTF-8.
let passwords = [undefined];
if (args[0] === "--password") {
  passwords = [...new Set([args[1], Buffer.from(args[1], "utf8").toString("latin1")])];
  args.splice(0, 2);
}

// pdf.js reports what it forgave through console.log ("Warning: ...").
let warnings = [];
for (const name of ["log", "warn", "error", "info"]) {
  console[name] = (...parts) => warnings.push(parts.join(" ").slice(0, 300));
}
const say = (obj) => process.stdout.write(JSON.stringify(obj) + "\n");

for (const file of args) {
  warnings = [];
  const result = { file, ok: false, error: null, pages: 0, text: [], page_errors: {}, warnings };
  let doc;
  try {
    const data = readFileSync(file);
    for (const [k, password] of passwords.entries()) {
      try {
        doc = await pdfjs.getDocument({
          data: new Uint8Array(data), password, verbosity: 1, isEvalSupported: false, stopAtErrors: false,
          useSystemFonts: false, standardFontDataUrl: join(dist, "standard_fonts") + "/",
          cMapUrl: join(dist, "cmaps") + "/", cMapPacked: true,
        }).promise;
        break;
      } catch (e) {
        if (!(e && e.name === "PasswordException") || k === passwords.length - 1) throw e;
      }
    }
    result.ok = true;
    result.pages = doc.numPages;
    for (let n = 1; n <= doc.numPages; n++) {
      try {
        const page = await doc.getPage(n);
        const content = await page.getTextContent();
        result.text.push(content.items.map((item) => item.str || "").join("").replace(/\s+/g, ""));
        await page.getOperatorList();
        page.cleanup();
      } catch (e) {
        if (result.text.length < n) result.text.push(null);
        result.page_errors[n] = String(e && e.message || e).slice(0, 200);
      }
    }
  } catch (e) {
    result.error = `${e && e.name || "Error"}: ${String(e && e.message || e).slice(0, 200)}`;
  } finally {
    if (doc) await doc.destroy();
  }
  say(result);
}
