#pragma once

// The command-line converter: reads a cube picture exactly as the window program reads a chosen
// file, projects it and writes the sphere picture, without a window.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitConversionFailed = 1;
inline constexpr int kExitUsage = 2;
// A batch stopped by SIGINT; by SIGTERM it is 143 (128 and the signal's number, as a shell
// reports a process that the signal ended).
inline constexpr int kExitInterrupted = 130;

// Runs the converter on the arguments after the program name; returns the exit code.
// `errIsTerminal`: `err` is a terminal, where a batch of several inputs shows its progress.
int RunConvert(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               bool errIsTerminal = false);

// The two kinds of road of a conversion (the roads themselves are chosen in cli/src/Road.h).
// The streaming roads read the cube picture's rows in order and keep only the pixels that the
// projection reads; the ordinary roads load the whole picture as the window program does, then
// project it. Both write the same file and fail alike. Pictures that the streaming roads do not
// serve (icons, PNG files, empty and run-length-encoded files, colours quantized in two
// passes, sizes that do not fit their layout) take an ordinary road. Metafiles are the window
// program's alone: the converter links no reader of theirs.
enum class TConvertRoad { Streaming, Ordinary };

// RunConvert on the road given: Ordinary forces the ordinary road. `taken`, when given,
// receives the road that read the cube picture, also when the conversion failed.
// `onCubeOpened`, when given, is called once the cube picture's file is open, before anything
// is read from it; both roads read that opening only.
int RunConvertBy(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                 TConvertRoad road, TConvertRoad* taken = nullptr,
                 const std::function<void()>& onCubeOpened = nullptr, bool errIsTerminal = false);
