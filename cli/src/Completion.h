#pragma once

// The converter's bash completion, made from the parser's own options (ListedOptions) at build
// time by make_completion, so that every option the help lists completes.

#include <string>
#include <vector>

// What the value of an option completes to.
struct TValueCompletion {
  // The fixed set of values, such as the layouts' names; empty for a value typed freely.
  std::vector<std::string> words;
  // The extensions of the files the value names (lower case, without the dot); empty for a
  // value that names no file.
  std::vector<std::string> fileExtensions;
};

// The completion of the option's value. The sets come from the tables that the converter reads
// the values with.
TValueCompletion ValueCompletion(const std::string& option);

// The extensions of the pictures the converter reads, from the table of formats.
std::vector<std::string> InputExtensions();

// The completion script for bash (with the bash-completion package).
std::string BashCompletion();
