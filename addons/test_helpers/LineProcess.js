// A child process spoken to line by line: the test fixtures (zento_test_desktop, zento_test_xclient)
// answer each request with one line. Every wait has a deadline; close() ends the child's input,
// which ends the fixture.
'use strict';
const { spawn } = require('node:child_process');
const readline = require('node:readline');

class LineProcess {
  constructor(program, args = [], options = {}) {
    this.child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'], ...options });
    this.lines = [];
    this.waiters = [];
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    this.child.on('error', (error) => this.fail(error));
    this.child.on('exit', () => this.fail(new Error(`${program} ended`)));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const waiter = this.waiters.shift();
      if (waiter) waiter.resolve(line);
      else this.lines.push(line);
    });
  }

  fail(error) {
    this.failure = error;
    for (const waiter of this.waiters.splice(0)) waiter.reject(error);
  }

  nextLine(timeoutMs = 10000) {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    if (this.failure) return Promise.reject(this.failure);
    return new Promise((resolve, reject) => {
      const waiter = {
        resolve: (line) => { clearTimeout(timer); resolve(line); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`no answer within ${timeoutMs} ms`));
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  // Sends a request and returns the text after "ok"; throws on "error ...".
  async request(line) {
    this.child.stdin.write(`${line}\n`);
    const answer = await this.nextLine();
    if (answer !== 'ok' && !answer.startsWith('ok ')) throw new Error(`${line}: ${answer}`);
    return answer.slice(3);
  }

  async close(timeoutMs = 10000) {
    this.child.stdin.end();
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const timer = setTimeout(() => this.child.kill('SIGKILL'), timeoutMs);
    await this.exited;
    clearTimeout(timer);
  }
}

module.exports = { LineProcess };
