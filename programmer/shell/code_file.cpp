/*
 * Reads a code file into an image of the bytes below a limit, and records where its data starts
 * and ends. readCode opens the file, turns its state into a FileInfo and settles the format from
 * the caller or from the first bytes. The text formats then go through a converter in pieces,
 * while raw binary and ELF bytes are gathered first and passed to decodeCode, which can also be
 * called with bytes already in memory. Reads name their offset, so looking at the first bytes does
 * not move the start of the later read.
 */
#include "programmer/shell/code_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_read.h"
#include "platform/ui.h"
#include "programmer/shell/elf_image.h"
#include "programmer/shell/intel_hex.h"
#include "programmer/shell/srecord.h"
#include "text/no_case.h"

namespace tolvar::programmer {

namespace {

FileInfo infoOf(const ReadableFile& file) {
  FileInfo info;
  info.error = file.error();
  switch (file.kind()) {
    case ReadableFile::Kind::Missing: info.problem = FileProblem::Missing; break;
    case ReadableFile::Kind::Unreadable: info.problem = FileProblem::Unreadable; break;
    case ReadableFile::Kind::Folder: info.problem = FileProblem::Folder; break;
    case ReadableFile::Kind::Pipe: info.problem = FileProblem::Pipe; break;
    case ReadableFile::Kind::Device: info.problem = FileProblem::Device; break;
    case ReadableFile::Kind::Socket: info.problem = FileProblem::Socket; break;
    // Only a regular file gets a size; for the other kinds it stays 0.
    case ReadableFile::Kind::Regular: info.size = file.size(); break;
  }
  return info;
}

// Reads up to count bytes from the start; false on a read error.
bool readPrefix(ReadableFile& file, uint64_t count, std::vector<uint8_t>* out) {
  // Sized for the full count first and cut to what arrived at the end, so a file that shrank gives
  // fewer bytes and still counts as success.
  out->resize(size_t(count));
  size_t done = 0;
  while (done < count) {
    const int64_t got = file.readAt(done, out->data() + done, size_t(count - done));
    if (got < 0) return false;
    if (got == 0) break;  // the file shrank
    done += size_t(got);
  }
  out->resize(done);
  return true;
}

// Feeds the file to a text converter piece by piece, from the start, until
// the file ends or the converter has seen enough; false on a read error.
template <typename Converter>
bool streamText(ReadableFile& file, Converter& converter) {
  constexpr size_t kPiece = 64 * 1024;
  std::vector<uint8_t> piece(kPiece);
  uint64_t at = 0;
  for (;;) {
    const int64_t got = file.readAt(at, piece.data(), kPiece);
    if (got < 0) return false;
    if (got == 0) return true;
    at += uint64_t(got);
    if (!converter.feed(std::span<const uint8_t>(piece.data(), size_t(got)))) return true;
  }
}

void takeIntelHex(IntelHexImage hex, LoadedCode* out) {
  out->data = std::move(hex.data);
  out->length = hex.length;
  out->lowest = hex.lowest;
  if (hex.problem.fault != IntelHexFault::None) {
    // The text is built with an empty first argument and cut after its first ": ", which leaves
    // the cause alone. formatBreakText puts the line number in front again from the stored line.
    const std::string text = intelHexProblemText("", hex.problem);
    out->broken = FormatBreak{hex.problem.line, 0, text.substr(text.find(": ") + 2)};
    out->hexProblem = hex.problem;
  }
}

void takeSRecord(SRecordImage s, LoadedCode* out) {
  out->data = std::move(s.data);
  out->length = s.length;
  out->lowest = s.lowest;
  out->broken = std::move(s.broken);
}

}  // namespace

const char* codeFormatName(CodeFormat format) {
  switch (format) {
    case CodeFormat::Binary: return "raw binary";
    case CodeFormat::IntelHex: return "Intel HEX";
    case CodeFormat::SRecord: return "S-record";
    case CodeFormat::Elf: return "ELF";
  }
  return "";
}

std::optional<CodeFormat> codeFormatFromWord(const std::string& word) {
  const std::string w = lowerAscii(word);
  if (w == "bin") return CodeFormat::Binary;
  if (w == "hex") return CodeFormat::IntelHex;
  if (w == "srec") return CodeFormat::SRecord;
  if (w == "elf") return CodeFormat::Elf;
  return std::nullopt;
}

std::optional<CodeFormat> codeFormatByName(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a folder, so "/fw.hex/app" claims no
  // format.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
  const std::string ext = lowerAscii(path.substr(dot));
  if (ext == ".hex") return CodeFormat::IntelHex;
  if (ext == ".s19" || ext == ".s28" || ext == ".s37" || ext == ".srec") return CodeFormat::SRecord;
  if (ext == ".elf" || ext == ".axf") return CodeFormat::Elf;
  // Even ".bin" ends here: no name claims raw binary.
  return std::nullopt;
}

CodeFormat codeFormatByContent(std::span<const uint8_t> head) {
  // Tested on the head as it stands, before a mark or blanks are skipped.
  if (looksLikeElf(head)) return CodeFormat::Elf;
  size_t i = 0;
  if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) i = 3;  // a UTF-8 mark
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
  if (i < head.size() && head[i] == ':') return CodeFormat::IntelHex;
  // Both characters must lie inside the head, so a lone 'S' at its end counts as raw binary.
  if (i + 1 < head.size() && head[i] == 'S' && head[i + 1] >= '0' && head[i + 1] <= '9') return CodeFormat::SRecord;
  return CodeFormat::Binary;
}

