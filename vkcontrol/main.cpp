// Entry of the controller program. The full start-up sequence is being built;
// for now the program prints its version.
#include <cstdio>

int main() {
  std::printf("VkControl 0.1.0\n");
  return 0;
}
