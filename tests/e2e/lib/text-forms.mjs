// The text forms the server hands to the assistant, written independently of the server so that
// expected texts can be built from plain data: compact JSON (read answers that are no record set)
// and indented JSON (resources, XML subtrees), both with members sorted by name in byte order and
// <, >, &, U+2028, U+2029 escaped; and a reader for record-set tables where a test checks some
// cells only.

function sortDeep(value) {
  if (Array.isArray(value)) return value.map(sortDeep);
  if (value === null || typeof value !== 'object') return value;
  const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  return Object.fromEntries(keys.map((k) => [k, sortDeep(value[k])]));
}

const ESCAPES = {
  '<': '\\u003c',
  '>': '\\u003e',
  '&': '\\u0026',
  '\u2028': '\\u2028',
  '\u2029': '\\u2029',
};

function escapeSpecials(text) {
  return text.replace(/[<>&\u2028\u2029]/g, (c) => ESCAPES[c]);
}

/** Members sorted, no blanks. Numbers of the test data are whole or short decimals only. */
export function compactJSON(value) {
  return escapeSpecials(JSON.stringify(sortDeep(value)));
}

/** Two blanks per level, one blank after each colon, [] and {} for empty ones, no final line feed. */
export function indentedJSON(value) {
  return escapeSpecials(JSON.stringify(sortDeep(value), null, 2));
}

/**
 * Reads back a record-set text (an optional scalar line, "name:", then a tab-separated table or
 * "(none)"): {scalars, list, rows}, each row an object of column to cell. Throws on another shape.
 */
export function parseRecordSet(text) {
  const lines = text.split('\n');
  const scalars = {};
  if (!lines[0].endsWith(':') || lines[0].includes('=')) {
    const scalarLine = lines.shift();
    for (const [, key, value] of scalarLine.matchAll(/(\w+)=(.*?)(?= \w+=|$)/g))
      scalars[key] = value;
  }
  const head = lines.shift() ?? '';
  if (!/^\w+:$/.test(head)) throw new Error(`not a record set: ${JSON.stringify(text)}`);
  const list = head.slice(0, -1);
  if (lines.length === 1 && lines[0] === '(none)') return { scalars, list, rows: [] };
  const columns = (lines.shift() ?? '').split('\t');
  const rows = lines.map((line) => {
    const cells = line.split('\t');
    if (cells.length !== columns.length) throw new Error(`row does not fit the header: ${line}`);
    return Object.fromEntries(columns.map((c, i) => [c, cells[i]]));
  });
  return { scalars, list, rows };
}
