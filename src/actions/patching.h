#pragma once

// makePatch and applyPatch: a patch turns one exact archive pair into
// another, byte for byte (patch/format.h holds its layout).

// Writes the patch from the pair <oldMap, oldPack> to the pair <newMap,
// newPack> into `patchPath`: through a temporary beside it, synced and
// renamed over it (a device or a pipe is written directly). A patch path
// that is one of the four inputs is refused. Prints one summary line.
int makePatch(const char* oldMapPath, const char* oldPackPath, const char* newMapPath,
              const char* newPackPath, const char* patchPath);

// Applies the patch at `patchPath` to the pair in place, through the safe
// rewrite of an archive pair, and prints "Updated archive ...".
int applyPatch(const char* fileMapPath, const char* packPath, const char* patchPath);

// Applies it to the pair and writes the result to the destination pair, as
// compactArchive writes its destinations, and prints "Created archive ...".
int applyPatch(const char* fileMapPath, const char* packPath, const char* patchPath,
               const char* destFileMapPath, const char* destPackPath);
