#pragma once

#include <QString>

#include <optional>

class PageEngine;
class VisionEngine;

// The two media modules, loaded the first time a function of theirs is called: a start that
// reads no page and recognises nothing maps none of their libraries. They are looked for in
// the installed module folder (lib/quendra beside bin/), beside the executable, and, for an
// executable of the build tree, where the build put them. A loaded module stays for the life
// of the process. Any thread may call; callers wait while another one loads.
namespace MediaModules {

// The engine, or null when its module cannot be loaded (why: problem()).
[[nodiscard]] PageEngine *pages();
[[nodiscard]] VisionEngine *vision();

// Loads both: nothing when recognition can run, else why not, in our own words, for the
// recognition's result.
[[nodiscard]] std::optional<QString> problem();

// The folder of the image analysis nets: installed in share/quendra/models beside bin/, in
// models/ beside the executable, or, for an executable of the build tree, where the build put
// them. Empty when none holds them (the build could not fetch them).
[[nodiscard]] QString modelFolder();

// Looks for the modules in `folder` alone. For tests and tools, before the first load.
void setFolder(const QString &folder);

} // namespace MediaModules
