// ScriptRunnerExt.node with script files made by zento_encipher_script. The failure cases run in a
// child Node process each, so what the add-on writes to the standard streams can be read and a
// crash would show as a signal.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const bin = process.env.ZENTO_BIN_DIR;
const addon = path.join(bin, 'ScriptRunnerExt.node');
let folder;

function encipher(source, name, into = folder) {
  const plain = path.join(folder, `${name}.plain`);
  fs.writeFileSync(plain, source);
  const file = path.join(into, name);
  execFileSync(path.join(bin, 'zento_encipher_script'), [plain, file]);
  return file;
}

// Runs code in a child Node with `runner` loaded; what it printed and how it ended.
function inChild(code) {
  const script = `const runner = require(${JSON.stringify(addon)});
    try { const value = (() => { ${code} })(); console.log('RESULT returned ' + JSON.stringify(value)); }
    catch (error) { console.log('RESULT threw ' + error.message); }`;
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 20000 });
  assert.equal(run.signal, null, `the process was killed: ${run.stderr}`);
  assert.equal(run.status, 0, run.stderr);
  return { result: run.stdout.match(/^RESULT (.*)$/m)?.[1], stdout: run.stdout, stderr: run.stderr };
}

before(() => { folder = fs.mkdtempSync(path.join(os.tmpdir(), 'script-runner-')); });
after(() => fs.rmSync(folder, { recursive: true, force: true }));

test('an enciphered script runs with the receiver and arguments in order and requires through them', () => {
  const file = encipher(`
    const joined = require('node:path').join('a', 'b');
    module.exports = { receiver: this, exports, hasRequire: typeof require, filename: __filename,
                       dirname: __dirname, joined, label: 'Grüße, 会议' };`, 'startup.dat');
  const exportsObject = {};
  const moduleObject = {};
  const receiver = { name: 'receiver' };
  const returned = require(addon).RunFile(file, 'the dirname', exportsObject, require, moduleObject, 'unused',
    receiver);
  assert.equal(returned, undefined);
  const seen = moduleObject.exports;
  assert.equal(seen.receiver, receiver);
  assert.equal(seen.exports, exportsObject);
  assert.equal(seen.hasRequire, 'function');
  assert.equal(seen.filename, file);
  assert.equal(seen.dirname, 'the dirname');
  assert.equal(seen.joined, path.join('a', 'b'));
  assert.equal(seen.label, 'Grüße, 会议');
});

test('the key follows the file name, not its folder', () => {
  fs.mkdirSync(path.join(folder, 'elsewhere'));
  const file = encipher('module.exports = 42;', 'moved.dat', path.join(folder, 'elsewhere'));
  const moduleObject = {};
  require(addon).RunFile(file, '', {}, require, moduleObject, undefined, undefined);
  assert.equal(moduleObject.exports, 42);
});

test('GetDbKey gives 16 characters, the same for a text and another for another text', () => {
  const { GetDbKey } = require(addon);
  const key = GetDbKey('user-1042', require);
  assert.equal(key.length, 16);
  assert.equal(GetDbKey('user-1042', require), key);
  for (const other of ['user-1043', '', 'User-1042', '用户']) assert.notEqual(GetDbKey(other, require), key, other);
});

test('failures are written out, the exception reaches the caller, the process goes on', () => {
  const renamed = path.join(folder, 'renamed.dat');
  fs.copyFileSync(encipher('module.exports = 1;', 'original.dat'), renamed);
  const cases = [
    { name: 'missing file', code: `return runner.RunFile(${JSON.stringify(path.join(folder, 'absent.dat'))}, '', {}, require, {})`,
      threw: true, stderr: /napi_call_function error:/ },
    // Another key fails the padding check, or (rarely, by the key material) gives text that does not compile.
    { name: 'enciphered for another name', code: `return runner.RunFile(${JSON.stringify(renamed)}, '', {}, require, {})`,
      threw: true, stderr: /napi_call_function error:|run script error:/ },
    { name: 'script that throws', code: `return runner.RunFile(${JSON.stringify(encipher("throw new Error('boom in script');", 'throws.dat'))}, '', {}, require, {})`,
      threw: /boom in script/, stderr: /napi_call_function error:/ },
    { name: 'script that does not compile', code: `return runner.RunFile(${JSON.stringify(encipher('}{ not javascript', 'broken.dat'))}, '', {}, require, {})`,
      threw: true, stdout: /^exec script:\(function \(exports, require, module, __filename, __dirname\) \{\}\{ not javascript\n\}\);$/m,
      stderr: /run script error:/ },
    { name: 'require that is no function', code: "return runner.GetDbKey('text', 42)",
      threw: true, stderr: /napi_call_function error:/ },
    { name: 'no arguments at all', code: 'return runner.RunFile()', threw: true },
  ];
  for (const c of cases) {
    const { result, stdout, stderr } = inChild(c.code);
    assert.match(result ?? '', /^threw /, `${c.name}: ${result}`);
    if (c.threw instanceof RegExp) assert.match(result, c.threw, c.name);
    if (c.stdout) assert.match(stdout, c.stdout, c.name);
    if (c.stderr) assert.match(stderr, c.stderr, c.name);
  }
});
