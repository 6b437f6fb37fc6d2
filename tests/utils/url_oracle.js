// Reference answers from Node's built-in URL and TextDecoder, for the parser tests.
// Usage: node url_oracle.js url|utf8 <file with a JSON array>
//   url:  each element is [input] or [input, base]; prints the URL's parts or null on failure.
//   utf8: each element is a hex string of bytes; prints TextDecoder's text.
'use strict';
const fs = require('fs');
const [mode, file] = process.argv.slice(2);
const inputs = JSON.parse(fs.readFileSync(file, 'utf8'));

function parts([input, base]) {
  let u;
  try {
    u = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return null;
  }
  const { href, protocol, username, password, host, hostname, port, pathname, search, hash, origin } = u;
  return { href, protocol, username, password, host, hostname, port, pathname, search, hash, origin };
}

let out;
if (mode === 'url') {
  out = inputs.map(parts);
} else if (mode === 'utf8') {
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  out = inputs.map((hex) => decoder.decode(Buffer.from(hex, 'hex')));
} else {
  throw new Error(`unknown mode ${mode}`);
}
process.stdout.write(JSON.stringify(out));
