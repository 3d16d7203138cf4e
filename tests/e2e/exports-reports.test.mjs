// Reports, the exports folder and XML exports end to end: ma3_report fetches live data through the
// plugin in the simulator and writes its files into the exports folder, ma3_read_export reads them
// back in slices, ma3_export_xml has the plugin export an object and ma3_read_xml_file and
// ma3_report kind=xml drill into it. First on the simulator's built-in demo show, with exact texts
// worked out from that show, then on a generated large show.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import path from 'node:path';

import { CLIENTS, SERVER_PLATFORM, connect, resultText } from './lib/server.mjs';
import { startConsole } from './lib/sim.mjs';
import { indentedJSON } from './lib/text-forms.mjs';

const CLOSING =
  'The rows were NOT all returned here. Read what you need from the CSV with ma3_read_export ' +
  '(grep="…" to filter, rows="11-60" for a slice) rather than regenerating the report.';

/** A file's modification time as the listing shows it: local time to the second, zone offset. */
function localTime(date) {
  const pad = (n) => String(n).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  const zone =
    offset === 0
      ? 'Z'
      : `${offset > 0 ? '+' : '-'}${pad(Math.floor(Math.abs(offset) / 60))}:${pad(Math.abs(offset) % 60)}`;
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}${zone}`
  );
}

/** Every file under `dir` (path → size and modification time), for "nothing else was touched". */
function snapshot(dir, skip = new Set()) {
  const files = {};
  for (const entry of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    const full = path.join(entry.parentPath ?? entry.path, entry.name);
    if (!entry.isFile() || skip.has(full)) continue;
    const stat = statSync(full);
    files[full] = `${stat.size} ${stat.mtimeMs}`;
  }
  return files;
}

const lineCount = (text) => text.replace(/\n+$/, '').split('\n').length;

describe('the demo show', () => {
  let con;
  let session;
  let exportsDir;
  const file = (name) => path.join(exportsDir, name);
  const read = (name) => readFileSync(file(name), 'utf8');
  const call = (name, args) => session.client.callTool({ name, arguments: args });
  const ok = async (name, args) => {
    const result = await call(name, args);
    assert.ok(!result.isError, resultText(result));
    return resultText(result);
  };

  before(async () => {
    con = await startConsole();
    session = await connect(CLIENTS[2], con.env());
    exportsDir = con.exports;
  });

  after(async () => {
    await session?.close();
    await con?.close();
  });

  test('an exports folder with only a sub-folder has no exports yet', async () => {
    mkdirSync(path.join(exportsDir, 'old'));
    assert.equal(
      await ok('ma3_read_export', {}),
      'No exports yet. Generate one with ma3_report or ma3_export_xml.',
    );
  });

  const EFFECTS_SUMMARY = [
    'Cues 1–3 (3 cues)',
    'Triggers: Follow ×2, Go ×1',
    "Timed triggers: 2 cues totalling 6s — the sequence's unattended runtime",
  ];
  const EFFECTS_TABLE =
    '| Cue | Name | Trig | Time | Fade | Delay | Command |\n' +
    '| --- | --- | --- | --- | --- | --- | --- |\n' +
    '| 1 | Strobe On | Go |  | 0 |  |  |\n' +
    '| 2 | Strobe Fast | Follow | 2 | 0 |  |  |\n' +
    '| 3 | Strobe Off | Follow | 4 | 0 |  |  |\n';

  test('cue list report: digest, markdown and CSV files', async () => {
    assert.equal(
      await ok('ma3_report', { kind: 'cuelist', sequence: 3 }),
      'Cue List — Sequence 3\n' +
        `Summary: ${file('cuelist-seq3.md')}\n` +
        `Data:    ${file('cuelist-seq3.csv')} (3 rows)\n\n` +
        `Summary\n${EFFECTS_SUMMARY.map((l) => `- ${l}\n`).join('')}\n` +
        `First 3 rows:\n${EFFECTS_TABLE}`,
    );
    assert.equal(
      read('cuelist-seq3.csv'),
      'Cue,Name,Trig,Time,Fade,Delay,Command\n' +
        '1,Strobe On,Go,,0,,\n2,Strobe Fast,Follow,2,0,,\n3,Strobe Off,Follow,4,0,,\n',
    );
    assert.equal(
      read('cuelist-seq3.md'),
      '# Cue List — Sequence 3\n\n## Summary\n\n' +
        EFFECTS_SUMMARY.map((l) => `- ${l}\n`).join('') +
        `\n## Rows (3)\n\n${EFFECTS_TABLE}\nFull data: cuelist-seq3.csv\n`,
    );
  });

  const PATCH_TABLE_5 = [1, 2, 3, 4, 5].map(
    (n) => `| ${n} | ${n} | Dimmer ${n} | Generic Dimmer | Mode 0 | 1.00${n} |\n`,
  );

  test('patch report with a limit: title, truncation line, CSV of limit+1 lines', async () => {
    const summary = [
      'Fixture types: Generic Dimmer ×5 (1 distinct)',
      'Universes (1): 1: 5 fixtures, addresses 1–5',
      'FIDs 1–5 (5 fixtures)',
      'TRUNCATED: 5 of 50 fixtures — these stats cover only what was read; raise limit for the whole rig',
    ];
    assert.equal(
      await ok('ma3_report', { kind: 'patch', limit: 5 }),
      'Patch Sheet — 50 fixtures (showing 5 of 50)\n' +
        `Summary: ${file('patch.md')}\n` +
        `Data:    ${file('patch.csv')} (5 rows)\n\n` +
        `Summary\n${summary.map((l) => `- ${l}\n`).join('')}\n` +
        'First 5 rows:\n| FID | CID | Name | Type | Mode | Patch |\n| --- | --- | --- | --- | --- | --- |\n' +
        `${PATCH_TABLE_5.join('')}`,
    );
    assert.equal(
      read('patch.csv'),
      'FID,CID,Name,Type,Mode,Patch\n' +
        [1, 2, 3, 4, 5]
          .map((n) => `${n},${n},Dimmer ${n},Generic Dimmer,Mode 0,1.00${n}\n`)
          .join(''),
    );
  });

  test('read_export: a patch report read back with grep, case-insensitive', async () => {
    const csv = read('patch.csv');
    assert.equal(
      await ok('ma3_read_export', { filename: 'patch.csv', grep: 'DIMMER [34]' }),
      `patch.csv — 6 lines, ${Buffer.byteLength(csv)} bytes\n` +
        'Lines 1–6 matching "DIMMER [34]": 2\n\n' +
        '     4  3,3,Dimmer 3,Generic Dimmer,Mode 0,1.003\n' +
        '     5  4,4,Dimmer 4,Generic Dimmer,Mode 0,1.004\n',
    );
    const md = read('patch.md');
    const mdLines = md.replace(/\n+$/, '').split('\n');
    assert.equal(
      await ok('ma3_read_export', { filename: 'patch.md', rows: '1-3', grep: 'patch' }),
      `patch.md — ${mdLines.length} lines, ${Buffer.byteLength(md)} bytes\n` +
        'Lines 1–3 matching "patch": 1\n\n' +
        `     1  ${mdLines[0]}\n`,
    );
  });

  test('read_export: line ranges, the byte budget, no match', async () => {
    const csv = read('cuelist-seq3.csv');
    const header = (range) =>
      `cuelist-seq3.csv — 4 lines, ${Buffer.byteLength(csv)} bytes\n${range}\n\n`;
    const cases = [
      [
        { rows: '2-3' },
        `${header('Lines 2–3 of 4')}     2  1,Strobe On,Go,,0,,\n     3  2,Strobe Fast,Follow,2,0,,\n`,
      ],
      [{ rows: '4' }, `${header('Lines 4–4 of 4')}     4  3,Strobe Off,Follow,4,0,,\n`],
      [
        { rows: ' 3- ' },
        `${header('Lines 3–4 of 4')}     3  2,Strobe Fast,Follow,2,0,,\n     4  3,Strobe Off,Follow,4,0,,\n`,
      ],
      [
        { rows: '0-1' },
        `${header('Lines 1–1 of 4')}     1  Cue,Name,Trig,Time,Fade,Delay,Command\n`,
      ],
      [
        { rows: '2-60', maxBytes: 1 },
        `${header('Lines 2–4 of 4')}     2  1,Strobe On,Go,,0,,\n` +
          '\n…stopped at maxBytes (1). Narrow with rows or grep, or raise maxBytes.',
      ],
      [{ rows: '2', maxBytes: 1 }, `${header('Lines 2–2 of 4')}     2  1,Strobe On,Go,,0,,\n`],
      [{ grep: 'sound' }, `${header('Lines 1–4 matching "sound": 0')}(no matching lines)`],
    ];
    for (const [args, text] of cases) {
      assert.equal(await ok('ma3_read_export', { filename: 'cuelist-seq3.csv', ...args }), text);
    }
  });

  const INVENTORY =
    'Sequence_3.xml contains (root: GMA3):\n- Cue ×3\n- Part ×3\n- GMA3\n- Sequence\n\n' +
    'Tabulate a repeated element with ma3_report(kind="xml", element=…), or drill into one with ' +
    'ma3_read_xml_file(path=…).';

  test('export_xml: the plugin writes the file, the answer inventories it', async () => {
    const text = await ok('ma3_export_xml', { address: 'Sequence 3' });
    const size = statSync(file('Sequence_3.xml')).size;
    assert.equal(
      text,
      `Exported "Sequence 3" -> ${file('Sequence_3.xml')} (${size} bytes)\n\n${INVENTORY}\n\n` +
        'The XML stays on disk. Turn it into a report with ma3_report(kind="xml", ' +
        'filename="Sequence_3.xml", element=…), drill into a subtree with ma3_read_xml_file, or ' +
        'grep it with ma3_read_export.',
    );
    assert.match(read('Sequence_3.xml'), /^<\?xml version="1\.0" encoding="UTF-8"\?>\n<GMA3 /);
    // A given file name is used as it is.
    await ok('ma3_export_xml', { address: 'Macro 4', filename: 'strobe-hit.xml' });
    assert.match(read('strobe-hit.xml'), /<Macro [^>]*Name="Strobe Hit"/);
  });

  test('report kind=xml: an element tabulated (matched ignoring case), or the inventory', async () => {
    const text = await ok('ma3_report', {
      kind: 'xml',
      filename: 'Sequence_3.xml',
      element: 'cue',
    });
    const lines = text.split('\n');
    assert.deepEqual(lines.slice(0, 3), [
      'cue — 3 elements from Sequence_3.xml',
      `Summary: ${file('Sequence_3-cue.md')}`,
      `Data:    ${file('Sequence_3-cue.csv')} (3 rows)`,
    ]);
    assert.ok(lines.includes('- 3 cue elements, 5 attributes'), text);
    const populated = lines.find((l) => l.startsWith('- Populated: '));
    for (const part of ['Name (3/3)', 'No (3/3)', 'TrigType (3/3)', 'TrigTime (2/3)'])
      assert.ok(populated.includes(part), populated);
    assert.ok(!text.includes(CLOSING), 'every row was returned');
    const csv = read('Sequence_3-cue.csv').split('\n');
    assert.equal(csv.length, 5, 'header, three rows, final line feed');
    const names = csv[0].split(',');
    assert.deepEqual(
      csv.slice(1, 4).map((row) => row.split(',')[names.indexOf('Name')]),
      ['Strobe On', 'Strobe Fast', 'Strobe Off'],
    );

    assert.equal(await ok('ma3_report', { kind: 'xml', filename: 'Sequence_3.xml' }), INVENTORY);
  });

  test('read_xml_file: inventory, a subtree as indented JSON, the byte budget', async () => {
    assert.equal(await ok('ma3_read_xml_file', { filename: 'Sequence_3.xml' }), INVENTORY);

    const heading = (p) => `${file('Sequence_3.xml')} → ${p}`;
    const full = await ok('ma3_read_xml_file', {
      filename: 'Sequence_3.xml',
      path: 'gma3.sequence.cue',
    });
    const prefix = `${heading('gma3.sequence.cue')}:\n\n`;
    assert.ok(full.startsWith(prefix), full);
    const json = full.slice(prefix.length);
    const cue = JSON.parse(json);
    assert.deepEqual([cue.Name, cue.No, cue.TrigType], ['Strobe On', '1', 'Go']);
    assert.equal(json, indentedJSON(cue), 'members sorted, two blanks per level');

    const bytes = Buffer.from(json);
    const whole = await ok('ma3_read_xml_file', {
      filename: 'Sequence_3.xml',
      path: 'GMA3.Sequence.Cue',
      maxBytes: bytes.length,
    });
    assert.equal(whole, `${heading('GMA3.Sequence.Cue')}:\n\n${json}`);
    const cut = await ok('ma3_read_xml_file', {
      filename: 'Sequence_3.xml',
      path: 'GMA3.Sequence.Cue',
      maxBytes: bytes.length - 1,
    });
    assert.equal(
      cut,
      `${heading('GMA3.Sequence.Cue')} (truncated at ${bytes.length - 1} bytes — narrow the ` +
        `path, or raise maxBytes):\n\n${bytes.subarray(0, bytes.length - 1)}\n…[truncated]`,
    );
  });

  test('the exports listing', async () => {
    const names = readdirSync(exportsDir, { withFileTypes: true })
      .filter((e) => e.isFile())
      .map((e) => e.name)
      .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    assert.deepEqual(names, [
      'Sequence_3-cue.csv',
      'Sequence_3-cue.md',
      'Sequence_3.xml',
      'cuelist-seq3.csv',
      'cuelist-seq3.md',
      'patch.csv',
      'patch.md',
      'strobe-hit.xml',
    ]);
    const entries = names.map((name) => {
      const stat = statSync(file(name));
      return `- ${name} (${stat.size} bytes, modified ${localTime(stat.mtime)})\n`;
    });
    assert.equal(
      await ok('ma3_read_export', {}),
      `Exports folder: ${exportsDir}\n\n${entries.join('')}\n` +
        'Read one with ma3_read_export(filename=…), narrowing with rows or grep.',
    );
  });

  test('a file named .XML keeps that extension in the report names; a budget below 1 is refused', async () => {
    await ok('ma3_export_xml', { address: 'Macro 4', filename: 'hits.XML' });
    const text = await ok('ma3_report', {
      kind: 'xml',
      filename: 'hits.XML',
      element: 'MacroLine',
    });
    assert.ok(text.startsWith('MacroLine — 2 elements from hits.XML\n'), text);
    assert.ok(text.includes(`\nSummary: ${file('hits.XML-MacroLine.md')}\n`), text);
    assert.equal(lineCount(read('hits.XML-MacroLine.csv')), 3);
    const cut = await call('ma3_read_xml_file', { filename: 'hits.XML', path: 'gma3', maxBytes: 0 });
    assert.equal(cut.isError, true);
    assert.equal(
      resultText(cut),
      'Invalid arguments (nothing was done): maxBytes must be a whole number of at least 1 (got 0).',
    );
  });

  test('cue list with a point cue: every cue counted, all rows shown, no claim of rows left out', async () => {
    const text = await ok('ma3_report', { kind: 'cuelist', sequence: 1 });
    const lines = text.split('\n');
    assert.ok(lines.includes('- Cues 1–8 (9 cues)'), text);
    assert.match(text, /\n\| 2\.5 \| Blue Wash \| Follow \|/);
    assert.ok(text.includes(`Data:    ${file('cuelist-seq1.csv')} (9 rows)\n`), text);
    assert.ok(!text.includes(CLOSING), text);
    assert.ok(!text.includes('more row'), text);
    assert.equal(lineCount(read('cuelist-seq1.csv')), 10);
    assert.ok(read('cuelist-seq1.md').includes('\n- Cues 1–8 (9 cues)\n'));
  });

  // Every tool that opens a file of the exports folder by name, against links that lead out of it
  // (to a stand-in for /etc/passwd, to a folder) and one that leads to a file inside: each refused
  // with the same message, the target's content in no reply, no file written anywhere, and the
  // listing showing only what can be read.
  // Wine shows the host's symbolic links to a Windows program as the files they lead to, so the
  // Windows server cannot see them as links there (docs/windows.md: checked on Windows itself).
  const linksSkip =
    SERVER_PLATFORM === 'win32' && 'wine shows host symbolic links as plain files and folders';
  test('links in the exports folder are never followed, by any tool', { skip: linksSkip }, async () => {
    const secret =
      '<?xml version="1.0"?>\n<GMA3><Sequence Name="SECRET-SEQ"><Cue No="1" Name="root:x:0:0"/>' +
      '</Sequence></GMA3>\n';
    const outside = path.join(con.root, 'passwd');
    writeFileSync(outside, secret);
    mkdirSync(path.join(con.root, 'private'));
    const links = {
      'passwd.xml': outside,
      'private.xml': path.join(con.root, 'private'),
      'inside.xml': file('Sequence_3.xml'),
    };
    for (const [name, target] of Object.entries(links)) symlinkSync(target, file(name));
    const skip = new Set(
      ['request.txt', 'response.json', 'commands.jsonl'].map((n) => path.join(con.shared, n)),
    );
    const before = snapshot(con.root, skip);
    const uses = [
      ['ma3_read_export', {}],
      ['ma3_read_export', { grep: 'root|SECRET|Cue' }],
      ['ma3_read_export', { rows: '1-' }],
      ['ma3_read_xml_file', {}],
      ['ma3_read_xml_file', { path: 'GMA3.Sequence.Cue' }],
      ['ma3_report', { kind: 'xml', element: 'Cue' }],
      ['ma3_report', { kind: 'xml' }],
    ];
    for (const name of Object.keys(links)) {
      for (const [tool, extra] of uses) {
        const result = await call(tool, { ...extra, filename: name });
        const text = resultText(result);
        assert.equal(result.isError, true, `${tool} ${name}: ${text}`);
        assert.equal(
          text,
          `read ${file(name)}: is a symbolic link; only plain files in the exports folder are read`,
        );
        assert.ok(!/SECRET|root:x/.test(text));
      }
    }
    assert.deepEqual(snapshot(con.root, skip), before, 'no file was written or changed');
    assert.equal(readFileSync(outside, 'utf8'), secret);
    for (const stem of ['passwd', 'private', 'inside']) {
      assert.ok(!existsSync(file(`${stem}-Cue.csv`)), `${stem}-Cue.csv`);
    }
    const listing = await ok('ma3_read_export', {});
    for (const name of Object.keys(links)) assert.ok(!listing.includes(name), listing);
    assert.ok(listing.includes('- Sequence_3.xml ('), listing);
  });

  // A line break in a query argument would split it in the request file: refused before the
  // request file is written or the plugin run; the older file of the name stays undescribed.
  test('export_xml: control characters in the address are refused, nothing written', async () => {
    const older = read('strobe-hit.xml');
    const request = path.join(con.shared, 'request.txt');
    const requestBefore = readFileSync(request, 'utf8');
    const skip = new Set([path.join(con.shared, 'commands.jsonl')]);
    const before = snapshot(con.root, skip);
    const mark = con.sim.mark();
    const cases = [
      [{ address: 'Sequence 1\ninjected.xml', filename: 'strobe-hit.xml' }, 'U+000A', 1],
      [{ address: 'Sequence 1\rinjected.xml' }, 'U+000D', 1],
      [{ address: 'Macro 4', filename: 'x\u0001.xml' }, 'U+0001', 2],
    ];
    for (const [args, code, n] of cases) {
      const result = await call('ma3_export_xml', args);
      const text = resultText(result);
      assert.equal(result.isError, true, text);
      if (SERVER_PLATFORM === 'win32' && args.filename?.includes('\u0001')) {
        // Windows file names cannot hold control characters: the name is refused when the server
        // looks for an older file of that name, before the query.
        assert.equal(text, `stat ${file(args.filename)}: invalid name`);
        continue;
      }
      assert.ok(
        text.startsWith(`query "export_object": argument ${n} `) &&
          text.endsWith(
            `holds a control character (${code}); each argument must be a single line of text`,
          ),
        text,
      );
    }
    await con.sim.barrier();
    assert.deepEqual(con.sim.executedSince(mark), [], 'the console ran nothing');
    assert.equal(readFileSync(request, 'utf8'), requestBefore);
    assert.ok(!existsSync(file('injected.xml')));
    assert.equal(read('strobe-hit.xml'), older);
    assert.deepEqual(snapshot(con.root, skip), before, 'no file was written or changed');
  });

  test('bad input: each an error result, nothing written, the server keeps serving', async () => {
    const skip = new Set(
      ['request.txt', 'response.json', 'commands.jsonl'].map((n) => path.join(con.shared, n)),
    );
    const before = snapshot(con.root, skip);
    const NOT_A_PATH = 'filename must be a file in the exports folder, not a path';
    const cases = [
      ['ma3_read_export', { filename: 'a/patch.csv' }, `${NOT_A_PATH}.`],
      ['ma3_read_export', { filename: '..\\patch.csv' }, `${NOT_A_PATH}.`],
      ['ma3_read_export', { filename: 'missing.md' }, /missing\.md.*no such file/i],
      [
        'ma3_read_export',
        { filename: 'cuelist-seq3.csv', rows: '5' },
        'rows: "5" selects nothing (the file has 4 lines)',
      ],
      [
        'ma3_read_export',
        { filename: 'cuelist-seq3.csv', rows: '3-2' },
        'rows: "3-2" selects nothing (the file has 4 lines)',
      ],
      [
        'ma3_read_export',
        { filename: 'cuelist-seq3.csv', rows: 'a-b' },
        'rows: "a-b" is not a line range like "11-60"',
      ],
      ['ma3_read_export', { filename: 'cuelist-seq3.csv', grep: '(cue' }, /^grep: .+/],
      [
        'ma3_read_xml_file',
        {},
        'Invalid arguments (nothing was done): filename must be a string (missing).',
      ],
      ['ma3_read_xml_file', { filename: 'x/Sequence_3.xml' }, NOT_A_PATH],
      ['ma3_read_xml_file', { filename: 'nothing.xml' }, /nothing\.xml.*no such file/i],
      [
        'ma3_read_xml_file',
        { filename: 'cuelist-seq3.md' },
        'parsing cuelist-seq3.md: no XML elements found',
      ],
      [
        'ma3_read_xml_file',
        { filename: 'Sequence_3.xml', path: 'Show.Sequence' },
        'path starts with "Show", but the document root is "GMA3"',
      ],
      [
        'ma3_read_xml_file',
        { filename: 'Sequence_3.xml', path: 'GMA3.Sequence.Fixture' },
        '"Sequence" has no child "Fixture". Available: Cue',
      ],
      [
        'ma3_read_xml_file',
        { filename: 'Sequence_3.xml', path: 'GMA3.Sequence.Cue.Part.Value' },
        '"Part" has no child "Value". Available: (none — this element is a leaf)',
      ],
      ['ma3_export_xml', { address: 'Sequence 3', filename: 'sub/x.xml' }, NOT_A_PATH],
      [
        'ma3_export_xml',
        { address: 'Group 99' },
        'MA3 query "export_object" failed: object not found: Group 99',
      ],
      [
        'ma3_report',
        { kind: 'Patch' },
        'Invalid arguments (nothing was done): kind must be one of "cuelist", "patch", "show", ' +
          '"xml" (got "Patch").',
      ],
      [
        'ma3_report',
        {},
        'Invalid arguments (nothing was done): kind must be one of "cuelist", "patch", "show", ' +
          '"xml" (missing).',
      ],
      ['ma3_report', { kind: 'cuelist' }, 'kind=cuelist requires a sequence number.'],
      [
        'ma3_report',
        { kind: 'cuelist', sequence: 99 },
        'MA3 query "list_cues" failed: Sequence 99 not found',
      ],
      [
        'ma3_report',
        { kind: 'xml' },
        'kind=xml requires the filename of an XML export (run ma3_export_xml first, or ' +
          'ma3_read_export with no filename to see what is already there).',
      ],
      [
        'ma3_report',
        { kind: 'xml', filename: 'cuelist-seq3.csv', element: 'Cue' },
        'parsing cuelist-seq3.csv: no XML elements found',
      ],
      [
        'ma3_report',
        { kind: 'xml', filename: 'Sequence_3.xml', element: 'Fixture' },
        `Sequence_3.xml contains no "Fixture" elements.\n\n${INVENTORY}`,
      ],
    ];
    for (const [tool, args, expected] of cases) {
      const result = await call(tool, args);
      const text = resultText(result);
      assert.equal(result.isError, true, `${tool} ${JSON.stringify(args)}: ${text}`);
      if (expected instanceof RegExp) assert.match(text, expected);
      else assert.equal(text, expected, `${tool} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(snapshot(con.root, skip), before, 'no file was written or changed');
    assert.ok((await ok('ma3_read_export', {})).startsWith('Exports folder: '));
  });
});

// Each client sends its own progress token, in its era's form. What arrives on the wire is checked,
// not the clients' callbacks: both clients hand notifications to their handlers asynchronously and
// drop those still queued when the answer (sent right after them) has been taken.
describe('show overview report with progress', () => {
  let con;

  before(async () => {
    con = await startConsole();
  });

  after(async () => {
    await con?.close();
  });

  const SUMMARY = [
    '4 sequences, 19 cues total',
    '5 macros, 11 lines total',
    '5 preset pools',
    'Fixture types: Generic Dimmer ×18, LED Par RGB ×12, Moving Spot ×8, Moving Wash ×8, ' +
      'LED Strobe ×4 (5 distinct)',
    'Universes (4): 1: 24 fixtures, addresses 1–145; 2: 16 fixtures, addresses 1–299; ' +
      '3: 4 fixtures, addresses 1–7; 4: 6 fixtures, addresses 1–6',
    'FIDs 1–506 (50 fixtures)',
    'Gaps: 13, 14, 15, 16, 17, 18, 19, 20, 21, 22 (+446 more)',
  ];

  const SHOW_MD =
    '# Show Overview\n\n' +
    '## Sequences (4, 19 cues total)\n\n| Seq | Name | Cues |\n| --- | --- | --- |\n' +
    '| 1 | Main Show | 9 |\n| 2 | Band Looks | 5 |\n| 3 | Effects | 3 |\n| 4 | House Lights | 2 |\n' +
    '\n## Macros (5)\n\n| Macro | Name | Lines |\n| --- | --- | --- |\n' +
    '| 1 | Clear All | 1 |\n| 2 | Front Full | 3 |\n| 3 | House Full | 1 |\n| 4 | Strobe Hit | 2 |\n' +
    '| 5 | Reset Playbacks | 4 |\n' +
    '\n## Preset pools (5)\n\n| Pool | Feature |\n| --- | --- |\n' +
    '| 1 | Dimmer |\n| 2 | Position |\n| 3 | Gobo |\n| 4 | Color |\n| 5 | Beam |\n' +
    `\n## Patch\n\n${SUMMARY.slice(3)
      .map((l) => `- ${l}\n`)
      .join('')}` +
    '\nFull fixture table: run ma3_report with kind=patch (writes patch.md + patch.csv).\n';

  for (const kind of CLIENTS) {
    test(`${kind.name}: four progress notifications before the digest; none without a token`, async () => {
      const session = await connect(kind, con.env());
      try {
        const wire = [];
        const onmessage = session.transport.onmessage;
        session.transport.onmessage = (message, ...rest) => {
          wire.push(message);
          return onmessage(message, ...rest);
        };
        // A handler makes the client send a progress token. Whether the client hands any
        // notification to it before the answer is the client's own race (see above): only the
        // wire is checked.
        const params = { name: 'ma3_report', arguments: { kind: 'show' } };
        const onprogress = () => {};
        const result = kind.name.startsWith('sdk')
          ? await session.client.callTool(params, undefined, { onprogress })
          : await session.client.callTool(params, { onprogress });
        assert.equal(
          resultText(result),
          `Show Overview\nSummary: ${path.join(con.exports, 'show.md')}\n\n` +
            `Summary\n${SUMMARY.map((l) => `- ${l}\n`).join('')}`,
        );
        assert.equal(readFileSync(path.join(con.exports, 'show.md'), 'utf8'), SHOW_MD);
        assert.deepEqual(
          readdirSync(con.exports).filter((n) => n.startsWith('show')),
          ['show.md'],
          'no CSV for the show overview',
        );

        const answerAt = wire.findIndex((m) => 'result' in m);
        const progress = wire.filter((m) => m.method === 'notifications/progress');
        assert.equal(progress.length, 4, JSON.stringify(wire));
        assert.ok(wire.indexOf(progress[3]) < answerAt, 'all progress comes before the answer');
        assert.equal(new Set(progress.map((m) => m.params.progressToken)).size, 1);
        const values = progress.map((m) => m.params.progress);
        assert.ok(
          values.every((v, i) => i === 0 || v > values[i - 1]),
          `increasing: ${values}`,
        );

        wire.length = 0;
        await session.client.callTool({ name: 'ma3_report', arguments: { kind: 'show' } });
        assert.deepEqual(
          wire.filter((m) => m.method === 'notifications/progress'),
          [],
        );
      } finally {
        await session.close();
      }
    });
  }
});

describe('a generated large show', () => {
  let con;
  let session;
  const file = (name) => path.join(con.exports, name);
  const ok = async (name, args) => {
    const result = await session.client.callTool({ name, arguments: args });
    assert.ok(!result.isError, resultText(result));
    return resultText(result);
  };

  before(async () => {
    con = await startConsole({ args: ['--fixtures', '1500', '--sequences', '3', '--cues', '400'] });
    session = await connect(CLIENTS[0], con.env());
  });

  after(async () => {
    await session?.close();
    await con?.close();
  });

  test('patch report: the plugin default of 1000, truncated, every row in the CSV', async () => {
    const text = await ok('ma3_report', { kind: 'patch' });
    assert.ok(text.startsWith('Patch Sheet — 1500 fixtures (showing 1000 of 1500)\n'), text);
    assert.ok(text.includes('\n- TRUNCATED: 1000 of 1500 fixtures — '), text);
    assert.ok(text.includes('\n\n990 more rows in patch.csv.\n\n'), text);
    const csv = readFileSync(file('patch.csv'), 'utf8');
    assert.equal(lineCount(csv), 1001);
    const md = readFileSync(file('patch.md'), 'utf8');
    assert.ok(md.includes('\n## Sample (first 10 of 1000 rows)\n'), md);

    const all = await ok('ma3_report', { kind: 'patch', limit: 2000 });
    assert.ok(all.startsWith('Patch Sheet — 1500 fixtures\n'), all);
    assert.equal(lineCount(readFileSync(file('patch.csv'), 'utf8')), 1501);
    // A slice of the big CSV, by range and pattern.
    const slice = await ok('ma3_read_export', {
      filename: 'patch.csv',
      rows: '1400-',
      grep: '^14\\d\\d,',
    });
    const listed = slice.split('\n').filter((l) => /^ {2}\d{4} {2}/.test(l));
    assert.equal(listed.length, 100);
    assert.match(
      slice,
      /^patch\.csv — 1501 lines, \d+ bytes\nLines 1400–1501 matching "\^14\\\\d\\\\d,": 100\n\n/,
    );
  });

  test('cue list report of 400 cues', async () => {
    const text = await ok('ma3_report', { kind: 'cuelist', sequence: 2 });
    assert.ok(text.startsWith('Cue List — Sequence 2\n'), text);
    assert.ok(text.includes(`Data:    ${file('cuelist-seq2.csv')} (400 rows)\n`), text);
    assert.ok(text.endsWith(`\n\n390 more rows in cuelist-seq2.csv.\n\n${CLOSING}`), text);
    assert.ok(text.includes('\n- Cues 1–400 (400 cues)\n'), text);
    assert.equal(lineCount(readFileSync(file('cuelist-seq2.csv'), 'utf8')), 401);
  });

  test('XML export of a big sequence, tabulated and drilled into', async () => {
    const text = await ok('ma3_export_xml', { address: 'Sequence 2' });
    assert.ok(
      text.includes('\nSequence_2.xml contains (root: GMA3):\n- Cue ×400\n- Part ×400\n'),
      text,
    );
    const table = await ok('ma3_report', {
      kind: 'xml',
      filename: 'Sequence_2.xml',
      element: 'Cue',
    });
    assert.ok(table.startsWith('Cue — 400 elements from Sequence_2.xml\n'), table);
    assert.equal(lineCount(readFileSync(file('Sequence_2-Cue.csv'), 'utf8')), 401);
    const drilled = await ok('ma3_read_xml_file', {
      filename: 'Sequence_2.xml',
      path: 'GMA3.Sequence',
      maxBytes: 2000,
    });
    assert.ok(
      drilled.startsWith(
        `${file('Sequence_2.xml')} → GMA3.Sequence (truncated at 2000 bytes — narrow the path, ` +
          'or raise maxBytes):\n\n{\n  "Cue": [\n',
      ),
      drilled.slice(0, 300),
    );
    assert.ok(drilled.endsWith('\n…[truncated]'));
  });
});
