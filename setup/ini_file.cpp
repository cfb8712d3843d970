/*
 * Edits INI files line by line while keeping the bytes of lines it does not touch. Parsing splits
 * the bytes into a preamble and sections of raw lines; lookups interpret those lines on demand,
 * and serializing joins them again. Reads and edits start from load() or view() and edits end in
 * store(), and all three use the in-memory document when there is one and the file otherwise.
 * Strings inside a document are bytes of the file, so text() and bytes() convert wherever they
 * meet the UTF-8 of a caller.
 */
#include "setup/ini_file.h"

#include <deque>
#include <unordered_map>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_write.h"
#include "text/ini_reader.h"

namespace tolvar::setup {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

IniLine readLine(std::string_view line) { return readIniLine(line, kToolsIniDialect); }

// The name of a section header line, or false when the line is none.
bool headerName(std::string_view line, std::string* name) {
  const IniLine l = readLine(line);
  if (l.kind != IniLine::Kind::Header) return false;
  *name = std::string(l.name);
  return true;
}

bool blank(std::string_view line) { return readLine(line).kind == IniLine::Kind::Blank; }

}  // namespace

std::string iniLineKey(std::string_view line) {
  const IniLine l = readLine(line);
  return l.kind == IniLine::Kind::Entry ? std::string(l.name) : std::string();
}

std::string iniLineValue(std::string_view line) {
  const IniLine l = readLine(line);
  return l.kind == IniLine::Kind::Entry ? std::string(l.value) : std::string();
}

IniDocument IniDocument::parse(std::string_view bytes) {
  IniDocument doc;
  // The mark is taken off before splitting, or it would stand in front of the first line and hide
  // a header there. substr() clamps, so input shorter than the mark just fails to match.
  if (bytes.substr(0, kBom.size()) == kBom) {
    doc.bom = true;
    bytes.remove_prefix(kBom.size());
  }
  size_t firstBreak = bytes.find('\n');
  // The first break decides for new lines: "a\r\nb" has it at 2 with '\r' before it, so crlf is
  // true, while "\nb" gives false. Input without a break counts as CR LF.
  doc.crlf = firstBreak == std::string_view::npos || (firstBreak > 0 && bytes[firstBreak - 1] == '\r');
  doc.finalEol = bytes.empty() || bytes.back() == '\n';
  // Both pointers are set again after each push_back below, since growing sections or a line list
  // can move the strings they point to.
  std::vector<std::string>* target = &doc.preamble;
  std::string* last = nullptr;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    std::string_view line = bytes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // A break at the very end moves pos to the size and ends the loop, so "a\n" gives one line and
    // not a second, empty one.
    pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
    std::string name;
    if (headerName(line, &name)) {
      doc.sections.push_back({name, std::string(line), {}});
      target = &doc.sections.back().lines;
      last = &doc.sections.back().header;
    } else {
      target->emplace_back(line);
      last = &target->back();
    }
  }
  // The last line of a file without a final break is held as any other line
  // of the file; serialize() takes its break off again, wherever it ends up.
  if (!doc.finalEol && doc.crlf && last) *last += '\r';
  return doc;
}

