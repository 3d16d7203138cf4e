// The tool list as a client must receive it, tool by tool, sorted by name in byte order.
// Each tool issue adds its tools here.

const ANNOTATIONS = {
  readOnlyHint: false,
  destructiveHint: true,
  idempotentHint: false,
  openWorldHint: true,
};

function tool(name, description, properties = {}, required = []) {
  return {
    name,
    description,
    inputSchema: { type: 'object', properties, required },
    annotations: { ...ANNOTATIONS },
  };
}

export const EXPECTED_TOOLS = [
  tool('ma3_clear', 'Press Clear once (clears the current selection/values in the programmer).'),
  tool(
    'ma3_cmd',
    'ESCAPE HATCH \u2014 raw command line, for operations no other tool covers. Prefer the named tool ' +
      'when one exists: it validates the arguments and reads the result back. The batch is validated ' +
      'first: if any command is destructive and confirm is not true, nothing is sent.',
    {
      commands: {
        type: 'array',
        description: 'Ordered grandMA3 command-line strings.',
        items: { type: 'string' },
        minItems: 1,
      },
      confirm: {
        type: 'boolean',
        description: 'Must be true for destructive commands (Delete/Remove/Overwrite).',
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
              type: 'string',
              description: 'Executor address, e.g. "201" or "2.1" (page.executor).',
            },
            cue: { type: 'number', description: 'Cue number \u2014 required when action=goto.' },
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
      spec: { type: 'string', description: 'Range, e.g. "1 Thru 10 + 15".' },
    },
    ['type', 'spec'],
  ),
  tool(
    'ma3_set_attribute',
    'Set a named attribute (e.g. "Pan", "Tilt", "Zoom") of the current selection to a value. ' +
      'Optionally pass a selection to select first.',
    {
      attribute: { type: 'string', description: 'Attribute name, e.g. "Pan".' },
      value: { description: 'Value, e.g. 45.' },
      selection: { type: 'string', description: 'Optional selection to apply first.' },
    },
    ['attribute', 'value'],
  ),
  tool(
    'ma3_set_dimmer',
    'Set the dimmer of the current selection to a 0-100 value, or "Full"/"Off". Optionally pass a ' +
      'selection (e.g. "Fixture 1 Thru 10") to select first.',
    {
      value: { description: '0-100, or Full/Off.' },
      selection: {
        type: 'string',
        description: 'Optional selection to apply first, e.g. "Group 2".',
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
            executor: { type: 'string', description: 'Executor address, e.g. "201" or "2.1".' },
            value: { type: 'number', description: '0-100 fader level.' },
          },
          required: ['executor', 'value'],
        },
      },
    },
    ['items'],
  ),
];

export const EXPECTED_TOOL_NAMES = EXPECTED_TOOLS.map((t) => t.name);

/** The capabilities the server announces, in both eras. */
export const EXPECTED_CAPABILITIES = {
  tools: { listChanged: true },
  resources: { subscribe: true, listChanged: false },
};

export const SERVER_INFO = { name: 'Tessaly', version: '0.7.0' };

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
 * exactly name, description, inputSchema and the four annotations, an object schema whose
 * "properties" and "required" are always present, and no "default" keyword anywhere; and each tool
 * of EXPECTED_TOOLS present exactly as expected. Tools of later issues may be in the list too.
 */
export function checkToolList(assert, tools) {
  const names = tools.map((t) => t.name);
  const sorted = [...names].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  assert.deepEqual(names, sorted, 'tools sorted by name');
  assert.equal(new Set(names).size, names.length, 'tool names are unique');
  for (const t of tools) {
    assert.deepEqual(
      Object.keys(t).sort(),
      ['annotations', 'description', 'inputSchema', 'name'],
      t.name,
    );
    assert.deepEqual(t.annotations, ANNOTATIONS, t.name);
    assert.equal(t.inputSchema.type, 'object', t.name);
    assert.equal(typeof t.inputSchema.properties, 'object', t.name);
    assert.ok(Array.isArray(t.inputSchema.required), `${t.name}: "required" present`);
    for (const r of t.inputSchema.required)
      assert.ok(r in t.inputSchema.properties, `${t.name}: ${r}`);
    assert.deepEqual(findKey(t.inputSchema, 'default', t.name), [], 'no "default" keyword');
  }
  for (const expected of EXPECTED_TOOLS) {
    assert.deepEqual(
      tools.find((t) => t.name === expected.name),
      expected,
    );
  }
}
