// tarn-release: makes, signs and checks releases.
#include <cstdio>

int main() {
  std::fputs("tarn-release: not built yet\n", stderr);
  return 1;
}