std::string IniDocument::serialize() const {
  std::string out = bom ? std::string(kBom) : std::string();
  bool first = true;
  auto put = [&](const std::string& line) {
    // Breaks go between lines here; the one after the last line depends on finalEol and is added
    // below.
    if (!first) out += '\n';
    out += line;
    first = false;
  };
  for (const auto& l : preamble) put(l);
  for (const auto& s : sections) {
    put(s.header);
    for (const auto& l : s.lines) put(l);
  }
  if (!first && finalEol) out += '\n';
  // Takes off the '\r' that the last line carries in memory. "a\r\nb" is held as "a\r" and "b\r",
  // joins to "a\r\nb\r" and loses the last byte again.
  if (!first && !finalEol && crlf && !out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

namespace {

bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string IniDocument::text(std::string_view bytes) const {
  // ASCII is the same in both encodings, so it skips the conversion.
  return bom || ascii(bytes) ? std::string(bytes) : ansiToUtf8(bytes);
}

std::string IniDocument::bytes(std::string_view text) const {
  return bom || ascii(text) ? std::string(text) : utf8ToAnsi(text);
}

std::string IniDocument::newLine(std::string_view text) const {
  while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string line(text);
  if (crlf) line += '\r';
  return line;
}

// The first match wins. The result points into sections, so adding a section makes it invalid.
IniDocument::Section* IniDocument::find(std::string_view section) {
  for (auto& s : sections)
    if (sameIniName(text(s.name), section, kToolsIniDialect)) return &s;
  return nullptr;
}

const IniDocument::Section* IniDocument::find(std::string_view section) const {
  // The cast only shares one search between both overloads; the other one changes nothing.
  return const_cast<IniDocument*>(this)->find(section);
}

bool IniFile::exists() const {
  if (doc_) return true;
  std::error_code ec;
  return std::filesystem::is_regular_file(path_, ec);
}

IniDocument IniFile::load(uint32_t* error) const {
  if (error) *error = kOk;
  // This is a copy, so an edit reaches *doc_ only through store(), and an operation that stops
  // early leaves it as it was.
  if (doc_) return *doc_;
  std::string bytes;
  uint32_t err = readRegularFile(path_, kMaxBytes, &bytes);
  if (error) *error = err;
  // The empty document has the default flags, so a file created from it gets CR LF breaks and a
  // final break.
  if (err) return {};
  return IniDocument::parse(bytes);
}

uint32_t IniFile::store(const IniDocument& doc) {
  if (doc_) {
    *doc_ = doc;
    return kOk;
  }
  std::string bytes = doc.serialize();
  if (bytes.size() > kMaxBytes) return kErrorFileTooLarge;  // it could not be read back
  return writeFileAtomically(path_, bytes.data(), bytes.size());
}

// The reference is to *doc_ or to *scratch, so scratch must live as long as the result is used.
// In-memory documents are not copied, and a load error reads as a document without sections.
const IniDocument& IniFile::view(IniDocument* scratch) const {
  if (doc_) return *doc_;
  *scratch = load();
  return *scratch;
}

IniDocument IniFile::read(uint32_t* error) const { return load(error); }

std::string IniFile::value(std::string_view section, std::string_view key) const {
  IniDocument scratch;
  const IniDocument& doc = view(&scratch);
  const auto* s = doc.find(section);
  if (!s) return {};
  for (const auto& l : s->lines)
    if (const IniLine line = readLine(l);
        line.kind == IniLine::Kind::Entry && sameIniName(doc.text(line.name), key, kToolsIniDialect))
      return doc.text(line.value);
  return {};
}

size_t IniFile::readValue(std::string_view section, std::string_view key, std::string* out,
                          size_t bufferChars) const {
  std::string v = value(section, key);
  // Tested first, because bufferChars - 1 would wrap to the largest size_t for 0.
  if (bufferChars == 0) {
    out->clear();
    return 0;
  }
  // One place stays for the terminator: with bufferChars 260, a value of length 300 is cut to 259.
  if (v.size() > bufferChars - 1) v.resize(bufferChars - 1);
  *out = std::move(v);
  return out->size();
}

uint32_t IniFile::writeValue(std::string_view section, std::string_view key, std::string_view value) {
  uint32_t err;
  IniDocument doc = load(&err);
  // Only a missing file may start from an empty document. Going on after another error would
  // replace a file that could not be read.
  if (err != kOk && err != kErrorFileNotFound) return err;
  auto* s = doc.find(section);
  if (!s) {
    if (!doc.sections.empty() || !doc.preamble.empty()) {
      auto& last = doc.sections.empty() ? doc.preamble : doc.sections.back().lines;
      // A new section is set off by one blank line, unless the text before it ends with one
      // already.
      if (last.empty() || !blank(last.back())) last.push_back(doc.newLine(""));
    }
    doc.sections.push_back({doc.bytes(section), doc.newLine("[" + doc.bytes(section) + "]"), {}});
    s = &doc.sections.back();
  }
  std::string line = doc.newLine(doc.bytes(key) + "=" + doc.bytes(value));
  for (auto& l : s->lines) {
    if (equalsNoCase(doc.text(iniLineKey(l)), key)) {
      // The key keeps the spelling of the file: writing "PATH" over "Path=x" leaves "Path". The
      // text is built anew, so spaces around '=' and quotes of the old value go.
      l = doc.newLine(iniLineKey(l) + "=" + doc.bytes(value));
      return store(doc);
    }
  }
  // The new key goes in before the trailing blank lines, so these still separate the section from
  // the next one: A, blank becomes A, new, blank.
  size_t at = s->lines.size();
  while (at > 0 && blank(s->lines[at - 1])) --at;
  s->lines.insert(s->lines.begin() + long(at), line);
  return store(doc);
}

uint32_t IniFile::deleteKey(std::string_view section, std::string_view key) {
  uint32_t err;
  IniDocument doc = load(&err);
  if (err != kOk) return err == kErrorFileNotFound ? kOk : err;
  auto* s = doc.find(section);
  if (!s) return kOk;
  for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
    if (equalsNoCase(doc.text(iniLineKey(*it)), key)) {
      // erase() invalidates the iterator, so the loop has to end here.
      s->lines.erase(it);
      return store(doc);
    }
  }
  // Nothing matched, so the file is not rewritten.
  return kOk;
}

std::vector<std::string> IniFile::sectionNames() const {
  std::vector<std::string> names;
  IniDocument scratch;
  const IniDocument& doc = view(&scratch);
  for (const auto& s : doc.sections) names.push_back(doc.text(s.name));
  return names;
}

std::vector<std::string> IniFile::readSection(std::string_view section) const {
  IniDocument scratch;
  const IniDocument& doc = view(&scratch);
  const auto* s = doc.find(section);
  if (!s) return {};
  std::vector<std::string> lines;
  for (const auto& l : s->lines) lines.push_back(doc.text(!l.empty() && l.back() == '\r' ? l.substr(0, l.size() - 1) : l));
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  return lines;
}

uint32_t IniFile::replaceSection(std::string_view section, const std::vector<std::string>& lines) {
  uint32_t err;
  IniDocument doc = load(&err);
  if (err != kOk && err != kErrorFileNotFound) return err;
  auto* s = doc.find(section);
  if (!s) {
    doc.sections.push_back({doc.bytes(section), doc.newLine("[" + doc.bytes(section) + "]"), {}});
    s = &doc.sections.back();
  }
  // Counts the blank lines at the end, which are neither matched nor replaced: for A, blank, blank
  // it is 2 and only A is open to change.
  size_t trailing = 0;
  while (trailing < s->lines.size() && blank(s->lines[s->lines.size() - 1 - trailing])) ++trailing;
  // A line given as it was read keeps its bytes, which the code page might
  // not give back (bytes it has no character for): each text names the
  // section's lines that read as it, in order.
  std::unordered_map<std::string, std::deque<const std::string*>> asRead;
  for (size_t i = 0; i + trailing < s->lines.size(); ++i) {
    std::string_view bare = s->lines[i];
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    // The pointers refer to s->lines, which must stay untouched until the new body is complete.
    asRead[doc.text(bare)].push_back(&s->lines[i]);
  }
  std::vector<std::string> body;
  for (const auto& l : lines) {
    auto same = asRead.find(l);
    if (same != asRead.end() && !same->second.empty()) {
      body.push_back(*same->second.front());
      // Each old line is used once. If a text is given three times and stood there twice, the
      // third copy is encoded anew.
      same->second.pop_front();
    } else {
      body.push_back(doc.newLine(doc.bytes(l)));
    }
  }
  body.insert(body.end(), s->lines.end() - long(trailing), s->lines.end());
  s->lines = std::move(body);
  return store(doc);
}

}  // namespace tolvar::setup
