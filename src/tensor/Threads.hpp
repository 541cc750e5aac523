#pragma once

namespace orvalis::tensor {

// Threads of the OpenMP team that runs a model pass (the products and the row kernels): every
// core but one, so that one other busy thread, of this process or another, does not preempt a
// member the whole team then waits for. OMP_NUM_THREADS, when set, wins.
int modelThreadCount();

// Sets the calling thread's OpenMP team (and so OpenBLAS's) to modelThreadCount() threads.
// Call it on the thread that runs the model, before its first pass.
void useModelThreads();

}  // namespace orvalis::tensor
