// The request form: a one-page text that accompanies a project file, built
// from the file on disk with the template of resource "TEXT" 171.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "programmer/project/project_file.h"
#include "programmer/shell/text_table.h"

namespace tolvar {
class Ui;
}

namespace tolvar::programmer {

inline constexpr uint32_t kRequestFormTemplateId = 171;
inline constexpr const char* kProgramTitle = "Tolvar_Programmer";

// One key of a part definition by part index, as text; none when missing.
using PartKeyLookup = std::function<std::optional<std::string>(uint16_t partIndex, uint16_t key)>;

// The option rules a form uses, chosen by the main window's part.
enum class FormRules { None, Standard, Family36, Family42 };
FormRules formRulesFor(uint16_t partIndex);

struct RequestFormInput {
  std::string requestTo, requestFrom, requestPartNo;
  std::string mcuBody;       // the main window's part list text of its part
  std::string projectPath;   // full path of the project file
  uint16_t rulesPartIndex = 0xFFFF;  // the main window's part index
  bool firstOptionEnabled = false;   // option checkbox 1026 enabled
  PartKeyLookup partKey;
};

// The template as UTF-16 (byte-order mark first); empty when missing.
std::u16string requestFormTemplate();

// printf-style formatting of the template's string conversions (%s, %Ns,
// %-Ns, %%): widths pad, never cut.
std::u16string formatFormTemplate(std::u16string_view tmpl, const std::vector<std::u16string>& args);

// The 42 field values for a parsed project, in the template's order.
std::vector<std::u16string> requestFormFields(const ProjectFile& project, const RequestFormInput& input);

// What building from a file's bytes gave: the text, or why not.
struct RequestFormResult {
  std::optional<std::u16string> text;
  int messageId = 0;  // 2000..2003 when the parser refused the file
};
RequestFormResult buildRequestFormText(std::span<const uint8_t> file, const RequestFormInput& input);

// Reads the file and builds its form into formText (UTF-8). A refusal of the
// parser shows its box (texts 2000..2003, program's title, error icon, OK and
// Cancel); on any failure formText keeps what it held. Returns formText.
const std::string& buildRequestForm(std::string& formText, const RequestFormInput& input, Ui& ui,
                                    const TextLookup& text);

// The parser's refusal box.
void showTrailerMessage(Ui& ui, const TextLookup& text, int messageId);

// The file part of a path (after its last slash or backslash).
std::string fileNameOf(const std::string& path);

}  // namespace tolvar::programmer
