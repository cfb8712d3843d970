// The per-user registry of a Wine prefix, read from and written to its
// user.reg. The file is a list of keys "[Name\\Sub] stamp" followed by value
// lines "\"name\"=dword:00000100" or "\"name\"=\"text\""; every line we do not
// change is kept as it is.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/file_write.h"
#include "text/no_case.h"

namespace tolvar {

std::string wineEscape(const std::u16string& text, const char* quotes) {
  static const char kControl[33] = ".......abtnvfr.............e....";
  std::string out;
  char buf[16];
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    bool nextHex = i + 1 < text.size() && text[i + 1] < 128 && std::isxdigit(int(text[i + 1]));
    bool nextOctal = i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
    if (c > 127) {
      std::snprintf(buf, sizeof buf, nextHex ? "\\x%04x" : "\\x%x", unsigned(c));
      out += buf;
    } else if (c < 32) {
      if (kControl[c] != '.') {
        out += '\\';
        out += kControl[c];
      } else {
        std::snprintf(buf, sizeof buf, nextOctal ? "\\%03o" : "\\%o", unsigned(c));
        out += buf;
      }
    } else {
      if (c == '\\' || c == char16_t(quotes[0]) || c == char16_t(quotes[1])) out += '\\';
      out += char(c);
    }
  }
  return out;
}

std::u16string wineUnescape(const std::string& text) {
  std::u16string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t j = i;
      while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80) ++j;
      out += toUtf16(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += char16_t(c);
      ++i;
      continue;
    }
    char e = text[i + 1];
    i += 2;
    if (e == 'x' && i < text.size() && hex(text[i]) >= 0) {
      unsigned v = 0;
      for (int n = 0; n < 4 && i < text.size() && hex(text[i]) >= 0; ++n) v = v * 16 + unsigned(hex(text[i++]));
      out += char16_t(v);
    } else if (e >= '0' && e <= '7') {
      unsigned v = unsigned(e - '0');
      for (int n = 0; n < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++n) v = v * 8 + unsigned(text[i++] - '0');
      out += char16_t(v);
    } else {
      switch (e) {
        case 'a': out += u'\a'; break;
        case 'b': out += u'\b'; break;
        case 't': out += u'\t'; break;
        case 'n': out += u'\n'; break;
        case 'v': out += u'\v'; break;
        case 'f': out += u'\f'; break;
        case 'r': out += u'\r'; break;
        case 'e': out += char16_t(27); break;
        default: out += char16_t(static_cast<unsigned char>(e)); break;
      }
    }
  }
  return out;
}

namespace {

// Reads an escaped text that ends at an unescaped close character; pos moves
// past the close character. False when it never closes.
bool scanQuoted(const std::string& line, size_t* pos, char close, std::string* raw) {
  size_t i = *pos;
  while (i < line.size()) {
    if (line[i] == '\\') {
      i += 2;
      continue;
    }
    if (line[i] == close) {
      *raw = line.substr(*pos, i - *pos);
      *pos = i + 1;
      return true;
    }
    ++i;
  }
  return false;
}

// The file as lines without their breaks; ends[i] is the break that followed
// line i ("\r\n", "\n", or what the file's unterminated last line ended in).
struct UserReg {
  std::vector<std::string> lines;
  std::vector<std::string> ends;
  bool crlf = false;

  void insert(size_t at, std::string line) {
    std::string end = crlf ? "\r\n" : "\n";
    // A line after an unterminated last line: that one gets a break, the new
    // one ends the file as it ended before.
    if (at == lines.size() && at > 0 && (ends.back().empty() || ends.back().back() != '\n')) std::swap(end, ends.back());
    lines.insert(lines.begin() + long(at), std::move(line));
    ends.insert(ends.begin() + long(at), std::move(end));
  }
  void erase(size_t first, size_t end) {
    if (first >= end) return;
    // Taking the file's last lines: the line before them ends the file as they did.
    if (end == lines.size() && first > 0) ends[first - 1] = ends.back();
    lines.erase(lines.begin() + long(first), lines.begin() + long(end));
    ends.erase(ends.begin() + long(first), ends.begin() + long(end));
  }
  std::string text() const {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + ends[i];
    return out;
  }
};

// One user.reg; while changes are held, reads and writes go to the copy here
// and commit() writes the file once.
struct RegStore {
  std::filesystem::path file;
  bool holding = false;
  bool loaded = false;
  bool dirty = false;
  UserReg held;
};

struct ValueLine {
  size_t first = 0, end = 0;  // physical lines [first, end)
  std::string data;           // text after '=' of the first line
};

// user.reg is a few megabytes at most; anything larger is not one.
constexpr size_t kMaxUserRegBytes = 64u << 20;

uint32_t parseUserReg(const std::string& text, UserReg* reg) {
  reg->crlf = text.find("\r\n") != std::string::npos;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    std::string end = nl == std::string::npos ? "" : "\n";
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      end.insert(end.begin(), '\r');
    }
    reg->lines.push_back(std::move(line));
    reg->ends.push_back(std::move(end));
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return kOk;
}

