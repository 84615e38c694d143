// Runs axe-core over survey pages in Debian's Chromium and fails on any violation of the WCAG
// 2.0, 2.1 and 2.2 rules of levels A and AA.
//
//   node check_pages.mjs [--chromium PATH] FOLDER|PAGE.html...
//
// A folder stands for every *.html in it. Every page is checked as loaded; a page for answering
// (one with a Submit button) is checked again after Submit was clicked with nothing answered,
// when it marks each question as unanswered and moves the focus to the first one. One line per
// page and state gives the number of violations, followed by each violation's rule, impact, help
// text and the elements it found. Exits 1 when any violation was found or any page did not load
// or its own script did not run, 2 for wrong arguments.
//
// The browser runs headless in the survey window's view size, with nothing that reaches the
// network. Each page runs under its own Content-Security-Policy, which allows no script or style
// but the page's own: axe-core comes in through the browser's debugging protocol, which the policy
// does not govern, and the page's own script and stylesheet must have run and applied under it.
// The form posts to the viewer's quorell-post: scheme, which only the viewer serves; here the
// checker takes the post in its place, so the page stays where it is. Every request but the page
// itself is refused.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

import puppeteer from 'puppeteer-core';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const axeVersion = require('axe-core/package.json').version;

const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];
// The survey window's view (ui/): what the page has to fit.
const VIEWPORT = { width: 798, height: 771 };
const STEP_TIMEOUT_MS = 15000;

function usage() {
  console.error('usage: node check_pages.mjs [--chromium PATH] FOLDER|PAGE.html...');
  process.exit(2);
}

let chromium = '/usr/bin/chromium';
const inputs = [];
for (let i = 2; i < process.argv.length; ++i) {
  const arg = process.argv[i];
  if (arg === '--chromium') {
    if (i + 1 >= process.argv.length) usage();
    chromium = process.argv[++i];
  } else if (arg.startsWith('-')) {
    usage();
  } else {
    inputs.push(arg);
  }
}
if (inputs.length === 0) usage();

const pages = [];
for (const input of inputs) {
  if (fs.statSync(input, { throwIfNoEntry: false })?.isDirectory()) {
    for (const name of fs.readdirSync(input).sort()) {
      if (name.endsWith('.html')) pages.push(path.resolve(input, name));
    }
  } else {
    pages.push(path.resolve(input));
  }
}
if (pages.length === 0) {
  console.error(`no pages in ${inputs.join(' ')}`);
  process.exit(1);
}

async function runAxe(page) {
  return page.evaluate(async (tags) => {
    const results = await window.axe.run(document, {
      runOnly: { type: 'tag', values: tags },
      resultTypes: ['violations'],
    });
    return results.violations.map((violation) => ({
      id: violation.id,
      impact: violation.impact,
      help: violation.help,
      targets: violation.nodes.map((node) => node.target.join(' ')),
    }));
  }, TAGS);
}

// Waits for `condition` in the page, up to the step's deadline; a page that never gets there
// fails with `what` in its message.
async function waitFor(page, what, condition, ...args) {
  try {
    await page.waitForFunction(condition, { polling: 50 }, ...args);
  } catch (error) {
    throw new Error(`${what}: not within ${STEP_TIMEOUT_MS / 1000} s`);
  }
}

// A tab set up for the checks: axe-core and the checker's hooks in every document it opens, and
// nothing loaded but the page it was sent to.
async function openTab(browser) {
  const page = await browser.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  await page.evaluateOnNewDocument(axeSource);
  await page.evaluateOnNewDocument(() => {
    // The page's script first asks for its form, in both views: that call says it ran.
    const getElementById = Document.prototype.getElementById;
    Document.prototype.getElementById = function (id) {
      if (id === 'survey-form') window.__quorellPageScriptRan = true;
      return getElementById.call(this, id);
    };
    // The viewer's part: take the post, and note which action it carried.
    window.__quorellPosts = [];
    HTMLFormElement.prototype.submit = function () {
      window.__quorellPosts.push(new FormData(this).get('hidden_action'));
    };
  });
  const tab = { page, url: '', refused: [], errors: [] };
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.url() === tab.url) {
      request.continue();
    } else {
      tab.refused.push(request.url());
      request.abort('blockedbyclient');
    }
  });
  page.on('pageerror', (error) => tab.errors.push(String(error.message || error)));
  // A refused script or style (the page's policy) is reported on the console.
  page.on('console', (message) => {
    if (message.type() === 'error') tab.errors.push(message.text());
  });
  return tab;
}

