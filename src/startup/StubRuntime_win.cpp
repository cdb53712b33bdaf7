// The stub's C++ runtime without exceptions. The stub is built with -fno-exceptions: what
// would have thrown (allocation failure, a string or container asked past its size) cannot
// unwind, so it ends the run through EndRunOnFatalError: the trace line, the temp folder
// removed, the end lines and the InternalError exit code. Defining every thrower of the
// runtime here also keeps its exception classes, their second string type and the unwinder
// out of the program (about a third of its size). Linked into the stub programs only; tools
// and tests keep the ordinary runtime.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "startup/Stub.h"

// Allocation never returns null and never throws: it succeeds or the run ends.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  EndRunOnFatalError("std::bad_alloc");
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace std {
// Every thrower the runtime's own code may call; their names are its ABI.
void __throw_bad_exception() { EndRunOnFatalError("std::bad_exception"); }
void __throw_bad_alloc() { EndRunOnFatalError("std::bad_alloc"); }
void __throw_bad_array_new_length() { EndRunOnFatalError("std::bad_array_new_length"); }
void __throw_bad_cast() { EndRunOnFatalError("std::bad_cast"); }
void __throw_bad_typeid() { EndRunOnFatalError("std::bad_typeid"); }
void __throw_logic_error(const char* s) { EndRunOnFatalError(s); }
void __throw_domain_error(const char* s) { EndRunOnFatalError(s); }
void __throw_invalid_argument(const char* s) { EndRunOnFatalError(s); }
void __throw_length_error(const char* s) { EndRunOnFatalError(s); }
void __throw_out_of_range(const char* s) { EndRunOnFatalError(s); }
void __throw_out_of_range_fmt(const char* s, ...) { EndRunOnFatalError(s); }
void __throw_runtime_error(const char* s) { EndRunOnFatalError(s); }
void __throw_range_error(const char* s) { EndRunOnFatalError(s); }
void __throw_overflow_error(const char* s) { EndRunOnFatalError(s); }
void __throw_underflow_error(const char* s) { EndRunOnFatalError(s); }
void __throw_system_error(int) { EndRunOnFatalError("std::system_error"); }
void __throw_bad_function_call() { EndRunOnFatalError("std::bad_function_call"); }
}  // namespace std

// An uncaught exception or a pure virtual call ends the stub without the runtime's verbose
// handler, which would link in the whole C++ name demangler for a console a GUI program
// does not have.
namespace __gnu_cxx {
void __verbose_terminate_handler() { EndRunOnFatalError("terminate"); }
}  // namespace __gnu_cxx
extern "C" void __cxa_pure_virtual() { EndRunOnFatalError("pure virtual call"); }

// The runtime's own string and clock code was built with exceptions: its clean-up paths
// name the unwinder, which would bring the unwinder, its thread locks and the exception
// objects along. Nothing in the stub throws (every thrower above ends the run), so those
// paths are never taken; these definitions end the run should one ever be.
extern "C" {
void __gxx_personality_v0() { EndRunOnFatalError("unwinding"); }
void _Unwind_Resume() { EndRunOnFatalError("unwinding"); }
void* __cxa_begin_catch(void*) { EndRunOnFatalError("unwinding"); }
void __cxa_end_catch() { EndRunOnFatalError("unwinding"); }
void __cxa_rethrow() { EndRunOnFatalError("unwinding"); }
}

// The C++ headers route snprintf to the C runtime's own formatter (20 KB with its
// floating-point conversion); the system's msvcrt formats what the stub asks for (%d, %u,
// %lld, %s, %.2f, widths) the same way. This keeps snprintf's promises: the text always
// ends with a zero and the result is at least the size when it was cut.
extern "C" int __mingw_vsnprintf(char* buf, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  const int n = _vsnprintf(buf, size, format, args);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[size - 1] = '\0';
    return static_cast<int>(size);
  }
  return n;
}
