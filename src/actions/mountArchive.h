#pragma once

// `mountArchive <file.hf> <file.pf> <mountDir>`: shows the archive as a
// read-only directory at `mountDir`, one file `file_<ID>.dat` per entry,
// and returns once the directory is ready, serving it in the background
// until `fusermount3 -u <mountDir>`. A rewrite of the pair shows in the
// directory within a second; a file already open keeps reading the version
// it opened. Before the mount, failures are reported as every command
// reports them: the map's load, a missing pack or mount directory
// (kueFileNotFound), a mount directory that is not a directory, one where
// something is mounted already (a live mount, or one whose server is gone)
// or a system that cannot mount (kueInvalidParam). A pair overwritten in
// place while mounted, rather than replaced by a rewrite's renames, is not
// supported: files open from the version before read as I/O errors, and the
// new pair shows once its files are still, but a write that lands while a
// read is under way may reach the reader.
int mountArchive(const char* fileMapPath, const char* packPath, const char* mountDir);
