#pragma once

// Screen readers read the views that paint their own text (rendered answers, code, tables)
// through accessible interfaces like those of Qt's own text widgets: a role, the text as
// name and value, and the text interface for reading by character, word and line.
namespace Accessibility {

// Installs the factory once (the views call it when the first one is made).
void install();

} // namespace Accessibility
