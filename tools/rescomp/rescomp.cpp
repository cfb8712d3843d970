// rescomp: compiles a module's resource list into a C++ resource table.
//
// List format, one resource a line ('#' starts a comment line):
//   TYPE ID records FILE   UTF-8 lines "ID<TAB>TEXT" -> records of a 16-bit id
//                          and a zero-terminated UTF-16LE text (escapes \n \t \\;
//                          @VERSION@ stands for the module's version a.b.c.d);
//                          the end record must be written out like any other
//   TYPE ID file FILE      the file's bytes as they are
//   TYPE ID utf16doc FILE  UTF-8 text -> UTF-16LE with a byte-order mark,
//                          lines joined by CR LF, no break after the last line
//   TYPE ID utf8 TEXT...   the rest of the line as UTF-8 bytes
// A version resource (type VERSION, id 1: four little-endian 16-bit parts) and
// an ELF note ".note.tolvar.version" (name "Tolvar", type 1, same 8 bytes) are
// always added.
//
// For Windows (--rc FILE) the table is written as before, without the ELF
// note and without the exported table (a library exports its C entry points
// only), and FILE is a resource script with the module's VERSIONINFO; with
// --export the resources themselves go into it too, so that loaders find
// them with FindResource (their bytes in FILE's folder, one file each).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace {

struct Resource {
  std::string type;
  unsigned long id = 0;
  std::vector<unsigned char> bytes;
};

[[noreturn]] void fail(const std::string& msg) {
  std::cerr << "rescomp: " << msg << "\n";
  std::exit(1);
}

std::string readFile(const std::string& path, std::vector<std::string>& deps) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  deps.push_back(std::filesystem::absolute(path).string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::u16string utf8ToUtf16(const std::string& s, const std::string& where) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const tolvar::Utf8Char c = tolvar::decodeUtf8(s, i);
    if (!c.valid) fail("bad or truncated UTF-8 in " + where);
    i += c.length;
    tolvar::appendUtf16(out, c.codePoint);
  }
  return out;
}

void putU16(std::vector<unsigned char>& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void putText(std::vector<unsigned char>& b, const std::u16string& t) {
  for (char16_t c : t) putU16(b, c);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      if (n == 'n') out.push_back('\n');
      else if (n == 't') out.push_back('\t');
      else if (n == 'r') out.push_back('\r');
      else out.push_back(n);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<unsigned char> compileRecords(const std::string& text, const std::string& where,
                                          const std::string& version) {
  std::vector<unsigned char> b;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    std::string idText = line.substr(0, tab);
    char* end = nullptr;
    unsigned long id = std::strtoul(idText.c_str(), &end, 0);
    if (end == idText.c_str() || *end != '\0' || id > 0xFFFF)
      fail(where + ":" + std::to_string(lineNo) + ": bad record id");
    std::string value = tab == std::string::npos ? std::string() : unescape(line.substr(tab + 1));
    for (size_t at; (at = value.find("@VERSION@")) != std::string::npos;) value.replace(at, 9, version);
    putU16(b, static_cast<uint32_t>(id));
    putText(b, utf8ToUtf16(value, where));
    putU16(b, 0);
  }
  return b;
}

std::vector<unsigned char> compileUtf16Doc(std::string text, const std::string& where) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += "\r\n";
    else if (c != '\r') crlf.push_back(c);
  }
  std::vector<unsigned char> b;
  putU16(b, 0xFEFF);
  putText(b, utf8ToUtf16(crlf, where));
  return b;
}

// The resource script of a Windows module: VERSIONINFO (a library's file
// type when it exports its resources) and, for a library, each resource
// under its type name and id, its bytes in a file beside the script. The
// script names each file's size and sum, so that it changes with them.
void writeResourceScript(const std::string& rcPath, const std::string& module, const unsigned v[4], bool library,
                         const std::vector<Resource>& resources) {
  namespace fs = std::filesystem;
  std::ostringstream o;
  const std::string dotted = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                             std::to_string(v[3]);
  const std::string commas = std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
                             std::to_string(v[3]);
  o << "// Generated by rescomp. Do not edit.\n#include <winver.h>\n\n";
  o << "1 VERSIONINFO\nFILEVERSION " << commas << "\nPRODUCTVERSION " << commas
    << "\nFILEFLAGSMASK 0x3fL\nFILEFLAGS 0x0L\nFILEOS VOS_NT_WINDOWS32\nFILETYPE "
    << (library ? "VFT_DLL" : "VFT_APP") << "\nFILESUBTYPE 0x0L\nBEGIN\n"
    << "  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904B0\"\n    BEGIN\n"
    << "      VALUE \"FileDescription\", \"" << module << "\"\n"
    << "      VALUE \"FileVersion\", \"" << dotted << "\"\n"
    << "      VALUE \"InternalName\", \"" << module << "\"\n"
    << "      VALUE \"OriginalFilename\", \"" << module << (library ? ".dll" : ".exe") << "\"\n"
    << "      VALUE \"ProductName\", \"Tolvar\"\n"
    << "      VALUE \"ProductVersion\", \"" << dotted << "\"\n"
    << "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n  END\nEND\n";
  if (library) {
    const fs::path folder = fs::path(rcPath).parent_path() / (module + "_resources");
    fs::create_directories(folder);
    for (size_t i = 0; i < resources.size(); ++i) {
      const Resource& r = resources[i];
      if (r.type == "VERSION") continue;  // the VERSIONINFO above
      const fs::path file = folder / (r.type + "_" + std::to_string(r.id) + ".bin");
      std::ofstream bin(file, std::ios::binary);
      bin.write(reinterpret_cast<const char*>(r.bytes.data()), std::streamsize(r.bytes.size()));
      if (!bin) fail("cannot write " + file.string());
      unsigned long sum = 0;
      for (unsigned char c : r.bytes) sum += c;
      o << "\n// " << r.bytes.size() << " bytes, sum " << sum << "\n"
        << r.id << " " << r.type << " \"" << fs::absolute(file).generic_string() << "\"\n";
    }
  }
  std::ofstream rc(rcPath, std::ios::binary);
  rc << o.str();
  if (!rc) fail("cannot write " + rcPath);
}

}  // namespace

