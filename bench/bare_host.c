/* The yardstick of the start-up bench: a native-messaging host that does only
   what every host must, read one frame and write a fixed reply. */
#include <stdint.h>
#include <unistd.h>

static int readFull(unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = read(STDIN_FILENO, data, size);
    if (n <= 0) return -1;
    data += n;
    size -= (size_t)n;
  }
  return 0;
}

int main(void) {
  static unsigned char body[64 * 1024];
  unsigned char header[4];
  if (readFull(header, sizeof header) != 0) return 1;
  uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | (uint32_t)header[3] << 24;
  if (size > sizeof body || readFull(body, size) != 0) return 1;
  static const char reply[] = "\x0b\0\0\0{\"ok\":true}";
  return write(STDOUT_FILENO, reply, sizeof reply - 1) == (ssize_t)(sizeof reply - 1) ? 0 : 1;
}