class WineKey : public RegistryKey {
 public:
  WineKey(std::shared_ptr<RegStore> store, std::u16string path) : store_(std::move(store)), path_(std::move(path)) {}

  static uint32_t load(RegStore& store, UserReg* reg) {
    if (store.holding && store.loaded) {
      *reg = store.held;
      return kOk;
    }
    std::string text;
    if (uint32_t err = readRegularFile(store.file, kMaxUserRegBytes, &text)) return err;
    *reg = UserReg{};
    parseUserReg(text, reg);
    if (store.holding) {
      store.held = *reg;
      store.loaded = true;
    }
    return kOk;
  }

  // The body of the key: lines (header, end).
  static bool findKey(const UserReg& reg, const std::u16string& path, size_t* header, size_t* end) {
    for (size_t i = 0; i < reg.lines.size(); ++i) {
      const std::string& l = reg.lines[i];
      if (l.empty() || l[0] != '[') continue;
      size_t pos = 1;
      std::string raw;
      if (!scanQuoted(l, &pos, ']', &raw) || !equalsNoCase(wineUnescape(raw), path)) continue;
      *header = i;
      size_t j = i + 1;
      while (j < reg.lines.size() && (reg.lines[j].empty() || reg.lines[j][0] != '[')) ++j;
      *end = j;
      return true;
    }
    return false;
  }

  uint32_t getDword(const std::string& name, uint32_t* out) override {
    std::string data;
    if (uint32_t err = read(name, &data)) return err;
    if (data.rfind("dword:", 0) != 0 || data.size() != 14) return kErrorInvalidData;
    char* endp = nullptr;
    unsigned long v = std::strtoul(data.c_str() + 6, &endp, 16);
    if (*endp != '\0') return kErrorInvalidData;
    *out = uint32_t(v);
    return kOk;
  }

  uint32_t getString(const std::string& name, std::string* out) override {
    std::string data;
    if (uint32_t err = read(name, &data)) return err;
    size_t pos = 0;
    if (data.rfind("str(2):", 0) == 0) pos = 7;
    if (pos >= data.size() || data[pos] != '"') return kErrorInvalidData;
    ++pos;
    std::string raw;
    if (!scanQuoted(data, &pos, '"', &raw)) return kErrorInvalidData;
    *out = toUtf8(wineUnescape(raw));
    return kOk;
  }

  uint32_t setDword(const std::string& name, uint32_t value) override {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", value);
    return write(name, buf);
  }

  uint32_t setString(const std::string& name, const std::string& value) override {
    return write(name, "\"" + wineEscape(toUtf16(value), "\"\"") + "\"");
  }

  uint32_t deleteValue(const std::string& name) override {
    UserReg reg;
    ValueLine v;
    if (uint32_t err = locate(&reg, name, &v, nullptr)) return err;
    reg.erase(v.first, v.end);
    return store(reg);
  }

