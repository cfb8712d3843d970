/*
 * Keeps an application's profile values as text, either in the system's profile store or, when
 * systemKey_ is empty, in an INI file. The typed getters and setters convert to and from strings
 * and go through raw() and put(), which pick the store; remove() picks it itself. Nothing from the
 * file is cached: a read parses it again, and a change loads all sections, edits the map and
 * rewrites the whole file. Only entries survive such a rewrite, sorted by section and key.
 */
#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "platform/errors.h"
#include "platform/file_write.h"
#include "text/ini_reader.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace tolvar {

namespace {

// Keeps a value on one line of the file. Backslashes are doubled so that C:\new is stored as
// C:\\new and does not come back with a line break in it.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      // Any escape other than n or r yields the character itself, which also undoes a doubled
      // backslash. A lone backslash at the end is kept.
      out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::filesystem::path configHome() {
  // An empty XDG_CONFIG_HOME counts as unset; without HOME as well, the folder is /tmp/.config.
  if (std::string xdg = environmentVariable("XDG_CONFIG_HOME"); !xdg.empty()) return pathFromUtf8(xdg);
  const std::string home = environmentVariable("HOME");
  return pathFromUtf8(home.empty() ? "/tmp" : home) / ".config";
}

}  // namespace

Settings Settings::forApplication(const std::string& company, const std::string& application) {
  if (auto key = systemProfileKey(company, application)) {
    // With a system store there is no file, so file() returns an empty path.
    Settings settings{std::filesystem::path()};
    settings.systemKey_ = *key;
    return settings;
  }
  return Settings(configHome() / pathFromUtf8(company) / pathFromUtf8(application + ".ini"));
}

Settings::Settings(std::filesystem::path file) : file_(std::move(file)) {}

std::string Settings::text() const {
  std::string text;
  // Settings are a few lines; a larger file, or one that is no regular file,
  // reads as empty.
  readRegularFile(file_, 1u << 20, &text);
  return text;
}

Settings::Sections Settings::load() const {
  Sections sections;
  forEachIniLine(text(), kSettingsDialect, [&](std::string_view section, const IniLine& line) {
    if (line.kind == IniLine::Kind::Entry) sections[std::string(section)][std::string(line.name)] = unescape(line.value);
  });
  return sections;
}

uint32_t Settings::store(const Sections& sections) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::ostringstream out;
  for (const auto& [name, keys] : sections) {
    out << '[' << name << "]\n";
    for (const auto& [key, value] : keys) out << key << '=' << escape(value) << '\n';
    out << '\n';
  }
  std::string text = out.str();
  return writeFileAtomically(file_, text.data(), text.size());
}

std::optional<std::string> Settings::raw(const std::string& section, const std::string& key) const {
  if (!systemKey_.empty()) return readProfileValue(systemKey_, section, key);
  // Held in a local because the value found is only a view, and must stay valid until it is
  // unescaped.
  const std::string all = text();
  const std::optional<std::string_view> value = findIniValue(all, section, key, kSettingsDialect);
  if (!value) return std::nullopt;
  return unescape(*value);
}

uint32_t Settings::put(const std::string& section, const std::string& key, const std::string& value,
                       ProfileValueType type) {
  if (!systemKey_.empty()) return writeProfileValue(systemKey_, section, key, type, value);
  Sections s = load();
  s[section][key] = value;
  return store(s);
}

std::optional<int> Settings::getInt(const std::string& section, const std::string& key) const {
  auto v = raw(section, key);
  // The empty text is refused first, since strtol would read it as 0 and leave nothing behind.
  // Text with a tail, such as 12px, gives none as well.
  if (!v || v->empty()) return std::nullopt;
  char* end = nullptr;
  long n = std::strtol(v->c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return int(n);
}

int Settings::getInt(const std::string& section, const std::string& key, int defaultValue) const {
  return getInt(section, key).value_or(defaultValue);
}

std::optional<std::string> Settings::getString(const std::string& section, const std::string& key) const {
  return raw(section, key);
}

std::optional<std::vector<uint8_t>> Settings::getBinary(const std::string& section, const std::string& key) const {
  auto v = raw(section, key);
  // Two hex digits make one byte, so 0AFF gives 10 and 255. An odd length gives none, while an
  // empty value gives an empty vector.
  if (!v || v->size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < v->size(); i += 2) {
    char* end = nullptr;
    std::string pair = v->substr(i, 2);
    unsigned long b = std::strtoul(pair.c_str(), &end, 16);
    if (*end != '\0') return std::nullopt;
    out.push_back(uint8_t(b));
  }
  return out;
}

uint32_t Settings::setInt(const std::string& section, const std::string& key, int value) {
  return put(section, key, std::to_string(value), ProfileValueType::Number);
}

uint32_t Settings::setString(const std::string& section, const std::string& key, const std::string& value) {
  return put(section, key, value, ProfileValueType::String);
}

uint32_t Settings::setBinary(const std::string& section, const std::string& key, const std::vector<uint8_t>& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : value) {
    text.push_back(hex[b >> 4]);
    text.push_back(hex[b & 15]);
  }
  return put(section, key, text, ProfileValueType::Binary);
}

uint32_t Settings::remove(const std::string& section, const std::string& key) {
  if (!systemKey_.empty()) return deleteProfileValue(systemKey_, section, key);
  Sections s = load();
  auto sec = s.find(section);
  // The erase happens inside this test. A missing section or key counts as success and leaves the
  // file untouched.
  if (sec == s.end() || sec->second.erase(key) == 0) return kOk;
  return store(s);
}

}  // namespace tolvar
