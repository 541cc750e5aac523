#pragma once

namespace orvalis::tensor {

// Threads of the OpenMP team that runs a model pass (the products and the row kernels): the
// cores this process may use less a quarter of them (at least one); OMP_NUM_THREADS, when set,
// wins. (Beside one busy process, a team on every core measured 1.8 times slower, three
// quarters of the cores 1.05 times.)
int modelThreadCount();

// Sets the calling thread's OpenMP team (and so OpenBLAS's) to modelThreadCount() threads.
// Call it on the thread that runs the model, before its first pass.
void useModelThreads();

// For its lifetime, the calling thread's parallel loops (OpenBLAS's, Tesseract's) run on that
// thread alone; the setting before is restored after.
class SingleOpenMpThread {
public:
    SingleOpenMpThread();
    ~SingleOpenMpThread();
    SingleOpenMpThread(const SingleOpenMpThread &) = delete;
    SingleOpenMpThread &operator=(const SingleOpenMpThread &) = delete;

private:
    int before_;
};

}  // namespace orvalis::tensor
