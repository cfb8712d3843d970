// The project file in the main window: loading a project (the ".zpf" branch
// of Load File), saving one (button 1018 "Save *.ZPF") and building the
// request form of a saved file.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "programmer/project/request_form.h"

namespace tolvar {
class Clock;
}

namespace tolvar::programmer {

class Programmer;

// What the request-form offer asks of the window.
class RequestFormView {
 public:
  virtual ~RequestFormView() = default;
  struct RequestTexts {
    std::string to, from, partNo;
  };
  // "ZPF Dialog": the three lines, or none when the user leaves it otherwise than with OK.
  virtual std::optional<RequestTexts> askRequestTexts() = 0;
  // The form dialog, shown modally with the text built (possibly empty).
  virtual void showForm(Programmer& programmer, const std::string& formText) = 0;
};

// Loads a project file held whole in memory into the main window: 0 loaded,
// 1 refused or declined.
int loadProjectFile(Programmer& programmer, const std::string& path, std::span<const uint8_t> bytes);

// Button 1018. Writes the project file, then runs the request-form offer when
// a view is given.
void saveProject(Programmer& programmer, Clock& clock, RequestFormView* formView);

// The request-form offer after a save.
void offerRequestForm(Programmer& programmer, RequestFormView& formView, const std::string& path);

// The form inputs of the main window for a project file.
RequestFormInput requestFormInput(const Programmer& programmer, const std::string& path);

// Builds the form of a project file with the main window's part and request
// lines into formText; it keeps its content when no form was built.
const std::string& buildRequestForm(Programmer& programmer, std::string& formText, const std::string& path);

// Puts the project branch of Load File and the Save *.ZPF handler into the
// main window's seams. formView may be null (no request form is offered).
void attachProjectFiles(Programmer& programmer, Clock& clock, RequestFormView* formView);

}  // namespace tolvar::programmer
