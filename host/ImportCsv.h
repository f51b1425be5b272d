// A query's result as the SAP HANA cockpit or hdbsql exports it: CSV with a header row, fields
// quoted with "" for a quote inside (commas and line breaks may stand inside quotes), lines ended
// by LF or CRLF, perhaps a UTF-8 byte order mark, NULL written as an unquoted ?. Columns are found
// by name; every error names the file, the line and the column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// An export that cannot be imported as it is; nothing is written.
class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CsvTable {
 public:
  // `text` as read from `source` (named in messages). Throws ImportError.
  static CsvTable Parse(std::string_view text, std::string source);
  // The whole file, read and parsed. Throws ImportError.
  static CsvTable Read(const std::string& path);

  const std::string& source() const { return m_source; }
  size_t rows() const { return m_lines.size(); }
  // The column of that name (any case); none when the header lacks it.
  std::optional<size_t> Find(std::string_view name) const;
  // The column of that name, or an error naming the file and what its header holds.
  size_t Require(std::string_view name) const;
  std::string_view Text(size_t row, size_t column) const;
  // An unquoted ?, as hdbsql writes NULL.
  bool Null(size_t row, size_t column) const;
  // "FILE: line 7"
  std::string At(size_t row) const;
  // "FILE: line 7, column HOST (3)"
  std::string Where(size_t row, size_t column) const;
  [[noreturn]] void Fail(size_t row, size_t column, const std::string& what) const;

 private:
  std::string m_source;
  std::vector<std::string> m_header;
  // Every field's text, unquoted, one after the other; a field is its end in m_ends (the top
  // bit marks NULL), row by row, so a large export costs its own size and a word a field.
  std::string m_data;
  std::vector<uint64_t> m_ends;
  std::vector<size_t> m_lines;  // the line each row starts on
};

}  // namespace host
