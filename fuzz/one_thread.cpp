// Every target's loops run on one thread. Each thread's comparisons go
// through libFuzzer's shared tables, so a loop spread over the pool ran some
// 30x slower than on one thread: a BMP announcing 84 million pixels took a
// minute and a half, and one like it passed the two-minute limit and read
// as a hang. Coverage from the pool's threads was never the unit's own
// either.
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Read by the engine when a loop first asks how many threads it has.
  setenv("OMP_NUM_THREADS", "1", 1);
  return 0;
}
