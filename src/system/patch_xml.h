// XML patch files "patches\\<name>.xml": a GAME element read as the outermost of nested,
// titled groups of patches that can be switched off as a whole.
#pragma once

#include <cstddef>
#include <string>

// Elements nest at most this deep; deeper files are refused before they are parsed.
inline constexpr int kXmlPatchMaxDepth = 32;
// Larger files are refused unread.
inline constexpr size_t kXmlPatchMaxFileSize = 16u << 20;

// Empties the patch table and loads the file. 0 on success; -1 when the file is missing,
// unreadable, not well-formed, has no GAME element or holds an invalid patch, and then the
// table is empty.
int xmlPatchLoad(const std::string& name);
