#pragma once

// `filemap <file.hf>`: a headed, readable list of the entries.
int printFileMap(const char* fileMapPath);
// `filemapCSV <file.hf>`: the entries as comma-separated values.
int printFileMapCSV(const char* fileMapPath);
