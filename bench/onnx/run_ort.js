// One tower in ONNX Runtime: node run_ort.js model.onnx vision|text threads passes
// Prints the median seconds of the passes after one warm-up pass.
// "node run_ort.js kernels" prints the version and the kernel width MLAS picks here.
const fs = require('fs');
const ort = require('onnxruntime-node');

function kernels() {
  const version = require('onnxruntime-node/package.json').version;
  const flags = (fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^flags\s*:(.*)$/m) || ['', ''])[1].split(/\s+/);
  // MLAS takes its AVX-512F kernels where the processor and the system's saved state allow them,
  // else AVX2 with FMA; no session option or variable caps them on x86.
  const width = flags.includes('avx512f') ? 'AVX-512F' : flags.includes('avx2') && flags.includes('fma') ? 'AVX2/FMA3' : 'SSE';
  console.log(`ONNX Runtime ${version} (onnxruntime-node): MLAS kernels chosen from CPUID: ${width} on this processor (no option caps them)`);
}

async function main() {
  if (process.argv[2] === 'kernels')
    return kernels();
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
