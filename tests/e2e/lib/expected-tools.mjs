// The tool list as a client must receive it, tool by tool, sorted by name in byte order: all 26
// tools of the server.

import { readFileSync } from 'node:fs';

/**
 * Each tool's title and hints, written down from what the tool does to the console and the disk:
 * [title, readOnlyHint, destructiveHint, idempotentHint]. No tool is open-world: every one talks to
 * the one configured console and the exports folder.
 *   - reads change nothing: read-only, not destructive, idempotent;
 *   - writes that overwrite or delete what is in the show (raw command lines, macro lines, stored
 *     cues, cue properties) are destructive; programmer and playback writes are not;
 *   - Clear steps through selection, values, everything, and go/back move on, so a repeat is not
 *     a no-op; edit_macro inserts lines and store_cue in mode new adds cues, likewise;
 *   - report and export_xml write files only into the exports folder, copies regenerated from the
 *     console; a file of the same name is replaced by a fresh copy, nothing else is touched;
 *   - install_plugin replaces only the plugin's own two files with byte-identical ones on a repeat.
 */
export const TOOL_FACTS = {
  ma3_clear: ['Press Clear', false, false, false],
  ma3_cmd: ['Run console command lines', false, true, false],
  ma3_edit_macro: ['Edit a macro', false, true, false],
  ma3_export_xml: ['Export an object as XML', false, false, true],
  ma3_get_object: ['Read an object', true, false, true],
  ma3_get_patch: ['Read the patch', true, false, true],
  ma3_get_programmer: ['Read the programmer', true, false, true],
  ma3_get_props: ['Read object properties', true, false, true],
  ma3_get_selection: ['Read the selection', true, false, true],
  ma3_inspect_macro: ['Read a macro', true, false, true],
  ma3_install_plugin: ['Install the console plugin', false, false, true],
  ma3_list_cues: ['List cues', true, false, true],
  ma3_list_presets: ['List presets', true, false, true],
  ma3_list_sequences: ['List sequences', true, false, true],
  ma3_playback: ['Drive executors', false, false, false],
  ma3_read_export: ['Read the exports folder', true, false, true],
  ma3_read_xml_file: ['Read part of an XML export', true, false, true],
  ma3_report: ['Write a show report', false, false, true],
  ma3_select: ['Select objects', false, false, true],
  ma3_set_attribute: ['Set an attribute', false, false, true],
  ma3_set_cue_property: ['Set a cue property', false, true, true],
  ma3_set_dimmer: ['Set the dimmer', false, false, true],
  ma3_set_fader: ['Set executor faders', false, false, true],
  ma3_set_macro_line: ['Set a macro line', false, true, true],
  ma3_setup_status: ['Show the setup checklist', true, false, true],
  ma3_store_cue: ['Store a cue', false, true, false],
};

/** The eleven reads of the console and the exports folder. */
export const READ_TOOLS = [
  'ma3_inspect_macro',
  'ma3_list_sequences',
  'ma3_list_cues',
  'ma3_get_selection',
  'ma3_get_object',
  'ma3_get_props',
  'ma3_list_presets',
  'ma3_get_patch',
  'ma3_get_programmer',
  'ma3_read_export',
  'ma3_read_xml_file',
];

/** The eleven tools that send command lines to the console: each takes `preview`. */
export const WRITE_TOOLS = [
  'ma3_cmd',
  'ma3_select',
  'ma3_clear',
  'ma3_set_dimmer',
  'ma3_set_attribute',
  'ma3_edit_macro',
  'ma3_set_macro_line',
  'ma3_store_cue',
  'ma3_set_cue_property',
  'ma3_playback',
  'ma3_set_fader',
];

/** The title and annotations a client must see for the tool `name`. */
export function expectedAnnotations(name) {
  const [title, readOnlyHint, destructiveHint, idempotentHint] = TOOL_FACTS[name];
  return { title, readOnlyHint, destructiveHint, idempotentHint, openWorldHint: false };
}

/** The shared option of the macro and cue tools. */
const VERIFY = {
  type: 'boolean',
  description:
    'Read the result back from the console and include it in the result (default true). Set ' +
    "false to skip the extra round-trip when you don't need confirmation.",
};

/** The confirm option of the tools that store command lines for the console to run later. */
const CONFIRM_STORED = {
  type: 'boolean',
  description:
    "Must be true when a command line stored here holds a word Tessaly does not send unasked (Delete, Copy, Oops, /Overwrite, …): it runs later, without asking. Only true confirms; a value other than true or false is refused.",
};

