/*
 * Parses a CSV export into a table of text fields for the import. CsvTable::Read loads a file of
 * at most 1 GiB, and Parse checks that it is UTF-8 before splitting it into records. All field
 * text is appended to one string, m_data, while m_ends holds, row after row, the offset where each
 * field ends, with the top bit set for an unquoted ? that stands for NULL. Text and Null index
 * m_ends by row * columns + column. The first non-blank record becomes the upper-cased header,
 * every later record must have as many fields, and m_lines keeps each row's line for At, Where and
 * Fail.
 */
#include "host/ImportCsv.h"

#include <algorithm>

#include "host/WholeFile.h"

namespace host {

namespace {

// Offsets in m_data stay far below 2^63 under the 1 GiB limit, so the top bit of an end offset is
// free to mark NULL.
constexpr uint64_t kNullBit = uint64_t{1} << 63;
// Years of log backups make a large M_BACKUP_CATALOG_FILES; anything larger is no export.
constexpr uint64_t kMaxExportBytes = uint64_t{1} << 30;

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Unquoted values and header names are trimmed at both ends, so " 42 " reads as 42.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The length of the UTF-8 character at `at`, or 0 when it is none.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return 1;
  // Lead bytes 0x80 to 0xC1 get length 0: 0x80 to 0xBF only continue a character, and 0xC0 and
  // 0xC1 could only begin overlong two-byte forms.
  size_t length = first >= 0xF0 && first <= 0xF4 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
  if (first >= 0xF8) length = 0;
  // A character cut off by the end of the text is refused, as is one whose later bytes are not of
  // the form 10xxxxxx.
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points above U+10FFFF.
  const unsigned char second = byte(at + 1);
  // For example, E0 80 80 is an overlong three-byte form, ED A0 80 a surrogate, and F4 90 80 80
  // lies above U+10FFFF.
  if ((first == 0xE0 && second < 0xA0) || (first == 0xED && second >= 0xA0) ||
      (first == 0xF0 && second < 0x90) || (first == 0xF4 && second >= 0x90))
    return 0;
  return length;
}

}  // namespace

CsvTable CsvTable::Parse(std::string_view text, std::string source) {
  CsvTable table;
  table.m_source = std::move(source);
  const std::string& name = table.m_source;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark

  // The scenario is JSON, which holds UTF-8 alone: a file of another encoding is refused whole.
  size_t line = 1;
  // This first pass checks the whole text before any record is read. Newlines are counted only to
  // name the line of the first bad byte.
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8Length(text, at);
    if (length == 0)
      throw ImportError(name + ": line " + std::to_string(line) +
                        ": not UTF-8 text (export the view as UTF-8)");
    if (text[at] == '\n') ++line;
    at += length;
  }

  // Each byte of m_data comes from at most one byte of the text, since quotes, separators and
  // trimmed blanks are dropped, so this one reserve is enough.
  table.m_data.reserve(text.size());
  size_t at = 0;
  line = 1;
  std::vector<uint64_t> record;
  bool header = true;
  while (at < text.size()) {
    const size_t recordLine = line;
    record.clear();
    size_t recordStart = table.m_data.size();
    bool blank = true;
    for (;;) {
      const size_t field = record.size() + 1;
      bool null = false;
      // A quoted field may hold commas and newlines. Its newlines are still counted, so later
      // messages name the right line.
      if (at < text.size() && text[at] == '"') {
        const size_t openedOn = line;
        ++at;
        for (;;) {
          const size_t quote = text.find('"', at);
          if (quote == std::string_view::npos)
            throw ImportError(name + ": line " + std::to_string(openedOn) + ", field " +
                              std::to_string(field) +
                              ": a quoted field that never ends (its closing \" is missing)");
          const std::string_view part = text.substr(at, quote - at);
          line += static_cast<size_t>(std::count(part.begin(), part.end(), '\n'));
          table.m_data.append(part);
          at = quote + 1;
          if (at < text.size() && text[at] == '"') {  // "" stands for one quote
            table.m_data.push_back('"');
            ++at;
            continue;
          }
          break;
        }
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at < text.size() && text[at] != ',' && text[at] != '\n' && text.substr(at, 2) != "\r\n")
          throw ImportError(name + ": line " + std::to_string(line) + ", field " +
                            std::to_string(field) + ": text after the closing quote of a field");
        blank = false;
      } else {
        size_t end = at;
        while (end < text.size() && text[end] != ',' && text[end] != '\n' &&
               text.substr(end, 2) != "\r\n")
          ++end;
        const std::string_view value = Trim(text.substr(at, end - at));
        if (value.find('"') != std::string_view::npos)
          throw ImportError(name + ": line " + std::to_string(line) + ", field " +
                            std::to_string(field) +
                            ": a quote inside a field that does not start with one");
        // Only an unquoted ? is NULL; a quoted "?" is the text ?. A NULL adds nothing to m_data,
        // so its end equals the one before and Text gives an empty view.
        null = value == "?";
        if (!null) table.m_data.append(value);
        // A record stays blank only when it is one empty unquoted field with no comma after it. An
        // empty line is therefore skipped, while "," is a record of two empty fields.
        blank = blank && value.empty() && (end >= text.size() || text[end] != ',');
        at = end;
      }
      // For example, the rows a,? and bc,d store m_data "abcd" with ends 1, 1|kNullBit, 3 and 4.
      record.push_back(table.m_data.size() | (null ? kNullBit : 0));
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      if (at < text.size()) {
        // A \r can stand here only as part of \r\n, since the field scans stop only at that pair,
        // so two bytes are skipped.
        at += text[at] == '\r' ? 2 : 1;
        ++line;
      }
      break;
    }
    if (blank) {  // an empty line, as at the end of many exports
      // Cutting back what a blank record appended keeps m_data aligned with m_ends: each kept
      // record starts where the last kept one ended.
      table.m_data.resize(recordStart);
      continue;
    }
    if (header) {
      header = false;
      uint64_t start = recordStart;
      for (uint64_t end : record) {
        end &= ~kNullBit;
        table.m_header.push_back(
            Upper(Trim(std::string_view(table.m_data).substr(start, end - start))));
        start = end;
      }
      // The header's text leaves m_data, so the first row's first field starts at offset 0, as
      // Text assumes for index 0.
      table.m_data.resize(recordStart);
      continue;
    }
    if (record.size() != table.m_header.size())
      throw ImportError(name + ": line " + std::to_string(recordLine) + ": " +
                        std::to_string(record.size()) + " fields where the header has " +
                        std::to_string(table.m_header.size()));
    table.m_ends.insert(table.m_ends.end(), record.begin(), record.end());
    table.m_lines.push_back(recordLine);
  }
  // Still set only when the text held nothing but blank lines, or nothing at all.
  if (header) throw ImportError(name + ": no header row: the file is empty");
  return table;
}

