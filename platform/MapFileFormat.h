// The restore map file's line grammar, shared by its writer (the coordinator) and its readers
// (the node controllers): one line per mount point pair,
//   "<source mount path>","<destination mount path>"<line feed>
// The format has no escape, so a line holds its separator exactly once.
#pragma once

#include <cstddef>

namespace MapFileFormat {

constexpr char kQuote = '"';
constexpr char kLineFeed = '\n';
// Between the two paths: closing quote, comma, opening quote.
constexpr char kSeparator[] = "\",\"";
constexpr size_t kSeparatorSize = sizeof(kSeparator) - 1;
// After the destination path: closing quote and line feed.
constexpr char kLineEnd[] = "\"\n";
constexpr size_t kLineEndSize = sizeof(kLineEnd) - 1;
// What a line adds to its two paths.
constexpr size_t kLineOverhead = 1 + kSeparatorSize + kLineEndSize;

}  // namespace MapFileFormat