/** The option every write tool has last. */
const PREVIEW = {
  type: 'boolean',
  description:
    "true: answer with the exact command lines this call would send and whether each may be sent " +
    "(the guard's verdict, read-only mode), sending nothing and asking the console nothing. " +
    'Default false.',
};

function tool(name, description, properties = {}, required = []) {
  if (WRITE_TOOLS.includes(name)) properties = { ...properties, preview: PREVIEW };
  return {
    name,
    description,
    title: TOOL_FACTS[name][0],
    inputSchema: { type: 'object', properties, required },
    annotations: expectedAnnotations(name),
  };
}

export const EXPECTED_TOOLS = [
  tool('ma3_clear', 'Press Clear once (clears the current selection/values in the programmer).'),
  tool(
    'ma3_cmd',
    "ESCAPE HATCH — raw command line, for operations no other tool covers. Prefer the named tool when one exists: it validates the arguments and reads the result back. The batch is checked first, and nothing is sent unless every line passes: a line goes out without confirm=true only when every word outside double quotes is one Tessaly sends unasked (selecting and addressing objects, Go+/Go-/Goto/Top/Pause/Off, values with At/Thru/Full, Clear, Label, Set of a plain property, Store that creates or merges). Any other word needs confirm=true: Delete, Copy, Assign, Oops, NewShow, Lua, /Overwrite, a shortcut Tessaly does not know, or such a command stored into a Command or KeyCmd property; the refusal names the word. Put names and property values in double quotes. Each command is one line without control characters.",
    {
      commands: {
        type: 'array',
        description: 'Ordered grandMA3 command-line strings.',
        items: { type: 'string' },
        minItems: 1,
      },
      confirm: {
        type: 'boolean',
        description:
          "Must be true for a line with a word Tessaly does not send unasked (the refusal names it). Only true confirms; a value other than true or false is refused.",
      },
    },
    ['commands'],
  ),
  tool(
    'ma3_playback',
    'Drive one or more executors: go (Go+), back (Go-), off (release), or goto a specific cue. Pass ' +
      'multiple actions to batch control several executors in one call.',
    {
      actions: {
        type: 'array',
        description: 'One or more playback actions.',
        minItems: 1,
        items: {
          type: 'object',
          properties: {
            action: {
              type: 'string',
              description: 'Playback action.',
              enum: ['go', 'back', 'off', 'goto'],
            },
            executor: {
              type: ['string', 'number'],
              description: "Executor: 201 (executor 201 of the current page) or \"2.201\" as a text (executor 201 of page 2, sent as Page 2.201). Not \"Executor 2.1\", which the console reads as child 1 of executor 2.",
            },
            cue: {
              type: 'number',
              exclusiveMinimum: 0,
              description:
                'Cue number \u2014 required when action=goto. Point cues keep their fraction (2.5).',
            },
          },
          required: ['action', 'executor'],
        },
      },
    },
    ['actions'],
  ),
  tool(
    'ma3_select',
    'Select objects by typing a range. spec is raw MA3 range syntax, e.g. "1 Thru 10 + 15 - 5".',
    {
      type: {
        type: 'string',
        description: 'Object collection to select from.',
        enum: ['Fixture', 'Channel', 'Group'],
      },
      spec: { type: 'string', description: 'Range, e.g. "1 Thru 10 + 15". No ";" or double quotes.' },
    },
    ['type', 'spec'],
  ),
  tool(
    'ma3_set_attribute',
    'Set a named attribute (e.g. "Pan", "Tilt", "Zoom") of the current selection to a value. ' +
      'Optionally pass a selection: it goes out with the value as one command line, so a ' +
      'selection the console cannot resolve changes nothing.',
    {
      attribute: { type: 'string', description: 'Attribute name, e.g. "Pan".' },
      value: { type: ['number', 'string'], description: 'Value, e.g. 45.' },
      selection: {
        type: ['string', 'number'],
        description: 'Optional selection to apply first. No ";" or double quotes.',
      },
    },
    ['attribute', 'value'],
  ),
  tool(
    'ma3_set_dimmer',
    'Set the dimmer of the current selection to a 0-100 value, or "Full"/"Off". Optionally pass a ' +
      'selection (e.g. "Fixture 1 Thru 10"): it goes out with the value as one command line, so a ' +
      'selection the console cannot resolve changes nothing.',
    {
      value: { type: ['number', 'string'], description: '0-100, or Full/Off.' },
      selection: {
        type: ['string', 'number'],
        description: 'Optional selection to apply first, e.g. "Group 2". No ";" or double quotes.',
      },
    },
    ['value'],
  ),
  tool(
    'ma3_set_fader',
    'Set one or more executor master faders to a 0-100 value. Pass multiple items to batch.',
    {
      items: {
        type: 'array',
        description: 'One or more fader assignments.',
        minItems: 1,
        items: {
          type: 'object',
          properties: {
            executor: {
              type: ['string', 'number'],
              description: "Executor: 201 (current page) or \"2.201\" as a text (executor 201 of page 2).",
            },
            value: { type: 'number', description: '0-100 fader level.' },
          },
          required: ['executor', 'value'],
        },
      },
    },
    ['items'],
  ),

  // Macro and cue tools: each ends with the shared verify option.
  tool(
    'ma3_edit_macro',
    'Create the macro (if needed) and write its command lines in order. Each line gets a Command ' +
      'and optional Wait (e.g. number, "Go", "Follow"). Set createLines=false if the lines already ' +
      'exist and you only want to overwrite their Command/Wait. Omit lines to just create/label an ' +
      'empty macro. A destructive line command needs confirm=true.',
    {
      macro: { type: 'integer', description: 'Macro pool number.', minimum: 1 },
      name: { type: 'string', description: "Optional macro name, without any of \\ \" $ & * ? , . ; ^ { | } ~ '." },
      lines: {
        type: 'array',
        description: 'Ordered macro lines.',
        items: {
          type: 'object',
          properties: {
            command: {
              type: 'string',
              description:
                "Command-line text for this macro line. One line; its quotes are stored as single quotes (\"Label Group 1 'Front'\"), so use one kind only, in pairs.",
            },
            wait: { type: ['number', 'string'], description: 'e.g. 2, "Go", "Follow".' },
          },
          required: ['command'],
        },
      },
      createLines: {
        type: 'boolean',
        description: 'Insert new lines first (default true). False = edit existing lines only.',
      },
      confirm: CONFIRM_STORED,
      verify: VERIFY,
    },
    ['macro'],
  ),
  tool(
    'ma3_set_macro_line',
    'Set the Command (and optional Wait) of a single existing macro line. Fully reliable for ' +
      'editing existing lines. A destructive command needs confirm=true.',
    {
      macro: { type: 'integer', description: 'Macro pool number.', minimum: 1 },
      line: { type: 'integer', description: 'Line number within the macro (1-based).', minimum: 1 },
      command: {
        type: 'string',
        description:
          "New command-line text for the line. One line; its quotes are stored as single quotes, so use one kind only, in pairs; an empty text clears the line.",
      },
      wait: { type: ['number', 'string'], description: 'Optional wait, e.g. "Go".' },
      confirm: CONFIRM_STORED,
      verify: VERIFY,
    },
    ['macro', 'line', 'command'],
  ),
  tool(
    'ma3_store_cue',
    'Store the programmer into a cue. mode: new (fresh cue; needs sequence: Tessaly first asks ' +
      'the console and refuses, sending nothing, when the cue exists), merge (merge into ' +
      'existing), overwrite (replace content \u2014 destructive, needs confirm=true). Optionally ' +
      'target a sequence and/or name the cue.',
    {
      cue: {
        type: 'number',
        exclusiveMinimum: 0,
        description: "Cue number from 0.001 to 9999.999; point cues keep their fraction (2.5), at most three decimals.",
      },
      sequence: {
        type: 'integer',
        description: 'Target sequence (default: selected; required for mode new).',
        minimum: 1,
      },
      name: { type: 'string', description: "Optional cue name, without any of \\ \" $ & * ? , . ; ^ { | } ~ '." },
      mode: { type: 'string', description: 'Default: new.', enum: ['new', 'merge', 'overwrite'] },
      confirm: {
        type: 'boolean',
        description:
          'Required true when mode=overwrite. Only true confirms; a value other than true or ' +
          'false is refused.',
      },
      verify: VERIFY,
    },
    ['cue'],
  ),
  tool(
    'ma3_set_cue_property',
    'Set properties on one or more cues. Common properties: "Name", "TrigType" ' +
      '("Go"/"Time"/"Follow"/"Sound"), "TrigTime", "CueFade", "CueDelay", and "Command" \u2014 the ' +
      'command line that fires when the cue executes (e.g. "Go+ Executor 5"; the sequence needs ' +
      '"Command Enable" on for it to run; a destructive one needs confirm=true). Pass multiple ' +
      'items to batch-set properties across several cues in one call.',
    {
      items: {
        type: 'array',
        description: 'One or more cue property assignments.',
        minItems: 1,
        items: {
          type: 'object',
          properties: {
            cue: {
              type: 'number',
              exclusiveMinimum: 0,
              description: 'Cue number; point cues keep their fraction (2.5).',
            },
            property: { type: 'string', description: 'Property name, e.g. "TrigType".' },
            value: {
              type: ['string', 'number', 'boolean'],
              description: "Property value. Text: one line, double quotes only in pairs; a Command's quotes are stored as single quotes (one kind only); a Name without any of \\ \" $ & * ? , . ; ^ { | } ~ '.",
            },
            sequence: {
              type: 'integer',
              minimum: 1,
              description: 'Target sequence (default: selected).',
            },
          },
          required: ['cue', 'property', 'value'],
        },
      },
      confirm: CONFIRM_STORED,
      verify: VERIFY,
    },
    ['items'],
  ),

  // Read tools.
  tool(
    'ma3_inspect_macro',
    "Read a macro's lines back from the console: each line's Command and Wait. Use this to verify " +
      'a macro after creating/editing it.',
    { macro: { type: 'integer', description: 'Macro pool number.', minimum: 1 } },
    ['macro'],
  ),
  tool('ma3_list_sequences', 'List all sequences with their number, name, and cue count.'),
  tool(
    'ma3_list_cues',
    'Read cues of a sequence: number, name, trigger (TrigType/TrigTime), and command cell. Lists ' +
      'the whole sequence, or pass cues to read back only those.',
    {
      sequence: { type: 'integer', description: 'Sequence number.', minimum: 1 },
      cues: {
        type: 'array',
        description: 'Cue numbers to read (default: all cues in the sequence).',
        items: { type: 'number' },
      },
    },
    ['sequence'],
  ),
  tool('ma3_get_selection', 'Read the current programmer fixture selection (index, name, FID).'),
  tool(
    'ma3_get_object',
    'Generic inspector for any address (e.g. "Macro 5", "Sequence 3 Cue 2", "Group 1"): returns ' +
      'class, name, address, and immediate children. Useful for exploring the show.',
    { address: { type: 'string', description: 'Command-line address, e.g. "Sequence 3 Cue 2".' } },
    ['address'],
  ),
  tool(
    'ma3_get_props',
    'Read the same named properties from one or more object addresses in a single round-trip ' +
      '\u2014 e.g. addresses ["Macro 5.1"], properties ["Command","Wait"]. Pass every address you ' +
      'need at once (all macros, all cues) rather than calling this repeatedly.',
    {
      addresses: {
        type: 'array',
        description: 'Object addresses to query.',
        minItems: 1,
        items: { type: 'string' },
      },
      properties: {
        type: 'array',
        description: 'Property names to read from each object.',
        minItems: 1,
        items: { type: 'string' },
      },
    },
    ['addresses', 'properties'],
  ),
  tool(
    'ma3_list_presets',
    'Without a pool: list all preset pools (number + feature name, e.g. 4 = Color). With a pool ' +
      "number: list that pool's presets (number + name).",
    {
      pool: { type: 'integer', description: 'Preset pool number (e.g. 4 = Color).', minimum: 1 },
    },
  ),
  tool(
    'ma3_get_patch',
    'List patched fixtures with FID, CID, name, fixture type, mode, and patch address ' +
      '("universe.address"). Large shows: use limit to cap the count.',
    {
      limit: {
        type: 'integer',
        description: 'Max fixtures to return (default 1000).',
        minimum: 1,
      },
    },
  ),
  tool(
    'ma3_get_programmer',
    'Read current programmer values (normalized %) for the SELECTED fixtures. Pass attribute names ' +
      'to read (default: Dimmer, Pan, Tilt, ColorRGB_R/G/B). Only active attributes appear.',
    {
      attributes: {
        type: 'array',
        description:
          'Attribute names, e.g. ["Dimmer","Pan","Tilt"]. Default common set if omitted.',
        items: { type: 'string' },
      },
    },
  ),

  // Exports and reports.
  tool(
    'ma3_report',
    'Generate show documentation from live read-back and SAVE IT TO DISK as two files in the ' +
      'exports folder: a .md summary (the analysis, plus a sample of the rows) and a .csv holding ' +
      'every row \u2014 which opens in a spreadsheet and is the cheaper of the two to grep. Reports: ' +
      'a cue list for a sequence, a patch sheet, a show overview, or a table built from an exported ' +
      'XML (kind=xml). The result is a digest \u2014 statistics and the first rows \u2014 never the ' +
      'whole report, which can run to thousands of rows. The statistics usually answer the question ' +
      "outright; when they don't, pull what you need out of the .csv with ma3_read_export.",
    {
      kind: {
        type: 'string',
        description: 'Report to generate.',
        enum: ['cuelist', 'patch', 'show', 'xml'],
      },
      sequence: {
        type: 'integer',
        description: 'Sequence number \u2014 required for kind=cuelist.',
        minimum: 1,
      },
      limit: {
        type: 'integer',
        description: 'Max fixtures for kind=patch (default 1000).',
        minimum: 1,
      },
      filename: {
        type: 'string',
        description: 'kind=xml: the exported XML to build the report from, e.g. "sequence-1.xml".',
      },
      element: {
        type: 'string',
        description:
          'kind=xml: XML element to tabulate, e.g. "Cue". Omit to list the elements the file ' +
          'contains.',
      },
    },
    ['kind'],
  ),
  tool(
    'ma3_read_export',
    'Read a file back out of the exports folder (reports from ma3_report, XML from ' +
      'ma3_export_xml). Omit filename to list what is there. Slice with rows and filter with grep ' +
      'so only the lines you actually need enter the context \u2014 reading a whole patch sheet ' +
      'costs far more than grepping it for the fixture type you care about.',
    {
      filename: {
        type: 'string',
        description: 'File in the exports folder, e.g. "patch.md". Omit to list the folder.',
      },
      rows: {
        type: 'string',
        description: 'Line range, 1-based and inclusive: "11-60", "200-" (to the end), or "42".',
      },
      grep: {
        type: 'string',
        description: 'Return only lines matching this regular expression (case-insensitive).',
      },
      maxBytes: {
        type: 'integer',
        description: 'Cap the returned text (default 50000).',
        minimum: 1,
      },
    },
  ),
  tool(
    'ma3_export_xml',
    'Export any object (e.g. "Sequence 1", "Macro 5", "Group 1") to full-fidelity MA3 XML via the ' +
      'plugin, then parse it. Returns the parsed structure and the saved file path. Use for ' +
      'complete show documentation beyond the summarized read tools.',
    {
      address: { type: 'string', description: 'Object address, e.g. "Sequence 1".' },
      filename: { type: 'string', description: "Override the export filename (default derived), without any of \\ \" $ * ? ^ | / : < > `." },
    },
    ['address'],
  ),
  tool(
    'ma3_read_xml_file',
    'Drill into a previously exported MA3 XML file. Give a dot-separated element path (e.g. ' +
      '"GMA3File.ShowData.Sequence") to return just that subtree as JSON, so a large export does ' +
      'not blow the tool-result limit. Omit path to see what the file contains. To tabulate ' +
      'repeated elements instead (every Cue, every Fixture), prefer ma3_report(kind="xml").',
    {
      filename: {
        type: 'string',
        description: 'Filename in the exports folder (e.g. "sequence-1.xml").',
      },
      path: {
        type: 'string',
        description:
          'Dot-separated element path from the root, e.g. "GMA3File.ShowData.Sequence". Omit to ' +
          'list the elements the file contains.',
      },
      maxBytes: {
        type: 'integer',
        description: 'Truncate the JSON output to this many bytes (default 100000).',
        minimum: 1,
      },
    },
    ['filename'],
  ),
  tool(
    'ma3_setup_status',
    'Show the setup checklist: whether the console plugin is installed and current, whether ' +
      'grandMA3 onPC runs and answers (a ping of the plugin, up to 5 s), and the next step in ' +
      'words. Call this first when a read times out.',
  ),
  tool(
    'ma3_install_plugin',
    "Copy Tessaly's console plugin (Tessaly.lua, Tessaly.xml) into grandMA3 onPC's plugin " +
      'library on this computer, replacing older copies, and say what to do in the console ' +
      'afterwards (OSC input, loading the plugin). Needs confirm: true. Allowed in read-only mode: ' +
      "the library's files change no show until the user imports them.",
    {
      confirm: {
        type: 'boolean',
        description: "Must be true: the plugin files in the console's library are written.",
      },
    },
    ['confirm'],
  ),
].sort((a, b) => Buffer.compare(Buffer.from(a.name), Buffer.from(b.name)));