CsvTable CsvTable::Read(const std::string& path) {
  try {
    // A read failure is rethrown as ImportError, the type RunImport catches.
    return Parse(ReadWholeFile(path, "export", kMaxExportBytes, "an export"), path);
  } catch (const FileReadError& error) {
    throw ImportError(error.what());
  }
}

std::optional<size_t> CsvTable::Find(std::string_view name) const {
  // The header was upper-cased when read, so this lookup ignores case. When column names repeat,
  // the first one wins.
  const std::string wanted = Upper(name);
  for (size_t i = 0; i < m_header.size(); ++i)
    if (m_header[i] == wanted) return i;
  return std::nullopt;
}

size_t CsvTable::Require(std::string_view name) const {
  if (const std::optional<size_t> column = Find(name)) return *column;
  std::string columns;
  for (const std::string& column : m_header) columns += (columns.empty() ? "" : ", ") + column;
  throw ImportError(m_source + ": line 1: no column " + std::string(name) + " (the header has " +
                    columns + ")");
}

// Each field starts where the field before it, in row order, ends. With ends 1, 1, 3, 4 and two
// columns, row 1 column 0 is m_data[1, 3), "bc".
std::string_view CsvTable::Text(size_t row, size_t column) const {
  const size_t index = row * m_header.size() + column;
  const uint64_t end = m_ends[index] & ~kNullBit;
  uint64_t start = 0;
  if (index > 0) start = m_ends[index - 1] & ~kNullBit;
  return std::string_view(m_data).substr(start, end - start);
}

bool CsvTable::Null(size_t row, size_t column) const {
  return (m_ends[row * m_header.size() + column] & kNullBit) != 0;
}

std::string CsvTable::At(size_t row) const {
  return m_source + ": line " + std::to_string(m_lines[row]);
}

std::string CsvTable::Where(size_t row, size_t column) const {
  // Names the column both by its header name and by its 1-based number.
  return At(row) + ", column " + m_header[column] + " (" + std::to_string(column + 1) + ")";
}

void CsvTable::Fail(size_t row, size_t column, const std::string& what) const {
  throw ImportError(Where(row, column) + ": " + what);
}

}  // namespace host
