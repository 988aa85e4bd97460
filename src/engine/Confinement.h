#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The sandbox that a shell command the user was not asked about runs in. Where bubblewrap
// can set one up, the command sees the whole file system read-only except the work folder
// and a private /tmp, the secret stores and credential files as empty places, the start-up
// files in the work folder read-only, no session bus, keyring, X11 or Wayland socket, only
// its own processes, and the network as it is. Where the kernel has Landlock, abstract UNIX
// sockets (the session bus and X servers often listen on one) are closed on top; without
// bubblewrap, Landlock alone closes writes outside the work folder and a private temporary
// folder and the reading of the secret stores. The keeper applies the Landlock part to
// itself just before it starts the command, so nothing of this program runs restricted.
namespace Confinement {

// What this machine offers; probed once (bubblewrap is started one time to see that it can
// set up a sandbox here, as an ordinary user or as root).
struct Support {
    QString bubblewrap;        // the bwrap that works here; empty when none does
    QString bubblewrapProblem; // why none does, as bwrap said it
    int landlockAbi = 0;       // the kernel's Landlock ABI version; 0 without Landlock
};
[[nodiscard]] Support support();
// Whether support() has been probed already (then it answers at once).
[[nodiscard]] bool probed();

// For tests: pretend bubblewrap is missing, or the kernel's Landlock is older (0: none).
struct Overrides {
    bool noBubblewrap = false;
    int maxLandlockAbi = -1; // -1: as the kernel has it
};
[[nodiscard]] Overrides &overrides();

// Bubblewrap or Landlock can confine commands here.
[[nodiscard]] bool available();
// What the sandbox cannot close on this machine, in the user's words; empty when it closes
// everything it should.
[[nodiscard]] QString limitation();

// A shell command made ready to run confined.
struct Launch {
    QByteArray program;
    QList<QByteArray> arguments;   // argv, the program's name first
    QList<QByteArray> environment; // NAME=value
    int landlockRuleset = -1;      // for the keeper to restrict itself with; owned until finish()
    QString scratch;               // a private temporary folder made for the run
    QString error;                 // set when the sandbox could not be prepared
    QStringList hidden;            // the places the command cannot see, for the note on denials
    bool bubblewrap = false;
};

// `shell -c command` in the sandbox, run in `workDir` with `environment` (NAME=value).
[[nodiscard]] Launch prepare(const QByteArray &shell, const QByteArray &command, const QStringList &environment,
                             const QString &workDir);
// Releases what prepare() made: the ruleset and the private temporary folder.
void finish(Launch &launch);

// The note for the tool result when the command's output shows that the sandbox denied it
// something ("[доступ ограничен песочницей: …]"), else empty.
[[nodiscard]] QString denials(const Launch &launch, const QString &command, const QString &output);

} // namespace Confinement
