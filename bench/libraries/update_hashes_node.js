// The lookups `zolva libraries update-hashes` makes, done by node: every
// registry entry of a package-lock.json asked for its version document at
// BASE/javascript/NAME/VERSION, 100 at a time over one keep-alive agent of
// 100 sockets, each integrity set from the answer, the file written back.
// Trusts SSL_CERT_FILE over HTTPS, as zolva does.
//   node update_hashes_node.js package-lock.json https://127.0.0.1:PORT
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');

const [lockPath, base] = process.argv.slice(2);
const tls = base.startsWith('https:');
const agent = new (tls ? https : http).Agent({
  keepAlive: true,
  maxSockets: 100,
  ...(tls && process.env.SSL_CERT_FILE ? { ca: fs.readFileSync(process.env.SSL_CERT_FILE) } : {}),
});
const client = tls ? https : http;

const lock = JSON.parse(fs.readFileSync(lockPath, 'utf8'));
const entries = Object.entries(lock.packages || {}).filter(
  ([path, p]) => path.includes('node_modules/') && p.version && (p.resolved || '').startsWith('https://registry.npmjs.org/'));

function get(url) {
  return new Promise((resolve, reject) => {
    client.get(url, { agent }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject);
  });
}

async function worker(queue) {
  for (let next; (next = queue.pop());) {
    const [path, p] = next;
    const name = path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length);
    const res = await get(`${base}/javascript/${name}/${encodeURIComponent(p.version)}`);
    if (res.status !== 200) continue;
    const integrity = JSON.parse(res.body).dist?.integrity;
    if (integrity) p.integrity = integrity;
  }
}

(async () => {
  const queue = entries.slice().reverse();
  await Promise.all(Array.from({ length: 100 }, () => worker(queue)));
  fs.writeFileSync(lockPath, JSON.stringify(lock, null, 2) + '\n');
  agent.destroy();
})().catch((e) => { console.error(e); process.exit(1); });
