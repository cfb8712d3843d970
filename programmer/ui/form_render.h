// Drawing the request form: the form font, the grid and the centred text,
// into a view, a picture or a printer page. Qt Gui only (no widgets, no
// printing support) but printForm, so that the command line draws the same.
#pragma once
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <string>

#include "programmer/project/form_grid.h"

class QPrinter;

namespace tolvar::programmer::qt {

// 9-point "Courier New".
QFont formFont();

// Width and height of "0" in the font on the device: the form's cell.
QSize formCell(const QFont& font, QPaintDevice* device = nullptr);

// The grid with the painter's current pen.
void drawFormGrid(QPainter& painter, int charWidth, int lineHeight, GridVariant variant);

// The form text in the rectangle, one line per lineHeight: each line centred
// horizontally, tabs expanded, ampersands drawn as they are.
void drawFormText(QPainter& painter, const QRect& rect, const QString& text, int lineHeight);

// The whole form on a white page of 100 x 70 cells (the view and the picture).
void paintForm(QPainter& painter, const QString& text, int charWidth, int lineHeight);

// The picture: black on white, one bit per pixel, 100 x 70 cells.
QImage renderFormPicture(const QString& text);

// Writes the picture as a Windows bitmap file; 0 or a system error code.
uint32_t saveFormPicture(const QString& text, const std::string& path);

// One page on a paged device (a printer, a PDF): the print variant of the
// grid and the text centred on the printable width. False when the device
// cannot be painted on.
bool paintFormPage(QPaintDevice& device, const QString& text);

// paintFormPage on the printer, as document "ZPF" (form_print.cpp).
void printForm(QPrinter& printer, const QString& text);

}  // namespace tolvar::programmer::qt
