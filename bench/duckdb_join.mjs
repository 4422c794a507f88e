// The DuckDB peer of the benchmark: joins CSV tables left to right and writes
// the result as CSV without a header.
//
//   node bench/duckdb_join.mjs OUT.csv T1.csv T2.csv ...
//
// Each table is read with read_csv (header row, types sniffed) under the name
// of its file. A step is a NATURAL JOIN when the next table shares a column
// with the tables before it, and a CROSS JOIN otherwise (DuckDB refuses a
// NATURAL JOIN without a common column). The columns are selected in the
// order natjoin writes them: the first table's, then each next table's new
// ones, so that both results can be compared row by row.
import { closeSync, openSync, readSync } from 'node:fs';
import { basename } from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';

function header(path) {
  const fd = openSync(path, 'r');
  try {
    const buf = Buffer.alloc(1 << 16);
    const n = readSync(fd, buf, 0, buf.length, 0);
    const text = buf.subarray(0, n).toString('utf8');
    const end = text.indexOf('\n');
    return (end < 0 ? text : text.slice(0, end)).replace(/\r$/, '').split(',');
  } finally {
    closeSync(fd);
  }
}

const ident = (name) => '"' + name.replaceAll('"', '""') + '"';
const literal = (text) => "'" + text.replaceAll("'", "''") + "'";

const [out, ...tables] = process.argv.slice(2);
if (!out || tables.length === 0) {
  console.error('usage: node duckdb_join.mjs OUT.csv T1.csv [T2.csv ...]');
  process.exit(2);
}

const columns = [];
let from = '';
for (const path of tables) {
  const cols = header(path);
  const source = `read_csv(${literal(path)}, header = true) AS ${ident(basename(path, '.csv'))}`;
  if (!from) {
    from = source;
  } else {
    const shared = cols.some((c) => columns.includes(c));
    from += (shared ? ' NATURAL JOIN ' : ' CROSS JOIN ') + source;
  }
  for (const c of cols) if (!columns.includes(c)) columns.push(c);
}

const query = `SELECT ${columns.map(ident).join(', ')} FROM ${from}`;
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
await connection.run(`COPY (${query}) TO ${literal(out)} (FORMAT csv, HEADER false)`);
connection.closeSync();
instance.closeSync();
