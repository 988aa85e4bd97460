#pragma once

#include <QString>

// Numbers written in the program's fixed formats ("3.2 с", "0.70"): a decimal point whatever
// the process's locale. C's printf follows LC_NUMERIC, which a Russian desktop sets to a
// comma, so formats are never handed to it.
namespace NumberText {

// `value` with exactly `decimals` digits after the point, rounded as printf's "%.Nf" rounds
// (to the nearest, ties to even on the exact binary value); "nan", "inf" and "-inf" for the
// values that are no numbers.
[[nodiscard]] QString fixed(double value, int decimals);

} // namespace NumberText
