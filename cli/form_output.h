// The request form as a picture or a PDF. The drawing lives in the TolvarForm
// library beside tolvar (Qt Gui), loaded only here, so that tolvar itself
// runs without Qt on a host without a display.
#pragma once
#include <ostream>
#include <string>

namespace tolvar::cli {

// Writes the form text (UTF-8) as a one-bit picture to bmpPath and printed
// to a PDF at pdfPath (an empty path: not that one). 0, or a message on err
// and 1.
int writeFormFiles(const std::string& text, const std::string& bmpPath, const std::string& pdfPath,
                   std::ostream& err);

}  // namespace tolvar::cli