export const EXPECTED_TOOL_NAMES = EXPECTED_TOOLS.map((t) => t.name);

/** The capabilities the server announces, in both eras; no resource subscriptions. */
export const EXPECTED_CAPABILITIES = {
  tools: { listChanged: true },
  resources: { subscribe: false, listChanged: false },
};

/** The resource list as a client must receive it: sorted by name. */
export const EXPECTED_RESOURCES = [
  {
    uri: 'ma3://selection',
    name: 'Current selection',
    description: 'Live programmer fixture selection.',
    mimeType: 'application/json',
  },
  {
    uri: 'ma3://patch',
    name: 'Patch',
    description: 'Patched fixtures (FID/name/type/mode/address).',
    mimeType: 'application/json',
  },
  {
    uri: 'ma3://presets',
    name: 'Preset pools',
    description: 'All preset pools (number + feature name).',
    mimeType: 'application/json',
  },
  {
    uri: 'ma3://sequences',
    name: 'Sequences',
    description: 'All sequences with number, name, and cue count.',
    mimeType: 'application/json',
  },
];

/** The one resource template; it declares no MIME type. */
export const EXPECTED_RESOURCE_TEMPLATES = [
  {
    uriTemplate: 'ma3://sequence/{seq}/cues',
    name: 'Cues of a sequence',
    description: 'Cues of sequence {seq}: number, name, trigger, command.',
  },
];

