/*
 * Reads the restore map. ReadText loads a file's bytes, and Parse checks each line-feed-ended line
 * as a quoted source and destination pair, so Read is the two in turn with the path put before any
 * error. Map then finds where a backed-up path lands by trying the path and its prefixes, longest
 * first.
 */
#include "sandbox/MapFileReader.h"

#include <fstream>
#include <sstream>

#include "platform/MapFileFormat.h"

namespace sandbox {

namespace {
using MapFileFormat::kQuote;
using MapFileFormat::kSeparator;
using MapFileFormat::kSeparatorSize;
}  // namespace

bool RestoreMap::Parse(const std::string& text, RestoreMap& map, std::string& error) {
  // Parsing goes into a local map that replaces the caller's only on success, so a failed parse
  // leaves the caller's map as it was.
  RestoreMap parsed;
  size_t lineNumber = 0;
  // An empty text has no lines and gives an empty map with true.
  for (size_t start = 0; start < text.size();) {
    ++lineNumber;
    size_t end = text.find(MapFileFormat::kLineFeed, start);
    // Every line, including the last, must end in a line feed, so a text cut short is refused
    // instead of half read.
    if (end == std::string::npos) {
      error = "line " + std::to_string(lineNumber) +
              ": the last line has no line feed (the file may be cut short)";
      return false;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t separator = line.find(kSeparator);
    // The line must start and end with kQuote, hold kSeparator after its first character, and
    // leave room for the closing quote after the separator.
    if (line.size() < kSeparatorSize + 2 || line.front() != kQuote || line.back() != kQuote ||
        separator == std::string::npos || separator == 0 ||
        separator + kSeparatorSize > line.size() - 1) {
      error = "line " + std::to_string(lineNumber) +
              ": expected \"source mount path\",\"destination mount path\"";
      return false;
    }
    // The search starts one character past the first separator, so even an overlapping second
    // occurrence is found.
    if (line.find(kSeparator, separator + 1) != std::string::npos) {
      error = "line " + std::to_string(lineNumber) +
              ": ambiguous pair, the separator \",\" occurs more than once";
      return false;
    }
    // The source lies between the opening quote and the separator, and the destination lies
    // between the separator and the final quote.
    MapPair pair{
        line.substr(1, separator - 1),
        line.substr(separator + kSeparatorSize, line.size() - separator - kSeparatorSize - 1)};
    // emplace keeps the first index for a source. A repeated source still enters Pairs, but Map
    // only ever uses the first.
    parsed.m_bySource.emplace(pair.source, parsed.m_pairs.size());
    parsed.m_pairs.push_back(std::move(pair));
  }
  map = std::move(parsed);
  return true;
}

bool RestoreMap::ReadText(const std::string& path, std::string& text, std::string& error) {
  // Binary mode hands line feeds to Parse unchanged.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    error = "cannot read " + path;
    return false;
  }
  text = content.str();
  return true;
}

bool RestoreMap::Read(const std::string& path, RestoreMap& map, std::string& error) {
  std::string text;
  if (!ReadText(path, text, error)) return false;
  if (!Parse(text, map, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

std::optional<std::string> RestoreMap::Map(const std::string& path) const {
  // Ancestors from the longest down: the path itself, then each prefix ending at a "/" (with
  // and without that "/", so a source written with a trailing "/" still covers its files).
  auto covering = [&](size_t length) -> std::optional<std::string> {
    // The empty prefix never matches, so a source written as "" covers nothing.
    if (length == 0) return std::nullopt;
    auto found = m_bySource.find(path.substr(0, length));
    if (found == m_bySource.end()) return std::nullopt;
    // Example with "/data" mapped to "/restore": for "/data/x/f", length 5 matches, and path[5] is
    // "/", so the result is "/restore/x/f". With the source written as "/data/", length 6 matches,
    // and one "/" is added to give "/restore/x/f" again.
    std::string mapped = m_pairs[found->second].destination;
    // A source ending in "/" leaves the rest without its leading "/".
    if (length < path.size() && path[length] != '/' && (mapped.empty() || mapped.back() != '/'))
      mapped += '/';
    return mapped + path.substr(length);
  };
  if (auto mapped = covering(path.size())) return mapped;
  // Prefixes are tried only at "/" positions, so "/data" never covers "/database/f". The loop
  // stops after the slash at 0, which tries "/" last.
  for (size_t slash = path.rfind('/'); slash != std::string::npos;
       slash = slash == 0 ? std::string::npos : path.rfind('/', slash - 1)) {
    if (auto mapped = covering(slash + 1)) return mapped;
    if (auto mapped = covering(slash)) return mapped;
  }
  return std::nullopt;
}

}  // namespace sandbox
