// Code files as the loader reads them: regular files only, read no further
// than needed, in one of four formats (raw binary, Intel HEX, S-record, ELF)
// chosen by name or by content.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "programmer/shell/intel_hex.h"
#include "programmer/shell/srecord.h"

namespace tolvar::programmer {

enum class CodeFormat { Binary, IntelHex, SRecord, Elf };

// "raw binary", "Intel HEX", "S-record", "ELF".
const char* codeFormatName(CodeFormat format);
// "bin", "hex", "srec", "elf" or none.
std::optional<CodeFormat> codeFormatFromWord(const std::string& word);

// The format a file's name claims: .hex; .s19, .s28, .s37, .srec; .elf,
// .axf; none for any other name.
std::optional<CodeFormat> codeFormatByName(const std::string& path);
// The format a file's first bytes show: the ELF magic number, a first
// non-blank character ':' (Intel HEX) or 'S' and a digit (S-record); raw
// binary otherwise.
CodeFormat codeFormatByContent(std::span<const uint8_t> head);

// Why a file cannot be read as a code file.
enum class FileProblem { None, Missing, Folder, Pipe, Device, Socket, Unreadable, TooLarge };

struct FileInfo {
  FileProblem problem = FileProblem::None;
  uint64_t size = 0;  // from the file system
  int error = 0;      // errno of an unreadable file
};

// What the file system says about path, opened without blocking and without
// reading: regular files only.
FileInfo inspectCodeFile(const std::string& path);

// "is a folder, not a file" and the like; "" for None.
std::string fileProblemText(const FileInfo& info, uint64_t maxBytes = 0);

// The whole of a regular file of at most maxBytes. None and *info's problem
// set otherwise.
std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, uint64_t maxBytes, FileInfo* info);

// The largest ELF or project file read whole. Intel HEX and S-record files
// are read as a stream, so their size has no limit.
constexpr uint64_t kMaxCodeFileText = 64ull << 20;

struct LoadedCode {
  CodeFormat format = CodeFormat::Binary;
  // Image offsets 0 .. min(length, keepLimit) - 1.
  std::vector<uint8_t> data;
  // Where the file's data ends; may lie beyond keepLimit (a raw binary file's
  // size, from the file system).
  uint64_t length = 0;
  // Where the file's data starts; none when it holds no data byte. At or
  // beyond keepLimit, no byte of the file lands in the image.
  std::optional<uint64_t> lowest;
  // Where a file that claims a format breaks it; data holds what came before.
  std::optional<FormatBreak> broken;
  IntelHexProblem hexProblem;  // the Intel HEX reader's own account of a break
  FileInfo file;  // a problem leaves the rest empty
};

// Reads path as format (none: by its content), keeping only image bytes
// below keepLimit. A raw binary file is read no further than keepLimit; an
// Intel HEX or S-record file is read piece by piece, no further than its
// reader needs, so memory follows the image and not the file's size.
LoadedCode readCode(const std::string& path, std::optional<CodeFormat> format, uint64_t keepLimit);

// Converts bytes already read.
LoadedCode decodeCode(CodeFormat format, std::span<const uint8_t> bytes, uint64_t keepLimit);

// "line 12: bad checksum" or "offset 0x1C: ...".
std::string formatBreakText(const FormatBreak& broken);

// Why a file none of whose data lies below keepLimit is not loaded: the
// part's code area as the file sees it (placed at address), and where the
// file's data lies (lowest .. end - 1).
std::string outsideCodeAreaText(const std::string& path, uint64_t lowest, uint64_t end, uint64_t keepLimit,
                                uint32_t address);

}  // namespace tolvar::programmer
