#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <sys/types.h>

// Runs a command under a keeper, so that nothing the command starts outlives it: the keeper
// is a process forked from this one that marks itself a child subreaper (every orphan of
// the command, however it detached, becomes its child), starts the command, and when the
// command ends, when it is told to, or when this program goes away, ends every process
// still below it and reaps them. Between the fork and its exit the keeper makes only
// async-signal-safe system calls: this program has many threads.
namespace ProcessKeeper {

struct Command {
    QByteArray program;            // the executable
    QList<QByteArray> arguments;   // argv, the program's name first
    QList<QByteArray> environment; // the whole environment, NAME=value
    QByteArray folder;             // the working folder
    int out = -1;                  // the command's standard output and error (write ends)
    int err = -1;
    int leftoverGraceMs = 1000; // after the command ends: between SIGTERM and SIGKILL of what is left
    // A Landlock ruleset the keeper restricts itself with just before it starts the command
    // (so the command and all it starts inherit it), or -1. The caller keeps it open until
    // start() returns.
    int landlockRuleset = -1;
    // Whether processes found below after the command ended count as left behind. Not for a
    // sandbox whose own init process ends just after the command (and takes everything the
    // command left with it).
    bool reportLeftovers = true;
};

struct Keeper {
    pid_t pid = -1;
    int channel = -1; // this side of the socket to the keeper
};

// Forks the keeper, which starts the command. The caller closes its copies of `out` and
// `err`. Nothing on failure, with `*error` set to the errno. A ruleset the keeper cannot
// take on is a launch failure of the command: it never runs unconfined.
[[nodiscard]] std::optional<Keeper> start(const Command &command, int *error);

enum class Order : char {
    terminate = 'T', // SIGTERM to every process of the command
    kill = 'K',      // SIGKILL to every process of the command, then report
};
void order(const Keeper &keeper, Order what);

struct Report {
    int launchError = 0;    // the command could not start: its errno
    int status = 0;         // the command's wait status
    bool leftovers = false; // processes it started were still running after it ended, and were ended
};

enum class Read {
    pending, // nothing complete yet
    report,  // *report holds the keeper's report
    lost,    // the keeper went away without one
};
// Reads what has arrived from the keeper without blocking.
[[nodiscard]] Read read(const Keeper &keeper, Report *report);

// Closes the channel and reaps the keeper (which ends on its own once it has reported, or
// when the channel closes).
void finish(Keeper &keeper);

} // namespace ProcessKeeper
