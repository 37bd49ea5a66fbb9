// What Node's dotenv (the version pinned in frontend/package-lock.json) reads from env files.
//   node node_dotenv.js OUT.json IN.json   IN: a JSON array of file paths
//   OUT: a JSON array with, per file, the object dotenv.parse gives for its bytes.
'use strict';
const fs = require('fs');
const path = require('path');
const dotenv = require(path.resolve(__dirname, '../../../frontend/node_modules/dotenv'));

const [out, input] = process.argv.slice(2);
const files = JSON.parse(fs.readFileSync(input, 'utf8'));
// As dotenv.config reads a file: its bytes, decoded as UTF-8.
const parsed = files.map((file) => dotenv.parse(fs.readFileSync(file)));
fs.writeFileSync(out, JSON.stringify(parsed));
