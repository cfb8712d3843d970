/*
 * Draws the request form through functions looked up at run time in a separate library.
 * writeFormFiles loads that library once, finds both drawing functions, then runs the one for each
 * path given and stops at the first failure.
 */
#include "cli/form_output.h"

#include <cstdint>
#include <filesystem>
#include <memory>

#include "cli/command.h"
#include "cli/exit_causes.h"
#include "platform/errors.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace tolvar::cli {

int writeFormFiles(const std::string& text, const std::string& bmpPath, const std::string& pdfPath,
                   std::ostream& err) {
  using Draw = uint32_t (*)(const char* text, const char* path);
  const std::filesystem::path library = executableDir() / pathFromUtf8(libraryFileName("TolvarForm"));
  // Filled only by the call that loads the library; if it is 0, the message falls back to
  // kErrorModNotFound.
  uint32_t error = 0;
  // Kept loaded to the end of the process: its application object lives that long.
  static Module* form = Module::load(library, &error).release();
  const Draw picture = form ? form->function<Draw>("tolvar_form_picture") : nullptr;
  const Draw pdf = form ? form->function<Draw>("tolvar_form_pdf") : nullptr;
  // Both functions are required, even when only one path is given.
  if (!picture || !pdf) {
    err << "tolvar zpf form: " << utf8FromPath(library) << ": "
        << (form ? std::string("not the request form library") : errorMessage(error ? error : uint32_t(kErrorModNotFound)))
        << " (the picture and the PDF need it; it comes with the tolvar-gui package)\n";
    return kExitFailed;
  }
  for (const auto& [path, draw] : {std::pair{bmpPath, picture}, std::pair{pdfPath, pdf}}) {
    if (path.empty()) continue;
    if (uint32_t e = draw(text.c_str(), path.c_str()); e != 0) return reportWriteFailure("tolvar zpf form", path, e, err);
    std::error_code ec;
    // A return of 0 from draw is not enough: the path must also name a regular file.
    if (!std::filesystem::is_regular_file(pathFromUtf8(path), ec)) {
      err << "tolvar zpf form: " << path << ": not written\n";
      return kExitFailed;
    }
  }
  return kExitOk;
}

}  // namespace tolvar::cli