/** The project's one version: the `project()` line of the top-level CMakeLists.txt. */
function projectVersion() {
  const cmake = readFileSync(new URL('../../../CMakeLists.txt', import.meta.url), 'utf8');
  const match = /^project\(tessaly VERSION ([0-9.]+)/m.exec(cmake);
  if (!match) throw new Error('CMakeLists.txt has no project(tessaly VERSION x.y.z) line');
  return match[1];
}

export const SERVER_INFO = { name: 'Tessaly', version: projectVersion() };

function findKey(value, key, where) {
  if (Array.isArray(value)) return value.flatMap((v, i) => findKey(v, key, `${where}[${i}]`));
  if (value === null || typeof value !== 'object') return [];
  return Object.entries(value).flatMap(([k, v]) => [
    ...(k === key ? [`${where}.${k}`] : []),
    ...findKey(v, key, `${where}.${k}`),
  ]);
}

/**
 * Checks a received tool list: sorted by name in byte order without duplicates; every tool with
 * exactly name, title, description, inputSchema and its annotations (TOOL_FACTS), an object schema whose
 * "properties" and "required" are always present, and no "default" keyword anywhere; and each tool
 * of EXPECTED_TOOLS present exactly as expected: the 26 tools and no other.
 */
export function checkToolList(assert, tools) {
  const names = tools.map((t) => t.name);
  const sorted = [...names].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  assert.deepEqual(names, sorted, 'tools sorted by name');
  assert.equal(new Set(names).size, names.length, 'tool names are unique');
  for (const t of tools) {
    assert.deepEqual(
      Object.keys(t).sort(),
      ['annotations', 'description', 'inputSchema', 'name', 'title'],
      t.name,
    );
    assert.deepEqual(t.annotations, expectedAnnotations(t.name), t.name);
    assert.equal(t.inputSchema.type, 'object', t.name);
    assert.equal(typeof t.inputSchema.properties, 'object', t.name);
    assert.ok(Array.isArray(t.inputSchema.required), `${t.name}: "required" present`);
    for (const r of t.inputSchema.required)
      assert.ok(r in t.inputSchema.properties, `${t.name}: ${r}`);
    assert.deepEqual(findKey(t.inputSchema, 'default', t.name), [], 'no "default" keyword');
  }
  assert.deepEqual(names, EXPECTED_TOOL_NAMES, 'exactly the 26 tools');
  assert.deepEqual([names.length, names[0], names.at(-1)], [26, 'ma3_clear', 'ma3_store_cue']);
  for (const expected of EXPECTED_TOOLS) {
    assert.deepEqual(
      tools.find((t) => t.name === expected.name),
      expected,
    );
  }
}
