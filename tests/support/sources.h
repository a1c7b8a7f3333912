#pragma once

#include <string>

// The source files that error reports name: the files holding the raising
// code, or for code that raises on its caller's behalf, the caller's.
namespace source {

inline const std::string kFileMap = "src/filemap/arkFileMap.cpp";
// Both extractions.
inline const std::string kExtract = "src/actions/extractFile.cpp";
inline const std::string kDiffing = "src/actions/diffing.cpp";
inline const std::string kCompact = "src/actions/compact.cpp";
inline const std::string kUpdate = "src/actions/update.cpp";
inline const std::string kAuthoring = "src/actions/authoring.cpp";
inline const std::string kVerify = "src/actions/verifyArchive.cpp";
inline const std::string kCat = "src/actions/catFile.cpp";
inline const std::string kHashing = "src/actions/hashFiles.cpp";
inline const std::string kRecover = "src/actions/recoverArchive.cpp";
inline const std::string kListFile = "src/cli/listFile.cpp";
inline const std::string kPatching = "src/actions/patching.cpp";
// Refusals of the command line itself, such as an ID that is no file ID.
inline const std::string kArguments = "src/cli/arguments.cpp";

}  // namespace source