// Checks one page in `tab`: the states it has, each with its violations. Throws when the page
// did not load or did not behave.
async function checkPage(tab, file) {
  const { page } = tab;
  tab.url = pathToFileURL(file).href;
  tab.refused.length = 0;
  tab.errors.length = 0;
  const states = [];
  await page.goto(tab.url, { waitUntil: 'load' });
  await waitFor(page, "the page's own script did not run",
                () => window.__quorellPageScriptRan === true);
  await waitFor(page, "the page's stylesheet did not apply (the browser's margin stayed)",
                () => getComputedStyle(document.body).marginTop === '0px');

  const submit = await page.$('#submit-button:not([hidden])');
  if (submit) {
    await waitFor(page, 'the answer counter stayed empty',
                  () => document.getElementById('progress').textContent.trim() !== '');
  }
  states.push({ state: 'loaded', violations: await runAxe(page) });

  if (submit) {
    const questions = await page.$$eval('fieldset.question[data-kind]', (list) => list.length);
    await submit.click();
    await waitFor(page, 'Submit did not post "some unanswered" once',
                  () => window.__quorellPosts.join() === '2');
    await waitFor(page, 'Submit did not mark every question with its hint',
                  (count) => document.querySelectorAll('fieldset.question.unanswered').length ===
                                 count &&
                             document.querySelectorAll('fieldset.question .question-hint')
                                     .length === count,
                  questions);
    await waitFor(page, 'Submit did not move the focus into the first question',
                  () => document.querySelector('fieldset.question.unanswered')
                            .contains(document.activeElement));
    if (page.url() !== tab.url) throw new Error(`Submit left the page for ${page.url()}`);
    states.push({ state: 'submit, nothing answered', violations: await runAxe(page) });
  }
  if (tab.errors.length > 0) throw new Error(`errors on the page: ${tab.errors.join('; ')}`);
  if (tab.refused.length > 0) throw new Error(`the page asked for ${tab.refused.join(' ')}`);
  return states;
}

function report(name, state, violations) {
  console.log(`${name} [${state}]: ${violations.length} violation` +
              (violations.length === 1 ? '' : 's'));
  for (const violation of violations) {
    console.log(`  ${violation.id} (${violation.impact}): ${violation.help}`);
    for (const target of violation.targets) console.log(`    ${target}`);
  }
}

const started = Date.now();
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorell-axe-'));
let browser;
let stateCount = 0;
let violationCount = 0;
const failures = [];
try {
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir,
    defaultViewport: VIEWPORT,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-dev-shm-usage',
    ],
    timeout: 60000,
    protocolTimeout: 60000,
  });
  const tab = await openTab(browser);
  for (const file of pages) {
    const name = path.basename(file);
    try {
      const states = await checkPage(tab, file);
      for (const { state, violations } of states) {
        report(name, state, violations);
        violationCount += violations.length;
      }
      stateCount += states.length;
    } catch (error) {
      console.log(`${name}: FAILED: ${error.message}`);
      failures.push(name);
    }
  }
} catch (error) {
  console.log(`the browser failed: ${error.message}`);
  failures.push('(browser)');
} finally {
  if (browser) await browser.close().catch(() => {});
  fs.rmSync(userDataDir, { recursive: true, force: true });
}

const seconds = ((Date.now() - started) / 1000).toFixed(1);
console.log(
  `axe-core ${axeVersion} (${TAGS.join(', ')}): ${pages.length} pages, ${stateCount} states, ` +
  `${violationCount} violations, ${failures.length} pages failed, ${seconds} s`);
if (failures.length > 0) console.log(`failed: ${failures.join(' ')}`);
process.exit(violationCount > 0 || failures.length > 0 ? 1 : 0);
