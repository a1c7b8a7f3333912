#pragma once

// `compactArchive <filemap.hf> <archive.pf> <destFilemap.hf> <destArchive.pf>`:
// writes every entry of the pair afresh into the destination pair. When a
// destination is the same file as a source, the destination pair is replaced
// safely as a whole (ArchiveReplacement); otherwise it is written directly.
int compactArchive(const char* fileMapPath, const char* packPath, const char* destFileMapPath,
                   const char* destPackPath);
