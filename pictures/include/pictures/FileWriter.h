#pragma once

// Writing a file so that a failure never loses its earlier content: the new content goes into a
// temporary file beside it, which replaces the file only once it is complete and on disk.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>

// How bytes reach an open file; returns the count written or -1 with errno set, as write(2).
using TWriteFunction = std::function<long(int descriptor, const void* bytes, std::size_t count)>;

// The system's write.
long SystemWrite(int descriptor, const void* bytes, std::size_t count);

// Replaces the content of fileName by the parts, in order. A file that cannot be created (a
// folder of that name, a file without write permission, a folder the program may not write)
// fails with EFCreateError "Cannot create file <fileName>"; a write that fails fails with
// EWriteError "Stream write error". Either way the earlier file stays as it was and no temporary
// file is left. A symbolic link keeps pointing at the file it names, which gets the content.
void ReplaceFileContent(const std::string& fileName,
                        std::initializer_list<std::span<const std::uint8_t>> parts,
                        const TWriteFunction& write = SystemWrite);
