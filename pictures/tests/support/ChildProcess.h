#pragma once

// Running a piece of a test in a child process of its own: for limits and users that must not
// reach the test program, and for endings by signal.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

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

// What a program run by RunProgram did.
struct ProgramRun {
  // 128 + the signal for a program that a signal ended; -1 where it could not be started.
  int exitCode = -1;
  std::vector<std::uint8_t> out;
  std::string err;
};

struct ProgramStreams {
  // Given to the program's standard input through a pipe, as it reads; the pipe closes after
  // the last byte (at once where there is none).
  std::vector<std::uint8_t> input;
  // Where not empty, standard input reads this file instead of the pipe.
  std::string inputFile;
  // Where not empty, standard output writes this file (such as /dev/full) instead of the
  // collected pipe.
  std::string outputFile;

  static ProgramStreams Fed(std::vector<std::uint8_t> bytes) {
    ProgramStreams streams;
    streams.input = std::move(bytes);
    return streams;
  }
  static ProgramStreams OfFiles(const std::string& inputFile, const std::string& outputFile = {}) {
    ProgramStreams streams;
    streams.inputFile = inputFile;
    streams.outputFile = outputFile;
    return streams;
  }
};

// Runs the program (a path) with the arguments, its standard input and output as `streams`
// says, and collects its standard output and standard error.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const ProgramStreams& streams = {}) {
  int input[2];
  int output[2];
  int errors[2];
  if (::pipe(input) != 0 || ::pipe(output) != 0 || ::pipe(errors) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    if (!streams.inputFile.empty()) {
      const int file = ::open(streams.inputFile.c_str(), O_RDONLY);
      if (file < 0) ::_exit(126);
      ::dup2(file, STDIN_FILENO);
    } else {
      ::dup2(input[0], STDIN_FILENO);
    }
    if (!streams.outputFile.empty()) {
      const int file = ::open(streams.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0) ::_exit(126);
      ::dup2(file, STDOUT_FILENO);
    } else {
      ::dup2(output[1], STDOUT_FILENO);
    }
    ::dup2(errors[1], STDERR_FILENO);
    for (const int end : {input[0], input[1], output[0], output[1], errors[0], errors[1]}) {
      ::close(end);
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::close(errors[1]);
  // A program that stops reading must not end the test by SIGPIPE.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::thread feeding([&] {
    std::size_t done = 0;
    while (done < streams.input.size()) {
      const long count =
          ::write(input[1], streams.input.data() + done, streams.input.size() - done);
      if (count <= 0) break;
      done += static_cast<std::size_t>(count);
    }
    ::close(input[1]);
  });
  ProgramRun run;
  std::thread collectingErrors([&] {
    char buffer[4096];
    long count;
    while ((count = ::read(errors[0], buffer, sizeof buffer)) > 0) run.err.append(buffer, count);
  });
  std::uint8_t buffer[65536];
  long count;
  while ((count = ::read(output[0], buffer, sizeof buffer)) > 0) {
    run.out.insert(run.out.end(), buffer, buffer + count);
  }
  feeding.join();
  collectingErrors.join();
  ::close(output[0]);
  ::close(errors[0]);
  std::signal(SIGPIPE, previous);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}
