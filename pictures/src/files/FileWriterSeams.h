#pragma once

// For tests: the file writer's choices that depend on the file system, made by hand.

// false makes the writer take the road of a file system without unnamed temporary files
// (O_TMPFILE): a named temporary file beside the target. The default is true.
void UseUnnamedTemporaryFiles(bool use);
