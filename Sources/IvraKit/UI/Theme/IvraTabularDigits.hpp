#pragma once
// Numbers that change in place (counts, sizes, rates) keep their width when set
// in a face whose digits all take one advance.

#include <QFont>
#include <QStringList>

namespace ivra::ui {

/// Families whose digits all take one advance while the letters stay proportional:
/// DejaVu Sans, then the system's sans. Inter's default digits are proportional, and
/// Qt 6.4 has no way to switch on a font's tabular figures.
const QStringList& ivraTabularDigitFamilies();
/// `font` in a face with tabular digits, at its size and weight.
QFont ivraTabularDigits(QFont font);

}  // namespace ivra::ui
