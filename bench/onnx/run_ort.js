// One tower in ONNX Runtime: node run_ort.js model.onnx vision|text threads passes
// Prints the median seconds of the passes after one warm-up pass.
const ort = require('onnxruntime-node');

async function main() {
  const [model, tower, threads, passes] = process.argv.slice(2);
  const session = await ort.InferenceSession.create(model, {
    intraOpNumThreads: Number(threads), interOpNumThreads: 1, executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  const feeds = tower === 'vision'
    ? {pixels: new ort.Tensor('float32', Float32Array.from({length: 256 * 768}, (_, i) => Math.sin(i)), [1, 256, 768])}
    : {ids: new ort.Tensor('int64', BigInt64Array.from({length: 64}, (_, i) => BigInt((i * 7919) % 4096)), [1, 64])};
  await session.run(feeds);
  const times = [];
  for (let i = 0; i < Number(passes); ++i) {
    const start = process.hrtime.bigint();
    await session.run(feeds);
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  times.sort((a, b) => a - b);
  console.log(times[Math.floor(times.length / 2)].toFixed(4));
}
main().catch((e) => { console.error(e); process.exit(1); });
