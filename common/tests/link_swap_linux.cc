// The link swap test's watch on fchmodat2, which glibc 2.36 has no function
// for: the folder mode code reaches it through syscall(), watched here.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>

void swapIfArmed();

namespace {

constexpr long kFchmodat2 = 452;  // on every architecture

}  // namespace

// Every system call takes at most six arguments, passed on as they came.
extern "C" long syscall(long number, ...) noexcept {
  va_list list;
  va_start(list, number);
  long args[6];
  for (long& arg : args) arg = va_arg(list, long);
  va_end(list);
  if (number == kFchmodat2) swapIfArmed();
  using Syscall = long(long, ...);
  static auto* const real = reinterpret_cast<Syscall*>(dlsym(RTLD_NEXT, "syscall"));
  return real(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}
