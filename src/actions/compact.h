#pragma once

// `compactArchive <filemap.hf> <archive.pf> <destFilemap.hf> <destArchive.pf>`:
// writes every entry of the pair afresh into the destination pair, which is
// replaced safely as a whole (ArchiveReplacement): a failure leaves both
// destinations as they were, absent or unchanged. A destination that is a
// device or a FIFO is written directly.
int compactArchive(const char* fileMapPath, const char* packPath, const char* destFileMapPath,
                   const char* destPackPath);
