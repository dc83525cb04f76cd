#pragma once

// Running a piece of a test in a child process of its own: for limits and users that must not
// reach the test program, and for endings by signal.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <string>

#include "pictures/Errors.h"

// Whether the tests run under the address sanitizer, whose allocator and shadow memory limits
// and counts of memory do not see as the program's own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Runs `body` in a child process and returns what it reports: empty when everything held,
// "failed: <message>" for an Exception, "bad_alloc" for an allocation that failed, "ended by
// signal <n>" for a child that a signal ended.
inline std::string InChildProcess(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string report;
    try {
      report = body();
    } catch (const Exception& failure) {
      report = "failed: " + failure.Message();
    } catch (const std::bad_alloc&) {
      report = "bad_alloc";
    }
    if (::write(channel[1], report.data(), report.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[256];
  long count;
  while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0) report.append(buffer, count);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return report;
}