int main(int argc, char** argv) {
  std::string listPath, module, version = "0.0.0.0", outPath, depPath, rcPath;
  bool exportTable = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value for " + a);
      return argv[++i];
    };
    if (a == "--list") listPath = next();
    else if (a == "--module") module = next();
    else if (a == "--version") version = next();
    else if (a == "--out") outPath = next();
    else if (a == "--depfile") depPath = next();
    else if (a == "--export") exportTable = true;
    else if (a == "--rc") rcPath = next();
    else fail("unknown option " + a);
  }
  if (listPath.empty() || module.empty() || outPath.empty()) fail("usage: rescomp --list F --module M --out F");

  unsigned v[4] = {0, 0, 0, 0};
  if (std::sscanf(version.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) < 1) fail("bad version " + version);

  std::vector<std::string> deps;
  std::vector<Resource> resources;
  std::istringstream list(readFile(listPath, deps));
  std::string line;
  int lineNo = 0;
  while (std::getline(list, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream ls(line);
    Resource r;
    std::string kind;
    ls >> r.type >> r.id >> kind;
    std::string arg;
    std::getline(ls, arg);
    size_t s = arg.find_first_not_of(" \t");
    arg = s == std::string::npos ? std::string() : arg.substr(s);
    std::string where = listPath + ":" + std::to_string(lineNo);
    if (kind == "records") r.bytes = compileRecords(readFile(arg, deps), arg, version);
    else if (kind == "file") { std::string d = readFile(arg, deps); r.bytes.assign(d.begin(), d.end()); }
    else if (kind == "utf16doc") r.bytes = compileUtf16Doc(readFile(arg, deps), arg);
    else if (kind == "utf8") r.bytes.assign(arg.begin(), arg.end());
    else fail(where + ": unknown kind '" + kind + "'");
    resources.push_back(std::move(r));
  }
  Resource ver;
  ver.type = "VERSION";
  ver.id = 1;
  for (unsigned part : v) putU16(ver.bytes, part);
  resources.push_back(ver);

  std::ostringstream o;
  o << "// Generated by rescomp from " << listPath << ". Do not edit.\n";
  o << "#include \"platform/resources.h\"\n\nnamespace {\n";
  for (size_t i = 0; i < resources.size(); ++i) {
    const auto& b = resources[i].bytes;
    o << "alignas(4) const unsigned char kRes" << i << "[] = {";
    for (size_t k = 0; k < b.size(); ++k) {
      if (k % 20 == 0) o << "\n ";
      o << ' ' << static_cast<unsigned>(b[k]) << ',';
    }
    if (b.empty()) o << "0";
    o << "\n};\n";
  }
  o << "const tolvar::ResourceEntry kEntries[] = {\n";
  for (size_t i = 0; i < resources.size(); ++i)
    o << "  {\"" << resources[i].type << "\", " << resources[i].id << "u, kRes" << i << ", "
      << resources[i].bytes.size() << "u},\n";
  o << "};\nconst tolvar::ResourceTable kTable = {kEntries, " << resources.size() << "u};\n";
  const bool windows = !rcPath.empty();
  if (!windows) {
  o << "struct VersionNote { unsigned int namesz, descsz, type; char name[8]; unsigned short ver[4]; };\n";
  o << "__attribute__((section(\".note.tolvar.version\"), used, aligned(4)))\n";
  o << "const VersionNote kVersionNote = {7, 8, 1, {'T','o','l','v','a','r',0,0}, {" << v[0] << ", " << v[1]
    << ", " << v[2] << ", " << v[3] << "}};\n";
  }
  o << "}  // namespace\n\n";
  if (windows)
    o << "extern \"C\" const tolvar::ResourceTable* tolvar_own_resources() {\n  return &kTable;\n}\n";
  else
    o << "extern \"C\" __attribute__((visibility(\"hidden\"))) const tolvar::ResourceTable* tolvar_own_resources() {\n"
         "  return &kTable;\n}\n";
  if (exportTable && !windows)
    o << "extern \"C\" __attribute__((visibility(\"default\"))) const tolvar::ResourceTable* tolvar_resources() {\n"
         "  return &kTable;\n}\n";

  if (windows) writeResourceScript(rcPath, module, v, exportTable, resources);

  std::ofstream out(outPath, std::ios::binary);
  if (!out) fail("cannot write " + outPath);
  out << o.str();
  if (!depPath.empty()) {
    std::ofstream d(depPath);
    d << outPath << ":";
    for (auto& p : deps) d << " \\\n  " << p;
    d << "\n";
  }
  return 0;
}
