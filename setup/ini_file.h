// IniFile: the private-profile (INI) functions on one file, with the Windows
// read and write semantics the setup relies on (kToolsIniDialect of
// text/ini_reader.h): sections and keys are matched without regard to ASCII
// case, the first of duplicates wins, values are read trimmed and without
// enclosing quotes. Every write replaces the file
// atomically (temporary file and rename), so an interrupted edit never leaves
// it half-written, and keeps every line it does not change, the line breaks,
// a missing final break and a byte-order mark.
// A file with a UTF-8 byte-order mark is UTF-8; one without is in the ANSI
// code page, as the Windows profile functions read and write it
// (platform/codepage.h: 1252 unless TOLVAR_ANSI_CODEPAGE names another).
// Names and values cross this interface as UTF-8; a line that is not edited
// keeps its bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "text/no_case.h"

namespace tolvar::setup {

// The parsed form of an INI file. Parsing is a pure function over bytes and
// keeps every line, so writing an unchanged document gives the same bytes.
struct IniDocument {
  struct Section {
    std::string name;                // as written between the brackets
    std::string header;              // the raw header line
    std::vector<std::string> lines;  // raw lines up to the next header
  };
  // Lines are split at '\n' and keep a carriage return of their own, so a
  // file with mixed line breaks is written back as it was read.
  std::vector<std::string> preamble;  // lines before the first section
  std::vector<Section> sections;
  bool crlf = true;                   // the first line break is CR LF
  bool finalEol = true;               // the last line ends with a break
  bool bom = false;                   // the file starts with a UTF-8 byte-order mark

  // A name, value or line of the file as UTF-8, and UTF-8 text as the
  // file's bytes: the same without a change in a UTF-8 file, through the
  // ANSI code page in any other.
  std::string text(std::string_view bytes) const;
  std::string bytes(std::string_view text) const;

  static IniDocument parse(std::string_view bytes);
  std::string serialize() const;
  // A new line as this file ends its lines (bytes of the file).
  std::string newLine(std::string_view text) const;

  Section* find(std::string_view section);
  const Section* find(std::string_view section) const;
};

// The key of a section line (text before the first '=', trimmed); empty for
// blank lines, comments and lines without '='. Lines are read by the shared
// INI reader in its TOOLS.INI dialect (text/ini_reader.h).
std::string iniLineKey(std::string_view line);
// The value of a key line as the profile functions read it: trimmed, and
// without one pair of enclosing quotes.
std::string iniLineValue(std::string_view line);

class IniFile {
 public:
  // The buffer of a single value read: 260 characters with the terminator.
  static constexpr size_t kValueBuffer = 260;

  // Larger files are not profile files the setup would edit.
  static constexpr size_t kMaxBytes = 16u << 20;

  explicit IniFile(std::filesystem::path path) : path_(std::move(path)) {}
  // The same operations on a document held in memory: every write changes
  // only *doc, so several edits can be written to the file at once.
  explicit IniFile(IniDocument* doc) : doc_(doc) {}
  const std::filesystem::path& path() const { return path_; }

  // Reads a value (empty default) into a buffer of bufferChars characters:
  // returns its length, at most bufferChars - 1; bufferChars - 1 means the
  // value may not have fit, and *out holds only what fitted.
  size_t readValue(std::string_view section, std::string_view key, std::string* out,
                   size_t bufferChars = kValueBuffer) const;
  // The whole value, however long; empty when missing.
  std::string value(std::string_view section, std::string_view key) const;

  // Writes a value, creating the key and the section when missing.
  uint32_t writeValue(std::string_view section, std::string_view key, std::string_view value);
  // Deletes a key; a missing key or section is success.
  uint32_t deleteKey(std::string_view section, std::string_view key);

  std::vector<std::string> sectionNames() const;
  // Every line of a section (comments included, trailing blank lines not).
  std::vector<std::string> readSection(std::string_view section) const;
  // Replaces a section's lines (creating the section when missing); the blank
  // lines that separated it from the next section stay.
  uint32_t replaceSection(std::string_view section, const std::vector<std::string>& lines);

  bool exists() const;

  // The whole document as it stands, read once: walks of many keys read it
  // through IniFile(&document) instead of reading the file for each key.
  IniDocument read(uint32_t* error = nullptr) const;

 private:
  // The document to read from: the one in memory, or the file loaded into
  // *scratch.
  const IniDocument& view(IniDocument* scratch) const;
  // Reads and parses the file; an unreadable file is an empty document.
  IniDocument load(uint32_t* error = nullptr) const;
  uint32_t store(const IniDocument& doc);

  std::filesystem::path path_;
  IniDocument* doc_ = nullptr;
};

}  // namespace tolvar::setup
