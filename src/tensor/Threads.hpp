#pragma once

namespace orvalis::tensor {

// Threads of the OpenMP team that runs a model pass (the products and the row kernels): one per
// core this process may use; OMP_NUM_THREADS, when set, wins. (Every core but one measured no
// faster beside a busy process once the team waits passively.)
int modelThreadCount();

// Sets the calling thread's OpenMP team (and so OpenBLAS's) to modelThreadCount() threads.
// Call it on the thread that runs the model, before its first pass.
void useModelThreads();

}  // namespace orvalis::tensor
