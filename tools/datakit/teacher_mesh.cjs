// Landmark teacher for the face data kit: the 478-point face mesh of a
// JavaScript face library run under Node with its WebAssembly backend.
// Only its models are used (read from disk); nothing of it enters the library.
//
//   node teacher_mesh.cjs HUMAN_DIR WASM_DIR < list > out.jsonl
//
// HUMAN_DIR is the unpacked package (its dist/ and models/), WASM_DIR the
// folder holding the backend's .wasm files. Input lines: PATH of a binary PPM
// (P6). Output, one JSON object per line:
//   {"image":PATH,"width":W,"height":H,"ms":T,"faces":[{"box":[l,t,r,b],
//    "score":S,"mesh":[x0,y0,...,x477,y477]}]}
// With a third argument `--depth` each face also carries "depth":[z0,...,z477]: the mesh model's
// depth per point in image pixels (the model gives it in the units of its input crop; the
// library scales x and y from the crop to the image but truncates z unscaled, so a copy of its
// bundle with that one expression changed is loaded instead: z times the crop's scale, as x).

'use strict';

const fs = require('fs');
const path = require('path');
const readline = require('readline');

const humanDir = path.resolve(process.argv[2]);
const wasmDir = path.resolve(process.argv[3]);

// Model files are fetched by URL; serve file:// URLs (and plain paths) from disk.
const netFetch = globalThis.fetch;
globalThis.fetch = async (url, init) => {
  const u = typeof url === 'string' ? url : url.url;
  if (u.startsWith('file://') || u.startsWith('/')) {
    const p = u.startsWith('file://') ? u.slice(7) : u;
    const buf = fs.readFileSync(p);
    return new Response(buf, { status: 200, headers: { 'content-type': p.endsWith('.json') ? 'application/json' : 'application/octet-stream' } });
  }
  return netFetch(url, init);
};

function readPpm(p) {
  const b = fs.readFileSync(p);
  let pos = 0;
  const tok = () => {
    while (pos < b.length) {
      const c = b[pos];
      if (c === 35) { while (pos < b.length && b[pos] !== 10) pos++; } else if (c === 32 || c === 10 || c === 13 || c === 9) pos++; else break;
    }
    const s = pos;
    while (pos < b.length && ![32, 10, 13, 9].includes(b[pos])) pos++;
    return b.toString('latin1', s, pos);
  };
  if (tok() !== 'P6') throw new Error('not a P6 PPM');
  const w = parseInt(tok(), 10); const h = parseInt(tok(), 10); const mx = parseInt(tok(), 10);
  if (!(w > 0 && h > 0 && mx === 255)) throw new Error('bad PPM header');
  pos++;
  if (b.length - pos < w * h * 3) throw new Error('short PPM');
  return { w, h, data: b.subarray(pos, pos + w * h * 3) };
}

const DEPTH_FROM = 'return c.map(x=>[Math.trunc(x[0]+y[0]),Math.trunc(x[1]+y[1]),Math.trunc(x[2]||0)])';
const DEPTH_TO = 'return c.map(x=>[Math.trunc(x[0]+y[0]),Math.trunc(x[1]+y[1]),Math.round((x[2]||0)*s[0]/r*10)/10])';

function loadHuman(depth) {
  const orig = path.join(humanDir, 'dist', 'human.node-wasm.js');
  if (!depth) return require(orig);
  const src = fs.readFileSync(orig, 'latin1');
  if (src.split(DEPTH_FROM).length !== 2) throw new Error('the mesh bundle is not the expected version (depth scaling)');
  const patched = path.join(humanDir, 'dist', 'human.node-wasm.depth.js');
  fs.writeFileSync(patched, src.replace(DEPTH_FROM, DEPTH_TO), 'latin1');
  return require(patched);
}

async function main() {
  const depth = process.argv[4] === '--depth';
  const H = loadHuman(depth);
  const config = {
    backend: 'wasm',
    wasmPath: wasmDir + '/',
    modelBasePath: 'file://' + path.join(humanDir, 'models') + '/',
    debug: false,
    async: false,
    cacheSensitivity: 0,
    filter: { enabled: false },
    face: {
      enabled: true,
      detector: { rotation: true, maxDetected: 30, minConfidence: 0.3, return: false },
      mesh: { enabled: true },
      iris: { enabled: true },
      attention: { enabled: false },
      description: { enabled: false },
      emotion: { enabled: false },
      antispoof: { enabled: false },
      liveness: { enabled: false },
    },
    body: { enabled: false },
    hand: { enabled: false },
    object: { enabled: false },
    gesture: { enabled: false },
    segmentation: { enabled: false },
  };
  const human = new H.Human(config);
  const tf = human.tf || require(require.resolve('@tensorflow/tfjs-core', { paths: [humanDir] }));
  await human.load();
  await human.warmup().catch(() => {});
  const rl = readline.createInterface({ input: process.stdin });
  for await (const line of rl) {
    const p = line.trim().split(/\s+/)[0];
    if (!p) continue;
    let img;
    try { img = readPpm(p); } catch (e) { console.log(JSON.stringify({ image: p, error: String(e.message) })); continue; }
    const t0 = Date.now();
    const tensor = tf.tensor(new Int32Array(img.data), [1, img.h, img.w, 3], 'int32');
    const res = await human.detect(tensor);
    tf.dispose(tensor);
    const faces = (res.face || []).filter((f) => f.mesh && f.mesh.length >= 468).map((f) => ({
      box: [Math.round(f.box[0]), Math.round(f.box[1]), Math.round(f.box[0] + f.box[2] - 1), Math.round(f.box[1] + f.box[3] - 1)],
      score: Math.round((f.faceScore || f.score || 0) * 1000) / 1000,
      mesh: f.mesh.flatMap((m) => [Math.round(m[0] * 10) / 10, Math.round(m[1] * 10) / 10]),
      ...(depth ? { depth: f.mesh.map((m) => m[2] || 0) } : {}),
    }));
    console.log(JSON.stringify({ image: p, width: img.w, height: img.h, ms: Date.now() - t0, faces }));
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
