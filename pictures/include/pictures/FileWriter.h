#pragma once

// Writing a file so that a failure never loses its earlier content: the new content goes into a
// temporary file beside it, which replaces the file only once it is complete and on disk. Where
// the file system has them, that file is unnamed until the moment of the rename, so that a
// process ended at any point (SIGKILL too) leaves nothing behind; elsewhere it is named, and
// SIGINT, SIGTERM and SIGHUP remove it before they end the process. A program that handles or
// ignores these signals itself keeps its handling, during a write and after it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>

#include "pictures/ByteSink.h"

// How bytes reach an open file; returns the count written or -1 with errno set, as write(2).
using TWriteFunction = std::function<long(int descriptor, const void* bytes, std::size_t count)>;

// The system's write.
long SystemWrite(int descriptor, const void* bytes, std::size_t count);

// Writes all the bytes to an open descriptor (standard output, a file), in pieces of at most
// 1 MiB, as they come; a write that fails fails with EWriteError "Stream write error", the
// system's reason as its detail.
void WriteToDescriptor(int descriptor, std::span<const std::uint8_t> bytes,
                       const TWriteFunction& write = SystemWrite);

// Replaces the content of fileName by the parts, in order, written in pieces of at most 1 MiB.
// A file that cannot be created (a folder of that name, a file without write permission, a
// folder the program may not write and no file there, a symbolic link that leads nowhere that
// can be made) fails with EFCreateError "Cannot create file <fileName>"; a write that fails
// fails with EWriteError "Stream write error". Either way the earlier file stays as it was and
// no temporary file is left.
//
// A symbolic link keeps pointing at the file it names, which gets the content; a link whose
// file does not exist yet gets it made. Any name that the file system takes works, however
// long. A replaced file keeps its mode, and its owner where the program may give the file away.
// Several threads may write files at once.
//
// Where the file may be written but not replaced (a folder that does not let the program
// rename over it: read-only, or sticky with the file owned by another user) and where it has
// several names (hard links, which a replacement would split), the file itself is written
// over, then flushed. The disk space of the new content is reserved first, and a temporary file
// written before the folder refused the replacement is removed first, so that a disk that can
// hold the new content never loses the earlier one; one that cannot fails the write with the
// file as it was. Past that the guarantee above is lost: from the first byte on the earlier
// content is gone, and a write that fails leaves the file with what was written. A signal
// that would end the process waits for the end of such a write.
void ReplaceFileContent(const std::string& fileName,
                        std::initializer_list<std::span<const std::uint8_t>> parts,
                        const TWriteFunction& write = SystemWrite);
// The same with the parts in a list made at run time, such as a file compressed in pieces.
void ReplaceFileContent(const std::string& fileName,
                        std::span<const std::span<const std::uint8_t>> parts,
                        const TWriteFunction& write = SystemWrite);

// Makes a file's content, handing each piece to its argument as it is made.
using TFileMaker = std::function<void(const TByteSink& bytes)>;

// The same with the content written as `make` makes it, so that it is never held whole.
// `make` is called once. Where the file is written in place, the content is made whole
// first, so that a failure while making it leaves the file as it was; where the written
// temporary file cannot replace it, its content is read back and written in place.
void ReplaceFileContentAsMade(const std::string& fileName, const TFileMaker& make,
                              const TWriteFunction& write = SystemWrite);
