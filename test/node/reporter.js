'use strict';

// Node's own report, without the thousands of lines of diagnostics that the engine prints.

const { Readable } = require('node:stream');
const { spec } = require('node:test/reporters');

async function* withoutStandardOutput(events) {
  for await (const event of events) if (event.type !== 'test:stdout') yield event;
}

module.exports = async function* report(events) {
  yield* Readable.from(withoutStandardOutput(events)).pipe(new spec());
};
