#pragma once

// `hashFiles <map.hf> <pack.pf>`: each entry's ID, size and the XXH3-128
// digest of its data, as comma-separated lines in map order.
int hashFiles(const char* fileMapPath, const char* packPath);