FileInfo inspectCodeFile(const std::string& path) { return infoOf(ReadableFile(path)); }

std::string fileProblemText(const FileInfo& info, uint64_t maxBytes) {
  switch (info.problem) {
    case FileProblem::None: return {};
    case FileProblem::Missing: return "does not exist";
    case FileProblem::Folder: return "is a folder, not a file";
    case FileProblem::Pipe: return "is a pipe (FIFO), not a regular file";
    case FileProblem::Device: return "is a device, not a regular file";
    case FileProblem::Socket: return "is a socket, not a regular file";
    case FileProblem::Unreadable:
      if (info.error == ELOOP) return "is a loop of symbolic links";
      return std::string("cannot be read: ") + std::strerror(info.error);
    case FileProblem::TooLarge:
      return format("is too large (%llu bytes; at most %llu are read)", static_cast<unsigned long long>(info.size),
                    static_cast<unsigned long long>(maxBytes));
  }
  return {};
}

std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, uint64_t maxBytes, FileInfo* info) {
  ReadableFile file(path);
  *info = infoOf(file);
  if (info->problem != FileProblem::None) return std::nullopt;
  // A size equal to the limit is accepted; a larger file is refused before its content is read.
  if (info->size > maxBytes) {
    info->problem = FileProblem::TooLarge;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  if (!readPrefix(file, info->size, &bytes)) {
    info->error = errno;
    info->problem = FileProblem::Unreadable;
    return std::nullopt;
  }
  return bytes;
}

LoadedCode decodeCode(CodeFormat format, std::span<const uint8_t> bytes, uint64_t keepLimit) {
  LoadedCode out;
  out.format = format;
  switch (format) {
    case CodeFormat::Binary:
      // The data stops at keepLimit while length keeps the full count: 10 bytes under a limit of 4
      // give 4 bytes of data and length 10.
      out.data.assign(bytes.begin(), bytes.begin() + ptrdiff_t(std::min<uint64_t>(bytes.size(), keepLimit)));
      out.length = bytes.size();
      // Empty input leaves lowest unset, since offset 0 would claim a data byte there.
      if (!bytes.empty()) out.lowest = 0;
      break;
    case CodeFormat::IntelHex: takeIntelHex(convertIntelHex(bytes, keepLimit), &out); break;
    case CodeFormat::SRecord: takeSRecord(convertSRecord(bytes, keepLimit), &out); break;
    case CodeFormat::Elf: {
      ElfImage e = convertElf(bytes, keepLimit);
      out.data = std::move(e.data);
      out.length = e.length;
      out.lowest = e.lowest;
      out.broken = std::move(e.broken);
      break;
    }
  }
  return out;
}

LoadedCode readCode(const std::string& path, std::optional<CodeFormat> format, uint64_t keepLimit) {
  LoadedCode out;
  ReadableFile source(path);
  out.file = infoOf(source);
  if (out.file.problem != FileProblem::None) return out;
  const uint64_t size = out.file.size;
  // Kept apart because out is replaced as a whole, both in unreadable and by the result of
  // decodeCode, which knows nothing of the file.
  const FileInfo file = out.file;
  // Drops whatever was gathered so far, so a read error leaves only the file's account with its
  // error.
  auto unreadable = [&] {
    out = LoadedCode{};
    out.file = file;
    out.file.error = errno;
    out.file.problem = FileProblem::Unreadable;
    return out;
  };
  std::vector<uint8_t> bytes;
  if (!format) {
    // A file whose first 4096 bytes are all blanks is therefore taken as raw binary.
    if (!readPrefix(source, std::min<uint64_t>(size, 4096), &bytes)) return unreadable();
    format = codeFormatByContent(bytes);
  }
  out.format = *format;
  if (*format == CodeFormat::IntelHex) {
    IntelHexConverter converter(keepLimit);
    if (!streamText(source, converter)) return unreadable();
    // finish is reached only when the stream ended without a read error or the converter asked for
    // no more.
    takeIntelHex(converter.finish(), &out);
    return out;
  }
  if (*format == CodeFormat::SRecord) {
    SRecordConverter converter(keepLimit);
    if (!streamText(source, converter)) return unreadable();
    takeSRecord(converter.finish(), &out);
    return out;
  }
  // ELF bytes are held whole in memory, hence a limit that the streamed formats above don't have.
  // Exactly 64 MiB passes; one byte more is refused.
  if (*format == CodeFormat::Elf && size > kMaxCodeFileText) {
    out.file.problem = FileProblem::TooLarge;
    return out;
  }
  // A raw binary file is read only as far as the image keeps it; its length
  // is the file system's.
  const uint64_t wanted = *format == CodeFormat::Binary ? std::min(size, keepLimit) : size;
  // Starts again at offset 0 and replaces the prefix that the format check may have left in bytes.
  if (!readPrefix(source, wanted, &bytes)) return unreadable();
  out = decodeCode(*format, bytes, keepLimit);
  out.file = file;
  if (*format == CodeFormat::Binary) {
    // decodeCode saw only the bytes kept and took their count as the length. A file of 100000
    // bytes under a limit of 65536 has 65536 bytes of data, but its length must say 100000.
    out.length = size;
    out.lowest = size ? std::optional<uint64_t>(0) : std::nullopt;
  }
  return out;
}

std::string formatBreakText(const FormatBreak& broken) {
  if (broken.line) return format("line %llu: ", static_cast<unsigned long long>(broken.line)) + broken.what;
  return format("offset 0x%llX: ", static_cast<unsigned long long>(broken.offset)) + broken.what;
}

std::string outsideCodeAreaText(const std::string& path, uint64_t lowest, uint64_t end, uint64_t keepLimit,
                                uint32_t address) {
  using ull = unsigned long long;
  // The ranges are printed with inclusive ends, so a keepLimit of 0x10000 shows as 0x0000FFFF.
  // Both keepLimit and end must be at least 1, or the subtraction wraps around.
  const std::string area =
      address == 0 ? format("0x%08llX to 0x%08llX", ull(0), ull(keepLimit - 1))
                   : format("file addresses 0x%08llX to 0x%08llX, placed at 0x%08X", ull(0), ull(keepLimit - 1),
                            unsigned(address));
  return format("%s: none of its data lies in the part's code area (%s); its data lies at 0x%08llX to 0x%08llX.",
                path.c_str(), area.c_str(), ull(lowest), ull(end - 1));
}

}  // namespace tolvar::programmer