 private:
  // Finds a value line; *bodyEnd receives where a new value goes.
  uint32_t locate(UserReg* reg, const std::string& name, ValueLine* value, size_t* insertAt) {
    if (uint32_t err = load(*store_, reg)) return err;
    size_t header, end;
    if (!findKey(*reg, path_, &header, &end)) return kErrorFileNotFound;
    std::u16string wanted = toUtf16(name);
    size_t lastValue = header + 1;
    while (lastValue < end && !reg->lines[lastValue].empty() && reg->lines[lastValue][0] == '#') ++lastValue;
    for (size_t i = header + 1; i < end; ++i) {
      const std::string& l = reg->lines[i];
      if (l.empty() || (l[0] != '"' && l[0] != '@')) continue;
      size_t pos = 1;
      std::string raw;
      std::u16string lineName;
      if (l[0] == '"') {
        if (!scanQuoted(l, &pos, '"', &raw)) continue;
        lineName = wineUnescape(raw);
      }
      size_t last = i + 1;
      // Hex data runs on over lines that end in a backslash.
      while (last < end && !reg->lines[last - 1].empty() && reg->lines[last - 1].back() == '\\') ++last;
      lastValue = last;
      if (l[0] == '"' && pos < l.size() && l[pos] == '=' && equalsNoCase(lineName, wanted)) {
        value->first = i;
        value->end = last;
        value->data = l.substr(pos + 1);
        return kOk;
      }
      i = last - 1;
    }
    if (insertAt) *insertAt = lastValue;
    return kErrorFileNotFound;
  }

  uint32_t read(const std::string& name, std::string* data) {
    UserReg reg;
    ValueLine v;
    if (uint32_t err = locate(&reg, name, &v, nullptr)) return err;
    *data = v.data;
    return kOk;
  }

  uint32_t write(const std::string& name, const std::string& data) {
    UserReg reg;
    ValueLine v;
    size_t insertAt = 0;
    std::string line = "\"" + wineEscape(toUtf16(name), "\"\"") + "\"=" + data;
    uint32_t err = locate(&reg, name, &v, &insertAt);
    if (err == kOk) {
      // One physical line in place of the old value's lines, keeping the break
      // of its last line.
      reg.lines[v.first] = line;
      reg.ends[v.first] = reg.ends[v.end - 1];
      reg.lines.erase(reg.lines.begin() + long(v.first + 1), reg.lines.begin() + long(v.end));
      reg.ends.erase(reg.ends.begin() + long(v.first + 1), reg.ends.begin() + long(v.end));
    } else if (err == kErrorFileNotFound && insertAt != 0) {
      // A value cut short by a line that ends in a backslash would take the
      // new line as its continuation (Wine's reader does the same): an empty
      // line ends it first.
      if (!reg.lines[insertAt - 1].empty() && reg.lines[insertAt - 1].back() == '\\') reg.insert(insertAt++, "");
      reg.insert(insertAt, line);
    } else {
      return err;
    }
    return store(reg);
  }

  uint32_t store(const UserReg& reg) {
    if (store_->holding) {
      store_->held = reg;
      store_->loaded = store_->dirty = true;
      return kOk;
    }
    std::string text = reg.text();
    return writeFileAtomically(store_->file, text.data(), text.size());
  }

  std::shared_ptr<RegStore> store_;
  std::u16string path_;
};

class WineRegistry : public Registry {
 public:
  explicit WineRegistry(std::filesystem::path file) : store_(std::make_shared<RegStore>()) {
    store_->file = std::move(file);
  }

  std::unique_ptr<RegistryKey> openCurrentUserKey(const std::string& path, uint32_t* error) override {
    UserReg reg;
    uint32_t err = WineKey::load(*store_, &reg);
    size_t header, end;
    std::u16string key = toUtf16(path);
    while (!key.empty() && key.back() == u'\\') key.pop_back();
    if (err == kOk && !WineKey::findKey(reg, key, &header, &end)) err = kErrorFileNotFound;
    if (error) *error = err;
    if (err != kOk) return nullptr;
    return std::make_unique<WineKey>(store_, key);
  }

  void holdChanges() override {
    store_->holding = true;
    store_->loaded = store_->dirty = false;
  }

  uint32_t commitChanges() override {
    uint32_t err = kOk;
    if (store_->holding && store_->dirty) {
      std::string text = store_->held.text();
      err = writeFileAtomically(store_->file, text.data(), text.size());
    } else {
      removeStaleTemporaries(store_->file);
    }
    store_->holding = store_->loaded = store_->dirty = false;
    store_->held = UserReg{};
    return err;
  }

 private:
  std::shared_ptr<RegStore> store_;
};

}  // namespace

std::unique_ptr<Registry> wineUserRegistry(const std::filesystem::path& prefix) {
  return std::make_unique<WineRegistry>(prefix / "user.reg");
}

}  // namespace tolvar
