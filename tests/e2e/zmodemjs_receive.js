// A receiver built on zmodem.js: takes the files of one ZMODEM session on standard input and
// output and stores each under its offered name in the folder given as the first argument.
// Exit code 0 once the session has ended; 2 for a protocol error, 3 when the other side wants
// to receive, 4 when the line closed first.
"use strict";
const fs = require("fs");
const path = require("path");
const Zmodem = require(process.env.ZMODEMJS_PATH || "zmodem.js");

const dir = process.argv[2];
let session = null;
let ended = false;

function fail(code, why) {
  process.stderr.write(`zmodemjs_receive: ${why}\n`);
  process.exit(code);
}

const sentry = new Zmodem.Sentry({
  to_terminal() {},
  sender(octets) {
    process.stdout.write(Buffer.from(octets));
  },
  on_retract() {},
  on_detect(detection) {
    session = detection.confirm();
    if (session.type !== "receive") fail(3, "the other side wants to receive");
    session.on("offer", (offer) => {
      const chunks = [];
      offer.on("input", (payload) => chunks.push(Buffer.from(payload)));
      offer.accept().then(() => {
        const { name, size } = offer.get_details();
        fs.writeFileSync(path.join(dir, path.basename(name)), Buffer.concat(chunks));
        process.stderr.write(`received ${name} ${size}\n`);
      });
    });
    session.on("session_end", () => {
      ended = true;
      process.stdout.end(() => process.exit(0));
    });
    session.start();
  },
});

process.stdin.on("data", (bytes) => {
  try {
    sentry.consume(bytes);
  } catch (e) {
    fail(2, e && e.stack ? e.stack : String(e));
  }
});
// The sender may close the line as soon as the session is over, before the last answer is out.
process.stdin.on("end", () => {
  if (!ended) fail(4, "the line closed before the session ended");
});
