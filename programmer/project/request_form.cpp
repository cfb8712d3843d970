/*
 * Turns a project file into the text of a request form. buildRequestForm reads the file and hands
 * its bytes to buildRequestFormText, which parses the trailer, loads the template and fills it
 * with the values from requestFormFields. The template takes those values purely by position. The
 * main window's part index picks the option rules, while option names are looked up under the part
 * index stored in the project.
 */
#include "programmer/project/request_form.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/ui.h"

namespace tolvar::programmer {
namespace {

std::u16string u16(const std::string& utf8) { return toUtf16(utf8); }
std::u16string ascii(const char* s) { return toUtf16(s); }

struct OptionKey {
  unsigned index = 0;
  unsigned mask = 0;
  std::string name;
};

// "index|mask|name|tips...": numbers in any base, like the part definitions.
std::optional<OptionKey> optionKey(const RequestFormInput& input, uint16_t partIndex, int entry) {
  if (!input.partKey) return std::nullopt;
  // Option entries use keys from 256 up, so entry 3 is looked up as key 259.
  auto text = input.partKey(partIndex, uint16_t(256 + entry));
  if (!text) return std::nullopt;
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t bar = text->find('|', start);
    fields.push_back(text->substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  OptionKey key;
  // The split yields at least one field even for empty text, so fields[0] exists. Base 0 reads
  // "0x10" as 16 and "010" as 8.
  key.index = unsigned(std::strtoul(fields[0].c_str(), nullptr, 0));
  key.mask = fields.size() > 1 ? unsigned(std::strtoul(fields[1].c_str(), nullptr, 0)) : 0;
  key.name = fields.size() > 2 ? fields[2] : std::string();
  return key;
}

struct Entry {
  std::u16string name, mark;
};

const Entry kDash{u" - ", u"   -    "};
const Entry kBlank{};

// An index past the end of the area reads 0xFF, so the rules need no length check of their own.
uint8_t areaByte(const ProjectFile& p, unsigned index) {
  return index < p.optionArea.size() ? p.optionArea[index] : 0xFF;
}
bool maskedSet(const ProjectFile& p, const OptionKey& k) { return (areaByte(p, k.index) & k.mask) != 0; }
std::u16string vIf(bool on) { return on ? u"V" : u""; }

// Entry e under the rules of the part family 36 to 39 or 42 and 45.
Entry familyEntry(FormRules rules, const ProjectFile& p, const RequestFormInput& in, int e) {
  auto key = optionKey(in, p.partIndex, e);
  if (!key) return kDash;
  Entry out{u16(key->name), u""};
  auto zero = [&](std::initializer_list<unsigned> bytes) {
    for (unsigned b : bytes)
      if (areaByte(p, b) != 0) return false;
    return true;
  };
  if (rules == FormRules::Family36) {
    switch (e) {
      case 0:
        // With the option enabled, the mark is left out only when the low four bits of byte 16 are
        // 0x0C and the four listed bytes are zero.
        if (in.firstOptionEnabled) out.mark = vIf(!((areaByte(p, 16) & 0x0F) == 0x0C && zero({0, 1, 32, 33})));
        break;
      case 1:
      // With mask 0x0F, byte 0xFC reduces to 0x0C and gives no mark, while 0xFF gives one.
      case 2: out.mark = vIf((areaByte(p, key->index) & key->mask) != 0x0C); break;
      case 3: {
        bool erased = true;
        for (unsigned b = 48; b <= 51; ++b) erased = erased && areaByte(p, b) == 0xFF;
        out.mark = vIf(!erased);
        break;
      }
      case 4:
      case 5:
      case 6: out.mark = vIf(maskedSet(p, *key)); break;
      default: break;
    }
  } else {
    switch (e) {
      case 0:
        if (in.firstOptionEnabled) out.mark = vIf(!(areaByte(p, 0) == 0xA5 && areaByte(p, 1) == 0x5A));
        break;
      case 1: out.mark = vIf(zero({8, 10, 12, 14})); break;
      case 2: out.mark = vIf(maskedSet(p, *key)); break;
      // Inverted against entry 2: here a clear masked bit sets the mark.
      case 3:
      case 4: out.mark = vIf(!maskedSet(p, *key)); break;
      default: break;
    }
  }
  return out;
}

Entry standardEntry(const ProjectFile& p, const RequestFormInput& in, int e) {
  // The form has 14 slots but these rules fill 12, so the last two rows of the right column stay
  // empty.
  if (e >= 12) return kBlank;
  auto key = optionKey(in, p.partIndex, e);
  if (!key) return kDash;
  // A clear bit is the option's active state.
  return {u16(key->name), vIf(!maskedSet(p, *key))};
}

}  // namespace

FormRules formRulesFor(uint16_t partIndex) {
  switch (partIndex) {
    case 43: case 44: case 58: case 59: return FormRules::Standard;
    case 36: case 37: case 38: case 39: return FormRules::Family36;
    case 42: case 45: return FormRules::Family42;
    default: return FormRules::None;
  }
}

std::u16string requestFormTemplate() {
  auto res = ownResource("TEXT", kRequestFormTemplateId);
  if (!res) return {};
  std::u16string text;
  // Joins byte pairs low byte first, so 0x41 0x00 becomes 'A'; an odd last byte is dropped.
  for (size_t i = 0; i + 1 < res->size(); i += 2) text.push_back(char16_t((*res)[i] | (*res)[i + 1] << 8));
  return text;
}

// Walks the template once and takes the next argument at each string conversion. Surplus arguments
// are ignored; missing ones print as empty text padded to the width.
std::u16string formatFormTemplate(std::u16string_view tmpl, const std::vector<std::u16string>& args) {
  std::u16string out;
  size_t next = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char16_t c = tmpl[i];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    size_t j = i + 1;
    if (j < tmpl.size() && tmpl[j] == u'%') {
      out.push_back(u'%');
      i = j;
      continue;
    }
    bool left = false;
    if (j < tmpl.size() && tmpl[j] == u'-') {
      left = true;
      ++j;
    }
    size_t width = 0;
    while (j < tmpl.size() && tmpl[j] >= u'0' && tmpl[j] <= u'9') width = width * 10 + (tmpl[j++] - u'0');
    if (j >= tmpl.size() || tmpl[j] != u's') {  // not a conversion we know: keep it as it stands
      // For "%5d" this copies "%5" and steps back one, so the loop then handles 'd' as plain text.
      // No argument is consumed.
      out.append(tmpl.substr(i, j - i));
      i = j - 1;
      continue;
    }
    const std::u16string value = next < args.size() ? args[next] : std::u16string();
    ++next;
    // A value of 3 characters under "%-8s" gets 5 spaces after it.
    std::u16string pad(value.size() < width ? width - value.size() : 0, u' ');
    out += left ? value + pad : pad + value;
    i = j;
  }
  return out;
}

// Pushes 13 general values, one for the option word and 28 for the option rows. Dropping or moving
// one shifts later values into the wrong places of the template.
std::vector<std::u16string> requestFormFields(const ProjectFile& p, const RequestFormInput& in) {
  std::vector<std::u16string> f;
  f.push_back(u16(in.requestTo));
  f.push_back(u16(in.requestFrom));
  f.push_back(u16(in.requestPartNo));
  f.push_back(u16(in.mcuBody));
  f.push_back(u16(fileNameOf(in.projectPath)));
  f.push_back(u16(p.codeFileNameUtf8()));
  f.push_back(u16(p.ispCodeNameUtf8()));
  f.push_back(ascii(format("%d", int(p.codeSize)).c_str()));
  f.push_back(ascii(format("0x%04X", p.codeChecksum).c_str()));
  const auto& t = p.saveTime;
  // The year is held as an offset from 2000, so 24 prints as 2024.
  f.push_back(ascii(format("%d/%02d/%02d %02d:%02d:%02d", t[0] + 2000, t[1], t[2], t[3], t[4], t[5]).c_str()));
  uint32_t k = p.randomKey;
  f.push_back(ascii(format("%02X-%02X-%02X-%02X", k >> 24, (k >> 16) & 0xFF, (k >> 8) & 0xFF, k & 0xFF).c_str()));
  // Fills its place in the template; without it the next key would move up by one.
  f.push_back(u"");
  f.push_back(ascii(format("%02X-%02X", p.atpgKey >> 8, p.atpgKey & 0xFF).c_str()));

  FormRules rules = formRulesFor(in.rulesPartIndex);
  if (rules == FormRules::Standard) {
    // Bytes 4 to 7 form a little-endian word whose low 20 bits are shown: 34 12 0F 00 gives
    // 0xF1234.
    uint32_t word = uint32_t(p.optionArea[4]) | uint32_t(p.optionArea[5]) << 8 | uint32_t(p.optionArea[6]) << 16 |
                    uint32_t(p.optionArea[7]) << 24;
    f.push_back(ascii(format("0x%05X", word & 0xFFFFF).c_str()));
  } else {
    f.push_back(u"-");  // these families carry no IWDGCNT value
  }
  Entry entries[14];
  for (int e = 0; e < 14; ++e)
    entries[e] = rules == FormRules::Standard ? standardEntry(p, in, e) : familyEntry(rules, p, in, e);
  // Each row pairs entry r with entry r + 7, so row 0 shows entries 0 and 7.
  for (int r = 0; r < 7; ++r) {
    f.push_back(entries[r].name);
    f.push_back(entries[r].mark);
    f.push_back(entries[r + 7].name);
    f.push_back(entries[r + 7].mark);
  }
  return f;
}

// Only a parser refusal carries a message number. Missing rules, an empty code part or a missing
// template give neither text nor message.
RequestFormResult buildRequestFormText(std::span<const uint8_t> file, const RequestFormInput& input) {
  RequestFormResult result;
  if (formRulesFor(input.rulesPartIndex) == FormRules::None) return result;
  ProjectFile project;
  TrailerResult parsed = project.readTrailer(file);
  if (!parsed.usable()) {
    result.messageId = parsed.messageId;
    return result;
  }
  if (parsed.codeLength == 0) return result;
  std::u16string tmpl = requestFormTemplate();
  if (tmpl.empty()) return result;
  result.text = formatFormTemplate(tmpl, requestFormFields(project, input));
  return result;
}

void showTrailerMessage(Ui& ui, const TextLookup& text, int messageId) {
  MessageBox box;
  box.text = text ? text(messageId) : std::string();
  box.caption = kProgramTitle;
  box.icon = Icon::Error;
  box.buttons = Buttons::OkCancel;
  ui.messageBox(box);
}

const std::string& buildRequestForm(std::string& formText, const RequestFormInput& input, Ui& ui,
                                    const TextLookup& text) {
  // Tested before the file is opened, so a part without a form neither touches the disk nor raises
  // a box.
  if (formRulesFor(input.rulesPartIndex) == FormRules::None) return formText;
  std::ifstream in(pathFromUtf8(input.projectPath), std::ios::binary);
  if (!in) return formText;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return formText;
  RequestFormResult result = buildRequestFormText(bytes, input);
  if (result.messageId) showTrailerMessage(ui, text, result.messageId);
  if (result.text) formText = toUtf8(*result.text);
  return formText;
}

std::string fileNameOf(const std::string& path) {
  // Both separators count, and a path ending in one gives an empty name.
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace tolvar::programmer
